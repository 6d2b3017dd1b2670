#include "framework/middleware/db/pool.h"

#include <mysql.h>
#include <errmsg.h>

#include <mutex>

namespace framework::middleware::db {

using errors::Fail;
using errors::Result;
using errors::Status;

namespace {

// The client library must be set up once before threads open connections.
void LibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

std::string ErrorOf(MYSQL* c) { return std::string(mysql_error(c)); }

bool IsBroken(MYSQL* c) {
  unsigned e = mysql_errno(c);
  return e == CR_SERVER_GONE_ERROR || e == CR_SERVER_LOST || e == CR_CONNECTION_ERROR;
}

}  // namespace

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (char ch : name) {
    if (ch == '`') out += '`';
    out += ch;
  }
  out += '`';
  return out;
}

Result<std::shared_ptr<Pool>> Pool::Open(PoolParams params) {
  LibraryInit();
  if (params.max_open == 0) params.max_open = 1;
  std::shared_ptr<Pool> pool(new Pool(std::move(params)));
  auto conn = pool->Connect();
  if (!conn) return std::unexpected(conn.error());
  if (mysql_ping(*conn) != 0) {
    std::string err = ErrorOf(*conn);
    mysql_close(*conn);
    return Fail(err);
  }
  pool->open_ = 1;
  pool->idle_.push_back(*conn);
  return pool;
}

Pool::~Pool() { (void)Close(); }

Result<MYSQL*> Pool::Connect() const {
  MYSQL* c = mysql_init(nullptr);
  if (c == nullptr) return Fail("out of memory");
  mysql_optionsv(c, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const char* db = params_.database.empty() ? nullptr : params_.database.c_str();
  if (mysql_real_connect(c, "localhost", params_.user.c_str(), params_.password.c_str(), db, 0,
                         params_.socket.c_str(), 0) == nullptr) {
    std::string err = ErrorOf(c);
    mysql_close(c);
    return Fail(err);
  }
  return c;
}

Result<MYSQL*> Pool::Acquire() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !idle_.empty() || open_ < params_.max_open; });
  if (closed_) return Fail("sql: database is closed");
  if (!idle_.empty()) {
    MYSQL* c = idle_.back();
    idle_.pop_back();
    return c;
  }
  ++open_;
  lock.unlock();
  auto c = Connect();
  if (!c) {
    lock.lock();
    --open_;
    cv_.notify_one();
  }
  return c;
}

void Pool::Release(MYSQL* conn, bool broken) {
  std::lock_guard lock(mu_);
  if (broken || closed_) {
    mysql_close(conn);
    --open_;
  } else {
    idle_.push_back(conn);
  }
  cv_.notify_one();
}

Status Pool::Exec(std::string_view sql) {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  Status st;
  if (mysql_real_query(*c, sql.data(), sql.size()) != 0) {
    st = Fail(ErrorOf(*c));
  } else {
    // Drain every result so the connection can be reused.
    do {
      if (MYSQL_RES* r = mysql_store_result(*c)) mysql_free_result(r);
    } while (mysql_next_result(*c) == 0);
  }
  Release(*c, !st && IsBroken(*c));
  return st;
}

Result<std::vector<Row>> Pool::Query(std::string_view sql) {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  if (mysql_real_query(*c, sql.data(), sql.size()) != 0) {
    std::string err = ErrorOf(*c);
    Release(*c, IsBroken(*c));
    return Fail(err);
  }
  std::vector<Row> rows;
  MYSQL_RES* r = mysql_store_result(*c);
  if (r != nullptr) {
    unsigned n = mysql_num_fields(r);
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
      unsigned long* lens = mysql_fetch_lengths(r);
      Row out;
      out.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        if (row[i] == nullptr) {
          out.emplace_back(std::nullopt);
        } else {
          out.emplace_back(std::string(row[i], lens[i]));
        }
      }
      rows.push_back(std::move(out));
    }
    mysql_free_result(r);
  }
  while (mysql_next_result(*c) == 0) {
    if (MYSQL_RES* extra = mysql_store_result(*c)) mysql_free_result(extra);
  }
  Release(*c, false);
  return rows;
}

Status Pool::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (MYSQL* c : idle_) {
    mysql_close(c);
    --open_;
  }
  idle_.clear();
  cv_.notify_all();
  return {};
}

}  // namespace framework::middleware::db
