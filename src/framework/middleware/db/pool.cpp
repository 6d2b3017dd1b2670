#include "framework/middleware/db/pool.h"

#include <mysql.h>

#include <mutex>

namespace framework::middleware::db {

using errors::Fail;
using errors::Result;
using errors::Status;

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
  if (params.max_open == 0) params.max_open = 1;
  std::shared_ptr<Pool> pool(new Pool(std::move(params)));
  auto conn = pool->Connect();
  if (!conn) return std::unexpected(conn.error());
  if (mysql_ping((*conn)->Handle()) != 0) return Fail((*conn)->ErrorText());
  pool->open_ = 1;
  pool->idle_.push_back(std::move(*conn));
  return pool;
}

Pool::~Pool() { (void)Close(); }

Result<std::unique_ptr<MySqlSession>> Pool::Connect() const {
  MySqlParams p;
  p.socket = params_.socket;
  p.user = params_.user;
  p.password = params_.password;
  p.database = params_.database;
  return MySqlSession::Open(p);
}

Result<std::unique_ptr<MySqlSession>> Pool::Acquire() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !idle_.empty() || open_ < params_.max_open; });
  if (closed_) return Fail("sql: database is closed");
  if (!idle_.empty()) {
    auto c = std::move(idle_.back());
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

void Pool::Release(std::unique_ptr<MySqlSession> conn, bool broken) {
  std::unique_ptr<MySqlSession> gone;
  {
    std::lock_guard lock(mu_);
    if (broken || closed_) {
      gone = std::move(conn);
      --open_;
    } else {
      idle_.push_back(std::move(conn));
    }
  }
  cv_.notify_one();
}

Status Pool::Exec(std::string_view sql) {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  MYSQL* my = (*c)->Handle();
  Status st;
  if (mysql_real_query(my, sql.data(), sql.size()) != 0) {
    st = Fail((*c)->ErrorText());
  } else {
    if (MYSQL_RES* r = mysql_store_result(my)) mysql_free_result(r);
    st = (*c)->DrainResults();
  }
  bool broken = !st && (*c)->Lost();
  Release(std::move(*c), broken);
  return st;
}

Result<std::vector<Row>> Pool::Query(std::string_view sql) {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  MYSQL* my = (*c)->Handle();
  if (mysql_real_query(my, sql.data(), sql.size()) != 0) {
    std::string err = (*c)->ErrorText();
    bool broken = (*c)->Lost();
    Release(std::move(*c), broken);
    return Fail(err);
  }
  std::vector<Row> rows;
  MYSQL_RES* r = mysql_store_result(my);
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
  auto drained = (*c)->DrainResults();
  bool broken = !drained && (*c)->Lost();
  Release(std::move(*c), broken);
  return rows;
}

Status Pool::Close() {
  std::vector<std::unique_ptr<MySqlSession>> gone;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= idle_.size();
    gone.swap(idle_);
  }
  cv_.notify_all();
  return {};
}

}  // namespace framework::middleware::db
