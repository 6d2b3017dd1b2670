#include "tools/db/connection.h"

#include <libpq-fe.h>
#include <mysql.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include <fmt/format.h>

#include "tools/db/statement_watchdog.h"

namespace tools::db {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

namespace {

// Client error numbers of a lost MySQL server.
bool MySqlLost(long long code) { return code == 2006 || code == 2013 || code == 2055; }

// A bound value in the form the library binds it; it must stay in place
// until the statement has run.
struct Slot {
  enum Kind { kText, kInt, kUint, kDouble } kind = kText;
  std::string text;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  soci::indicator ind = soci::i_ok;
};

Slot ToSlot(const Value& v, const Dialect& dialect) {
  Slot s;
  const bool pg = dialect.Type() == EngineType::Postgres;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          s.ind = soci::i_null;
        } else if constexpr (std::is_same_v<T, std::string>) {
          s.text = x;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          s.kind = Slot::kInt;
          s.i = x;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          s.kind = Slot::kUint;
          s.u = x;
        } else if constexpr (std::is_same_v<T, double>) {
          s.kind = Slot::kDouble;
          s.d = x;
        } else if constexpr (std::is_same_v<T, bool>) {
          if (pg) {
            s.text = x ? "true" : "false";
          } else {
            s.kind = Slot::kInt;
            s.i = x ? 1 : 0;
          }
        } else if constexpr (std::is_same_v<T, Time>) {
          s.text = dialect.EncodeTime(x);
        } else {
          s.ind = soci::i_null;  // lists are expanded before this point
        }
      },
      v.Get());
  return s;
}

// Appends `v` as a MySQL literal, formatted as the SQL library's MySQL
// backend formats bound values: text escaped by the client library for the
// session's character set and quoted, numbers in decimal, NULL bare. False
// when the value has no literal form.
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
// caller wrote is never taken for a placeholder.
size_t SkipVerbatim(std::string_view sql, size_t i) {
  char c = sql[i];
  if (c == '\'' || c == '"' || c == '`') {
    for (size_t j = i + 1; j < sql.size(); ++j) {
      if (sql[j] == '\\' && c != '`') {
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

// The statement text with each ":pN" replaced by the literal of flat[N-1].
Result<std::string> BindMySql(MYSQL* my, std::string_view sql, const std::vector<Value>& flat,
                              const Dialect& dialect) {
  std::string out;
  out.reserve(sql.size() + 16 * flat.size());
  for (size_t i = 0; i < sql.size(); ++i) {
    size_t plain = i;
    while (plain < sql.size() && !kMaySkipOrBind[static_cast<unsigned char>(sql[plain])]) ++plain;
    out.append(sql.substr(i, plain - i));
    if (plain == sql.size()) break;
    i = plain;
    size_t end = SkipVerbatim(sql, i);
    if (end == std::string_view::npos) return Fail("sql: unterminated quoted text");
    if (end != i) {
      out.append(sql.substr(i, end + 1 - i));
      i = end;
      continue;
    }
    if (sql[i] != ':' || i + 2 >= sql.size() || sql[i + 1] != 'p') {
      out += sql[i];
      continue;
    }
    size_t n = 0;
    auto [p, ec] = std::from_chars(sql.data() + i + 2, sql.data() + sql.size(), n);
    if (ec != std::errc() || n == 0 || n > flat.size()) {
      return Fail(fmt::format("sql: placeholder {} has no value", sql.substr(i, static_cast<size_t>(p - sql.data()) - i)));
    }
    if (!AppendMySqlLiteral(my, flat[n - 1], dialect, out)) {
      return Fail(fmt::format("sql: value {} has no MySQL literal (infinity or NaN)", n));
    }
    i = static_cast<size_t>(p - sql.data()) - 1;
  }
  return out;
}

}  // namespace

// The backends' own types are not exported with type information, so the
// undefined-behaviour checker cannot verify these downcasts; they are exact
// because each session was opened with that backend's factory.
#define STELVO_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))
STELVO_NO_VPTR_CHECK MYSQL* NativeMySql(soci::session& s) {
  return static_cast<soci::mysql_session_backend*>(s.get_backend())->conn_;
}
STELVO_NO_VPTR_CHECK PGconn* NativePg(soci::session& s) {
  return static_cast<soci::postgresql_session_backend*>(s.get_backend())->conn_;
}
STELVO_NO_VPTR_CHECK PGresult* PgResult(soci::statement& st) {
  return static_cast<soci::postgresql_statement_backend*>(st.get_backend())->result_.get_result();
}
// Frees a read result at once instead of at the statement's next run.
STELVO_NO_VPTR_CHECK void DropResult(soci::statement& st) {
  static_cast<soci::postgresql_statement_backend*>(st.get_backend())->result_.reset();
}

// A PostgreSQL statement kept per connection and run again with new values:
// the library's set-up is paid once, and the server parses and plans it once.
struct Prepared {
  std::vector<Slot> slots;  // bound by address: never resized
  std::unique_ptr<soci::statement> st;
};
constexpr size_t kMaxPrepared = 128;

struct Connection::Impl {
  soci::session session;
  // Declared after the session, so destroyed before it.
  std::unordered_map<std::string, std::unique_ptr<Prepared>> prepared;
  // The column names of the last MySQL result, shared by the rows of the
  // next result with the same names instead of copied again.
  Row::Columns last_columns = std::make_shared<const std::vector<std::string>>();
  MYSQL* my() { return NativeMySql(session); }
  PGconn* pg() { return NativePg(session); }
};

Connection::Connection(EngineType type, std::unique_ptr<Impl> impl) : dialect_(type), impl_(std::move(impl)) {}
Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::Open(EngineType type, const std::string& connect_string,
                                                     std::chrono::milliseconds statement_timeout) {
  auto impl = std::make_unique<Impl>();
  try {
    if (type == EngineType::MySql) {
      impl->session.open(*soci::factory_mysql(), connect_string);
    } else {
      impl->session.open(*soci::factory_postgresql(), connect_string);
      // Server notices ("already exists, skipping") are not errors; keep them
      // off standard error.
      PQsetNoticeProcessor(impl->pg(), [](void*, const char*) {}, nullptr);
    }
  } catch (const soci::soci_error& e) {
    return Fail(e.get_error_message());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  auto conn = std::unique_ptr<Connection>(new Connection(type, std::move(impl)));
  conn->statement_timeout_ = statement_timeout;
  return conn;
}

Error Connection::Classify(std::string message, long long native_code, std::string sqlstate) {
  if (Type() == EngineType::MySql) {
    if (native_code == 1062) return Error(std::move(message), std::string(kDuplicateKey));
    if (MySqlLost(native_code) || MySqlLost(mysql_errno(impl_->my()))) {
      broken_ = true;
      return Error(std::move(message), std::string(kConnectionLost));
    }
  } else {
    if (sqlstate == "23505") return Error(std::move(message), std::string(kDuplicateKey));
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

// MySQL statements run as text queries on the client library's handle: the
// SQL library's MySQL backend does the same (values escaped into the text)
// but with much more work per run.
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
    while (mysql_more_results(my)) {
      if (mysql_next_result(my) > 0) return Fail(Classify(mysql_error(my), mysql_errno(my), ""));
      if (MYSQL_RES* more = mysql_store_result(my)) mysql_free_result(more);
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

Result<QueryResult> Connection::RunPostgres(const std::string& sql, const std::vector<Value>& flat) {
  std::vector<Slot> slots;
  slots.reserve(flat.size());
  std::string key;
  key.reserve(sql.size() + flat.size() + 1);
  for (const auto& v : flat) {
    slots.push_back(ToSlot(v, dialect_));
    key += static_cast<char>('0' + slots.back().kind);
  }
  key += '\x1f';
  key += sql;
  QueryResult out;
  try {
    Prepared* p = nullptr;
    if (auto it = impl_->prepared.find(key); it != impl_->prepared.end()) {
      p = it->second.get();
      for (size_t i = 0; i < slots.size(); ++i) {
        Slot& dst = p->slots[i];
        dst.text.swap(slots[i].text);
        dst.i = slots[i].i;
        dst.u = slots[i].u;
        dst.d = slots[i].d;
        dst.ind = slots[i].ind;
      }
    } else {
      auto fresh = std::make_unique<Prepared>();
      fresh->slots = std::move(slots);
      fresh->st = std::make_unique<soci::statement>(impl_->session);
      for (auto& sl : fresh->slots) {
        switch (sl.kind) {
          case Slot::kText: fresh->st->exchange(soci::use(sl.text, sl.ind)); break;
          case Slot::kInt: fresh->st->exchange(soci::use(sl.i, sl.ind)); break;
          case Slot::kUint: fresh->st->exchange(soci::use(sl.u, sl.ind)); break;
          case Slot::kDouble: fresh->st->exchange(soci::use(sl.d, sl.ind)); break;
        }
      }
      fresh->st->alloc();
      fresh->st->prepare(sql, soci::details::st_repeatable_query);
      fresh->st->define_and_bind();
      if (impl_->prepared.size() >= kMaxPrepared) impl_->prepared.clear();
      p = fresh.get();
      impl_->prepared.emplace(std::move(key), std::move(fresh));
    }
    soci::statement& st = *p->st;
    st.execute(false);
    PGresult* res = PgResult(st);
    if (res != nullptr) {
      if (PQresultStatus(res) == PGRES_TUPLES_OK) {
        int n = PQnfields(res);
        int rows = PQntuples(res);
        auto names = std::make_shared<std::vector<std::string>>();
        for (int i = 0; i < n; ++i) names->emplace_back(PQfname(res, i));
        out.rows.reserve(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r) {
          std::vector<std::optional<std::string>> cells(static_cast<size_t>(n));
          for (int i = 0; i < n; ++i) {
            if (!PQgetisnull(res, r, i)) cells[static_cast<size_t>(i)].emplace(PQgetvalue(res, r, i), PQgetlength(res, r, i));
          }
          out.rows.emplace_back(names, std::move(cells));
        }
      }
      const char* tuples = PQcmdTuples(res);
      if (tuples != nullptr && *tuples != '\0') out.affected = std::atoll(tuples);
    }
    DropResult(st);
  } catch (const soci::postgresql_soci_error& e) {
    return Fail(Classify(e.get_error_message(), 0, e.sqlstate()));
  } catch (const soci::soci_error& e) {
    return Fail(Classify(e.get_error_message(), 0, ""));
  } catch (const std::exception& e) {
    return Fail(Classify(e.what(), 0, ""));
  }
  return out;
}

Status Connection::ExecScript(const std::string& text) {
  if (Type() == EngineType::MySql) {
    MYSQL* my = impl_->my();
    if (mysql_set_server_option(my, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) {
      return Fail(Classify(mysql_error(my), mysql_errno(my), ""));
    }
    Status st;
    if (mysql_real_query(my, text.data(), text.size()) != 0) {
      st = Fail(Classify(mysql_error(my), mysql_errno(my), ""));
    } else {
      // Every statement's result must be read before the next one reports.
      for (;;) {
        if (MYSQL_RES* res = mysql_store_result(my)) mysql_free_result(res);
        int next = mysql_next_result(my);
        if (next == -1) break;
        if (next > 0) {
          st = Fail(Classify(mysql_error(my), mysql_errno(my), ""));
          break;
        }
      }
    }
    if (!broken_) mysql_set_server_option(my, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
    return st;
  }
  PGconn* pg = impl_->pg();
  auto guard = StatementWatchdog::Instance().Arm(PQsocket(pg), statement_timeout_);
  PGresult* res = PQexec(pg, text.c_str());
  bool timed_out = guard.Disarm();
  ExecStatusType status = res != nullptr ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  Status st;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
    const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    std::string msg = PQerrorMessage(pg);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    st = Fail(Classify(msg, 0, state != nullptr ? state : ""));
  }
  PQclear(res);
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
  std::string msg = PQerrorMessage(pg);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return Fail(Error(msg, std::string(kConnectionLost)));
}

long long Connection::ServerSessionId() const {
  if (Type() == EngineType::MySql) return static_cast<long long>(mysql_thread_id(impl_->my()));
  return PQbackendPID(impl_->pg());
}

}  // namespace tools::db
