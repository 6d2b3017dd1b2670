#include "tools/db/connection.h"

#include <libpq-fe.h>
#include <mysql.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <cstdlib>

#include <fmt/format.h>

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
STELVO_NO_VPTR_CHECK MYSQL_RES* MySqlResult(soci::statement& st) {
  return static_cast<soci::mysql_statement_backend*>(st.get_backend())->result_;
}
STELVO_NO_VPTR_CHECK PGresult* PgResult(soci::statement& st) {
  return static_cast<soci::postgresql_statement_backend*>(st.get_backend())->result_.get_result();
}

struct Connection::Impl {
  soci::session session;
  MYSQL* my() { return NativeMySql(session); }
  PGconn* pg() { return NativePg(session); }
};

Connection::Connection(EngineType type, std::unique_ptr<Impl> impl) : dialect_(type), impl_(std::move(impl)) {}
Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::Open(EngineType type, const std::string& connect_string) {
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
  return std::unique_ptr<Connection>(new Connection(type, std::move(impl)));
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
    if (PQstatus(impl_->pg()) != CONNECTION_OK) {
      broken_ = true;
      return Error(std::move(message), std::string(kConnectionLost));
    }
  }
  return Error(std::move(message));
}

Result<QueryResult> Connection::Run(const std::string& sql, const std::vector<Value>& flat) {
  std::vector<Slot> slots;
  slots.reserve(flat.size());
  for (const auto& v : flat) slots.push_back(ToSlot(v, dialect_));
  QueryResult out;
  try {
    soci::statement st(impl_->session);
    for (auto& s : slots) {
      switch (s.kind) {
        case Slot::kText: st.exchange(soci::use(s.text, s.ind)); break;
        case Slot::kInt: st.exchange(soci::use(s.i, s.ind)); break;
        case Slot::kUint: st.exchange(soci::use(s.u, s.ind)); break;
        case Slot::kDouble: st.exchange(soci::use(s.d, s.ind)); break;
      }
    }
    st.alloc();
    st.prepare(sql, soci::details::st_one_time_query);
    st.define_and_bind();
    st.execute(false);
    if (Type() == EngineType::MySql) {
      MYSQL_RES* res = MySqlResult(st);
      if (res != nullptr) {
        unsigned n = mysql_num_fields(res);
        MYSQL_FIELD* fields = mysql_fetch_fields(res);
        auto names = std::make_shared<std::vector<std::string>>();
        for (unsigned i = 0; i < n; ++i) names->emplace_back(fields[i].name, fields[i].name_length);
        mysql_data_seek(res, 0);
        out.rows.reserve(mysql_num_rows(res));
        while (MYSQL_ROW r = mysql_fetch_row(res)) {
          unsigned long* lens = mysql_fetch_lengths(res);
          std::vector<std::optional<std::string>> cells(n);
          for (unsigned i = 0; i < n; ++i) {
            if (r[i] != nullptr) cells[i].emplace(r[i], lens[i]);
          }
          out.rows.emplace_back(names, std::move(cells));
        }
      } else {
        out.affected = static_cast<std::int64_t>(mysql_affected_rows(impl_->my()));
        out.insert_id = static_cast<std::int64_t>(mysql_insert_id(impl_->my()));
      }
    } else {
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
    }
  } catch (const soci::mysql_soci_error& e) {
    return Fail(Classify(e.get_error_message(), e.err_num_, ""));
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
  PGresult* res = PQexec(pg, text.c_str());
  ExecStatusType status = res != nullptr ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  Status st;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
    const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    std::string msg = PQerrorMessage(pg);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    st = Fail(Classify(msg, 0, state != nullptr ? state : ""));
  }
  PQclear(res);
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
