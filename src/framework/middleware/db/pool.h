#pragma once
// A small pool of MariaDB connections over the server's Unix socket; each
// statement borrows one connection, opened on demand up to the limit, and
// waits for one to come back while the limit is reached.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/middleware/db/mysql_session.h"
#include "framework/tools/pool.h"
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
  static errors::Result<std::shared_ptr<Pool>> Open(const PoolParams& params);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  errors::Status Exec(std::string_view sql);
  errors::Result<std::vector<Row>> Query(std::string_view sql);
  // Closes every idle connection; later statements fail.
  errors::Status Close();

 private:
  using Sessions = tools::Pool<MySqlSession>;
  explicit Pool(std::shared_ptr<Sessions> sessions) : sessions_(std::move(sessions)) {}
  errors::Result<Sessions::Lease> Acquire();

  std::shared_ptr<Sessions> sessions_;
};

// `name` with backquotes doubled, inside backquotes.
std::string QuoteIdentifier(std::string_view name);

}  // namespace framework::middleware::db
