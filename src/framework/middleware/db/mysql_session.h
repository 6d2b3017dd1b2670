#pragma once
// One native MySQL/MariaDB session on the client library's handle: opening
// with the options this program uses, draining every result of a statement
// and telling a lost server from a failed statement. Shared by this layer's
// pool and the SQL facade of the tools layer. Not thread-safe: one thread
// at a time uses a session.
#include <memory>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"

typedef struct st_mysql MYSQL;

namespace framework::middleware::db {

struct MySqlParams {
  // TCP to host and port, or the Unix socket when `socket` is set.
  std::string host;
  unsigned port = 0;
  std::string socket;
  std::string user;
  std::string password;
  std::string database;  // empty: no default database
  std::string charset = "utf8mb4";
  // In seconds; 0 keeps the client library's default.
  unsigned connect_timeout = 0;
  unsigned read_timeout = 0;
  unsigned write_timeout = 0;
  // An UPDATE answers the rows it matched, as PostgreSQL does, instead of
  // only those whose values changed.
  bool found_rows = false;
};

class MySqlSession {
 public:
  static errors::Result<std::unique_ptr<MySqlSession>> Open(const MySqlParams& params);
  ~MySqlSession();
  MySqlSession(const MySqlSession&) = delete;
  MySqlSession& operator=(const MySqlSession&) = delete;

  MYSQL* Handle() const { return my_; }
  // The client library's text and number of the last error.
  std::string ErrorText() const;
  unsigned ErrorCode() const;
  // True when the last error means the server is gone; such a session is
  // never reused.
  bool Lost() const;

  // Runs `text`, which may hold several statements (migration files), and
  // reads every result so the session can take the next statement.
  errors::Status ExecScript(std::string_view text);
  // Reads and frees the results still pending after a statement (a
  // procedure's status result, the later statements of a script).
  errors::Status DrainResults();

 private:
  explicit MySqlSession(MYSQL* my) : my_(my) {}
  MYSQL* my_;
};

// Client error numbers of a lost server.
bool IsMySqlServerLost(unsigned code);

}  // namespace framework::middleware::db
