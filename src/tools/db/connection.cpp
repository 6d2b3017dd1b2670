#include "tools/db/connection.h"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "framework/middleware/db/mysql_session.h"
#include "tools/db/statement_watchdog.h"

namespace tools::db {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;
using framework::middleware::db::IsMySqlServerLost;
using framework::middleware::db::MySqlParams;
using framework::middleware::db::MySqlSession;

namespace {

// `v` as the text of a PostgreSQL parameter; nullopt for NULL.
std::optional<std::string> PgParam(const Value& v, const Dialect& dialect) {
  std::optional<std::string> out;
  auto number = [&](auto x) {
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
    out.emplace(buf, end);
  };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out = x;
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          number(x);
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(x)) {
            out = "NaN";
          } else if (std::isinf(x)) {
            out = x > 0 ? "Infinity" : "-Infinity";
          } else {
            number(x);  // shortest text that reads back as the same double
          }
        } else if constexpr (std::is_same_v<T, bool>) {
          out = x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Time>) {
          out = dialect.EncodeTime(x);
        }
        // Null stays empty; lists are expanded before this point.
      },
      v.Get());
  return out;
}

// Appends `v` as a MySQL literal: text escaped by the client library for
// the session's character set and quoted, numbers in decimal, NULL bare.
// False when the value has no literal form.
bool AppendMySqlLiteral(MYSQL* my, const Value& v, const Dialect& dialect, std::string& out) {
  bool ok = true;
  auto quoted = [&](std::string_view text) {
    size_t at = out.size();
    out.resize(at + text.size() * 2 + 2);
    out[at] = '\'';
    unsigned long n = mysql_real_escape_string(my, out.data() + at + 1, text.data(), text.size());
    if (n > text.size() * 2) {  // the library's error answer; never send a half-escaped value
      ok = false;
      n = 0;
    }
    out.resize(at + 1 + n);
    out += '\'';
  };
  auto number = [&](auto x) {
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
    out.append(buf, end);
  };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          quoted(x);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          number(x);
        } else if constexpr (std::is_same_v<T, double>) {
          if (!std::isfinite(x)) {
            ok = false;
          } else {
            number(x);  // shortest text that reads back as the same double
          }
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? '1' : '0';
        } else if constexpr (std::is_same_v<T, Time>) {
          quoted(dialect.EncodeTime(x));
        } else {
          out += "NULL";  // Null; lists are expanded before this point
        }
      },
      v.Get());
  return ok;
}

// The index of the last character of the quoted text or comment starting at
// `i` (always past `i`), or `i` when none starts there; npos when unterminated.
// Mirrors what Dialect::Expand copies verbatim, so a ":pN" inside text a
// caller wrote is never taken for a placeholder. Backslashes escape inside
// MySQL's quotes only.
size_t SkipVerbatim(std::string_view sql, size_t i, bool backslash_escapes) {
  char c = sql[i];
  if (c == '\'' || c == '"' || (c == '`' && backslash_escapes)) {
    for (size_t j = i + 1; j < sql.size(); ++j) {
      if (backslash_escapes && sql[j] == '\\' && c != '`') {
        ++j;
        continue;
      }
      if (sql[j] == c) {
        if (j + 1 < sql.size() && sql[j + 1] == c) {
          ++j;
          continue;
        }
        return j;
      }
    }
    return std::string_view::npos;
  }
  if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
    size_t end = sql.find('\n', i);
    return end == std::string_view::npos ? sql.size() - 1 : end;
  }
  if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
    size_t end = sql.find("*/", i + 2);
    return end == std::string_view::npos ? std::string_view::npos : end + 1;
  }
  return i;
}

// The characters that may start quoted text, a comment or a placeholder.
constexpr auto kMaySkipOrBind = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("'\"`-/:")) t[c] = true;
  return t;
}();

// Copies `sql` to `out`, quoted text and comments unchanged; at each ":"
// outside them `at_colon(i)` appends what stands for the text from i and
// answers the index of the last character it consumed.
template <typename AtColon>
Status CopyWithPlaceholders(std::string_view sql, bool backslash_escapes, std::string& out, AtColon at_colon) {
  for (size_t i = 0; i < sql.size(); ++i) {
    size_t plain = i;
    while (plain < sql.size() && !kMaySkipOrBind[static_cast<unsigned char>(sql[plain])]) ++plain;
    out.append(sql.substr(i, plain - i));
    if (plain == sql.size()) break;
    i = plain;
    size_t end = SkipVerbatim(sql, i, backslash_escapes);
    if (end == std::string_view::npos) return Fail("sql: unterminated quoted text");
    if (end != i) {
      out.append(sql.substr(i, end + 1 - i));
      i = end;
      continue;
    }
    if (sql[i] != ':') {
      out += sql[i];
      continue;
    }
    auto last = at_colon(i);
    if (!last) return std::unexpected(last.error());
    i = *last;
  }
  return {};
}

// The statement text with each ":pN" replaced by the literal of flat[N-1].
Result<std::string> BindMySql(MYSQL* my, std::string_view sql, const std::vector<Value>& flat, const Dialect& dialect) {
  std::string out;
  out.reserve(sql.size() + 16 * flat.size());
  auto st = CopyWithPlaceholders(sql, /*backslash_escapes=*/true, out, [&](size_t i) -> Result<size_t> {
    if (i + 2 >= sql.size() || sql[i + 1] != 'p') {
      out += ':';
      return i;
    }
    size_t n = 0;
    auto [p, ec] = std::from_chars(sql.data() + i + 2, sql.data() + sql.size(), n);
    if (ec != std::errc() || n == 0 || n > flat.size()) {
      return Fail(
          fmt::format("sql: placeholder {} has no value", sql.substr(i, static_cast<size_t>(p - sql.data()) - i)));
    }
    if (!AppendMySqlLiteral(my, flat[n - 1], dialect, out)) {
      return Fail(fmt::format("sql: value {} has no MySQL literal (infinity or NaN)", n));
    }
    return static_cast<size_t>(p - sql.data()) - 1;
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

}  // namespace

namespace {

// Reads the "key='value' ..." form of MySqlConnectString (values quoted
// with backslash escapes, or bare words) into the session's settings.
Result<MySqlParams> ParseMySqlConnectString(std::string_view s) {
  MySqlParams p;
  p.found_rows = true;  // both engines answer the rows an UPDATE matched
  size_t i = 0;
  auto number = [](std::string_view key, const std::string& v, unsigned& out) -> Status {
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || end != v.data() + v.size()) return Fail(fmt::format("mysql: bad {} \"{}\"", key, v));
    return {};
  };
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) return Fail("mysql: connect string option without a value");
    std::string_view key = s.substr(i, eq - i);
    std::string value;
    i = eq + 1;
    if (i < s.size() && s[i] == '\'') {
      for (++i;; ++i) {
        if (i >= s.size()) return Fail("mysql: unterminated quoted value in connect string");
        if (s[i] == '\\' && i + 1 < s.size()) {
          value += s[++i];
        } else if (s[i] == '\'') {
          ++i;
          break;
        } else {
          value += s[i];
        }
      }
    } else {
      size_t end = s.find(' ', i);
      if (end == std::string_view::npos) end = s.size();
      value.assign(s.substr(i, end - i));
      i = end;
    }
    Status st;
    if (key == "host") {
      p.host = std::move(value);
    } else if (key == "port") {
      st = number(key, value, p.port);
    } else if (key == "user") {
      p.user = std::move(value);
    } else if (key == "password") {
      p.password = std::move(value);
    } else if (key == "db") {
      p.database = std::move(value);
    } else if (key == "charset") {
      p.charset = std::move(value);
    } else if (key == "unix_socket") {
      p.socket = std::move(value);
    } else if (key == "connect_timeout") {
      st = number(key, value, p.connect_timeout);
    } else if (key == "read_timeout") {
      st = number(key, value, p.read_timeout);
    } else if (key == "write_timeout") {
      st = number(key, value, p.write_timeout);
    } else {
      return Fail(fmt::format("mysql: unknown connect string option \"{}\"", key));
    }
    if (!st) return std::unexpected(st.error());
  }
  return p;
}

// The statement text with each ":pN" outside quoted text and comments
// replaced by "$N", the server's own placeholder.
Result<std::string> PostgresPlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  auto st = CopyWithPlaceholders(sql, /*backslash_escapes=*/false, out, [&](size_t i) -> Result<size_t> {
    size_t digits = i + 2;
    if (digits < sql.size() && sql[i + 1] == 'p' && (i == 0 || sql[i - 1] != ':')) {
      while (digits < sql.size() && sql[digits] >= '0' && sql[digits] <= '9') ++digits;
    }
    if (digits == i + 2) {  // not a placeholder (a "::" cast, a bare colon)
      out += ':';
      return i;
    }
    out += '$';
    out.append(sql.substr(i + 2, digits - i - 2));
    return digits - 1;
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

// The server's error text without the trailing line break.
std::string PgMessage(const char* text) {
  std::string msg = text != nullptr ? text : "";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return msg;
}

struct PgResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultFree>;

struct PgConnFinish {
  void operator()(PGconn* c) const { PQfinish(c); }
};

}  // namespace

// PostgreSQL statements are prepared once per connection and run again
// with new values: the server parses and plans each text once. Names are
// never reused, so a name the server still holds cannot clash.
constexpr size_t kMaxPrepared = 128;

struct Connection::Impl {
  std::unique_ptr<MySqlSession> my_session;
  std::unique_ptr<PGconn, PgConnFinish> pg_conn;
  // Statement text → server-side statement name.
  std::unordered_map<std::string, std::string> prepared;
  unsigned long long next_prepared = 0;
  // The column names of the last MySQL result, shared by the rows of the
  // next result with the same names instead of copied again.
  Row::Columns last_columns = std::make_shared<const std::vector<std::string>>();
  MYSQL* my() { return my_session->Handle(); }
  PGconn* pg() { return pg_conn.get(); }
};

Connection::Connection(EngineType type, std::unique_ptr<Impl> impl) : dialect_(type), impl_(std::move(impl)) {}
Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::Open(EngineType type, const std::string& connect_string,
                                                     std::chrono::milliseconds statement_timeout) {
  auto impl = std::make_unique<Impl>();
  if (type == EngineType::MySql) {
    auto params = ParseMySqlConnectString(connect_string);
    if (!params) return std::unexpected(params.error());
    auto session = MySqlSession::Open(*params);
    if (!session) return std::unexpected(session.error());
    impl->my_session = std::move(*session);
  } else {
    impl->pg_conn.reset(PQconnectdb(connect_string.c_str()));
    if (impl->pg() == nullptr) return Fail("postgres: out of memory");
    if (PQstatus(impl->pg()) != CONNECTION_OK) {
      return Fail(PgMessage(PQerrorMessage(impl->pg())));
    }
    // Server notices ("already exists, skipping") are not errors; keep them
    // off standard error.
    PQsetNoticeProcessor(
        impl->pg(), [](void*, const char*) {}, nullptr);
  }
  auto conn = std::unique_ptr<Connection>(new Connection(type, std::move(impl)));
  conn->statement_timeout_ = statement_timeout;
  return conn;
}

Error Connection::Classify(std::string message, long long native_code, const std::string& sqlstate) {
  if (Type() == EngineType::MySql) {
    if (native_code == 1062) return Error(std::move(message), std::string(kDuplicateKey));
    if (native_code == 1213) return Error(std::move(message), std::string(kTransactionConflict));
    if (IsMySqlServerLost(static_cast<unsigned>(native_code)) || impl_->my_session->Lost()) {
      broken_ = true;
      return Error(std::move(message), std::string(kConnectionLost));
    }
  } else {
    if (sqlstate == "23505") return Error(std::move(message), std::string(kDuplicateKey));
    if (sqlstate == "40P01" || sqlstate == "40001") {
      return Error(std::move(message), std::string(kTransactionConflict));
    }
    // 57014: cancelled by the server's statement_timeout.
    if (sqlstate == "57014" || PQstatus(impl_->pg()) != CONNECTION_OK) {
      broken_ = true;
      return Error(std::move(message), std::string(kConnectionLost));
    }
  }
  return Error(std::move(message));
}

namespace {

// The column names of `res`, reusing `last` when they are the same.
Row::Columns MySqlColumns(MYSQL_RES* res, Row::Columns& last) {
  unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  bool same = last->size() == n;
  for (unsigned i = 0; same && i < n; ++i) {
    same = std::string_view(fields[i].name, fields[i].name_length) == (*last)[i];
  }
  if (same) return last;
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(n);
  for (unsigned i = 0; i < n; ++i) names->emplace_back(fields[i].name, fields[i].name_length);
  last = names;
  return last;
}

}  // namespace

// MySQL statements run as text queries with the values escaped into the
// text: one round trip, where a server-side prepared statement takes two on
// its first run and a result format the rows would have to be decoded from.
Result<QueryResult> Connection::Run(const std::string& sql, const std::vector<Value>& flat) {
  if (Type() == EngineType::MySql) {
    MYSQL* my = impl_->my();
    auto text = BindMySql(my, sql, flat, dialect_);
    if (!text) return std::unexpected(text.error());
    if (mysql_real_query(my, text->data(), text->size()) != 0) {
      return Fail(Classify(mysql_error(my), mysql_errno(my), ""));
    }
    QueryResult out;
    MYSQL_RES* res = mysql_store_result(my);
    if (res != nullptr) {
      unsigned n = mysql_num_fields(res);
      Row::Columns names = MySqlColumns(res, impl_->last_columns);
      out.rows.reserve(mysql_num_rows(res));
      while (MYSQL_ROW r = mysql_fetch_row(res)) {
        unsigned long* lens = mysql_fetch_lengths(res);
        std::vector<std::optional<std::string>> cells(n);
        for (unsigned i = 0; i < n; ++i) {
          if (r[i] != nullptr) cells[i].emplace(r[i], lens[i]);
        }
        out.rows.emplace_back(names, std::move(cells));
      }
      mysql_free_result(res);
    } else if (mysql_field_count(my) != 0) {
      return Fail(Classify(mysql_error(my), mysql_errno(my), ""));  // the rows could not be read
    } else {
      out.affected = static_cast<std::int64_t>(mysql_affected_rows(my));
      out.insert_id = static_cast<std::int64_t>(mysql_insert_id(my));
    }
    // A procedure's call ends with a further status result; it must be read
    // before the session takes the next statement.
    if (auto drained = impl_->my_session->DrainResults(); !drained) {
      return Fail(Classify(drained.error().Text(), mysql_errno(my), ""));
    }
    return out;
  }
  auto guard = StatementWatchdog::Instance().Arm(PQsocket(impl_->pg()), statement_timeout_);
  auto r = RunPostgres(sql, flat);
  if (guard.Disarm()) return Fail(TimedOut(r ? Error("no answer") : r.error()));
  return r;
}

Error Connection::TimedOut(const Error& cause) {
  broken_ = true;
  return Error(fmt::format("statement timed out after {} ms: {}", statement_timeout_.count(), cause.Text()),
               std::string(kConnectionLost));
}

Error Connection::PgFailure(const pg_result* res) {
  const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  const char* text = res != nullptr ? PQresultErrorMessage(res) : nullptr;
  std::string msg = PgMessage(text != nullptr && *text != '\0' ? text : PQerrorMessage(impl_->pg()));
  return Classify(std::move(msg), 0, state != nullptr ? state : "");
}

Result<QueryResult> Connection::RunPostgres(const std::string& sql, const std::vector<Value>& flat) {
  PGconn* pg = impl_->pg();
  auto it = impl_->prepared.find(sql);
  if (it == impl_->prepared.end()) {
    auto text = PostgresPlaceholders(sql);
    if (!text) return std::unexpected(text.error());
    if (impl_->prepared.size() >= kMaxPrepared) {
      // Best effort: in a failed transaction the server refuses it, and the
      // statements then live until the session ends.
      PQclear(PQexec(pg, "DEALLOCATE ALL"));
      impl_->prepared.clear();
    }
    std::string name = fmt::format("stelvo_{}", impl_->next_prepared++);
    PgResultPtr made(PQprepare(pg, name.c_str(), text->c_str(), static_cast<int>(flat.size()), nullptr));
    if (made == nullptr || PQresultStatus(made.get()) != PGRES_COMMAND_OK) return Fail(PgFailure(made.get()));
    it = impl_->prepared.emplace(sql, std::move(name)).first;
  }
  std::vector<std::optional<std::string>> texts;
  std::vector<const char*> params;
  texts.reserve(flat.size());
  params.reserve(flat.size());
  for (const auto& v : flat) {
    texts.push_back(PgParam(v, dialect_));
    params.push_back(texts.back() ? texts.back()->c_str() : nullptr);
  }
  PgResultPtr res(
      PQexecPrepared(pg, it->second.c_str(), static_cast<int>(params.size()), params.data(), nullptr, nullptr, 0));
  ExecStatusType status = res != nullptr ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
    return Fail(PgFailure(res.get()));
  }
  QueryResult out;
  if (status == PGRES_TUPLES_OK) {
    int n = PQnfields(res.get());
    int rows = PQntuples(res.get());
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < n; ++i) names->emplace_back(PQfname(res.get(), i));
    out.rows.reserve(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      std::vector<std::optional<std::string>> cells(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        if (!PQgetisnull(res.get(), r, i)) {
          cells[static_cast<size_t>(i)].emplace(PQgetvalue(res.get(), r, i), PQgetlength(res.get(), r, i));
        }
      }
      out.rows.emplace_back(names, std::move(cells));
    }
  }
  const char* tuples = PQcmdTuples(res.get());
  if (tuples != nullptr && *tuples != '\0') out.affected = std::atoll(tuples);
  return out;
}

Status Connection::ExecScript(const std::string& text) {
  if (Type() == EngineType::MySql) {
    MYSQL* my = impl_->my();
    if (auto st = impl_->my_session->ExecScript(text); !st) {
      return Fail(Classify(st.error().Text(), mysql_errno(my), ""));
    }
    return {};
  }
  PGconn* pg = impl_->pg();
  auto guard = StatementWatchdog::Instance().Arm(PQsocket(pg), statement_timeout_);
  PgResultPtr res(PQexec(pg, text.c_str()));
  bool timed_out = guard.Disarm();
  ExecStatusType status = res != nullptr ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  Status st;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
    st = Fail(PgFailure(res.get()));
  }
  if (timed_out) return Fail(TimedOut(st ? Error("no answer") : st.error()));
  return st;
}

Status Connection::Ping() {
  if (Type() == EngineType::MySql) {
    if (mysql_ping(impl_->my()) != 0) {
      broken_ = true;
      return Fail(Error(mysql_error(impl_->my()), std::string(kConnectionLost)));
    }
    return {};
  }
  PGconn* pg = impl_->pg();
  if (PQstatus(pg) == CONNECTION_OK) {
    auto guard = StatementWatchdog::Instance().Arm(PQsocket(pg), statement_timeout_);
    PGresult* res = PQexec(pg, "SELECT 1");
    bool ok = res != nullptr && PQresultStatus(res) == PGRES_TUPLES_OK;
    PQclear(res);
    if (ok) return {};
  }
  broken_ = true;
  return Fail(Error(PgMessage(PQerrorMessage(pg)), std::string(kConnectionLost)));
}

long long Connection::ServerSessionId() const {
  if (Type() == EngineType::MySql) return static_cast<long long>(mysql_thread_id(impl_->my()));
  return PQbackendPID(impl_->pg());
}

}  // namespace tools::db
