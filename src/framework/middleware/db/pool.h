#pragma once
// A small pool of MariaDB connections over the server's Unix socket; each
// statement borrows one connection, opened on demand up to the limit.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/middleware/db/mysql_session.h"
#include "framework/utils/errors/errors.h"

namespace framework::middleware::db {

using Row = std::vector<std::optional<std::string>>;

struct PoolParams {
  std::string socket;
  std::string user;
  std::string password;
  std::string database;  // empty: no default database
  std::size_t max_open = 64;
};

class Pool {
 public:
  // Opens one connection and checks it with a ping.
  static errors::Result<std::shared_ptr<Pool>> Open(PoolParams params);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  errors::Status Exec(std::string_view sql);
  errors::Result<std::vector<Row>> Query(std::string_view sql);
  // Closes every idle connection; later statements fail.
  errors::Status Close();

 private:
  explicit Pool(PoolParams params) : params_(std::move(params)) {}
  errors::Result<std::unique_ptr<MySqlSession>> Acquire();
  void Release(std::unique_ptr<MySqlSession> conn, bool broken);
  errors::Result<std::unique_ptr<MySqlSession>> Connect() const;

  PoolParams params_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<MySqlSession>> idle_;
  std::size_t open_ = 0;
  bool closed_ = false;
};

// `name` with backquotes doubled, inside backquotes.
std::string QuoteIdentifier(std::string_view name);

}  // namespace framework::middleware::db
