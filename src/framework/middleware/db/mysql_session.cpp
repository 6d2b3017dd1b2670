/*
 * Opens and drives one client-library session. Open sets up the library, applies the options,
 * connects and returns an object that owns the handle. ExecScript and DrainResults read on until
 * no result is pending, because the connection takes no new statement before that. Errors are read
 * from the handle, which keeps just the latest one, so the text must be copied before the next
 * library call.
 */
#include "framework/middleware/db/mysql_session.h"

#include <errmsg.h>
#include <mysql.h>

#include <mutex>

namespace framework::middleware::db {

using errors::Fail;
using errors::Result;
using errors::Status;

namespace {

// The client library must be set up once before threads open sessions.
void LibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// The library takes null as not given, which is how an unset database or socket must reach it.
const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

bool IsMySqlServerLost(unsigned code) {
  // Errors sent by a working server, such as 1064 for bad syntax, match none of these, so the
  // session can be kept after them.
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONNECTION_ERROR ||
         code == CR_SERVER_LOST_EXTENDED;
}

Result<std::unique_ptr<MySqlSession>> MySqlSession::Open(const MySqlParams& p) {
  LibraryInit();
  MYSQL* my = mysql_init(nullptr);
  if (my == nullptr) return Fail("mysql: out of memory");
  // Wrapped at once, so a failed connect below also closes the handle through the destructor.
  auto session = std::unique_ptr<MySqlSession>(new MySqlSession(my));
  // Options count only when set before mysql_real_connect.
  if (!p.charset.empty()) mysql_optionsv(my, MYSQL_SET_CHARSET_NAME, p.charset.c_str());
  if (p.connect_timeout > 0) mysql_optionsv(my, MYSQL_OPT_CONNECT_TIMEOUT, &p.connect_timeout);
  if (p.read_timeout > 0) mysql_optionsv(my, MYSQL_OPT_READ_TIMEOUT, &p.read_timeout);
  if (p.write_timeout > 0) mysql_optionsv(my, MYSQL_OPT_WRITE_TIMEOUT, &p.write_timeout);
  if (p.socket.empty()) {
    // For the host "localhost" the library would pick a Unix socket by itself and ignore the port;
    // forcing TCP prevents that.
    unsigned tcp = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(my, MYSQL_OPT_PROTOCOL, &tcp);
  }
  // A procedure's call answers with more than one result.
  unsigned long flags = CLIENT_MULTI_RESULTS;
  if (p.found_rows) flags |= CLIENT_FOUND_ROWS;
  const char* host = p.socket.empty() ? p.host.c_str() : "localhost";
  if (mysql_real_connect(my, host, p.user.c_str(), p.password.c_str(), OrNull(p.database), p.port, OrNull(p.socket),
                         flags) == nullptr) {
    return Fail(session->ErrorText());
  }
  return session;
}

MySqlSession::~MySqlSession() { mysql_close(my_); }

std::string MySqlSession::ErrorText() const { return mysql_error(my_); }
unsigned MySqlSession::ErrorCode() const { return mysql_errno(my_); }
bool MySqlSession::Lost() const { return IsMySqlServerLost(mysql_errno(my_)); }

Status MySqlSession::DrainResults() {
  while (mysql_more_results(my_)) {
    // Above 0 means that a later statement failed. A null from the store call below is normal for
    // a statement without rows.
    if (mysql_next_result(my_) > 0) return Fail(ErrorText());
    if (MYSQL_RES* more = mysql_store_result(my_)) mysql_free_result(more);
  }
  return {};
}

Status MySqlSession::ExecScript(std::string_view text) {
  // The server refuses several statements in one text unless this is on.
  if (mysql_set_server_option(my_, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) return Fail(ErrorText());
  Status st;
  if (mysql_real_query(my_, text.data(), text.size()) != 0) {
    st = Fail(ErrorText());
  } else {
    // Every statement's result must be read before the next one reports.
    for (;;) {
      if (MYSQL_RES* res = mysql_store_result(my_)) mysql_free_result(res);
      // 0 announces another result, -1 the end, and a positive value a failed statement. If the
      // second of three statements fails, the first stays executed and the third does not run.
      int next = mysql_next_result(my_);
      if (next == -1) break;
      if (next > 0) {
        st = Fail(ErrorText());
        break;
      }
    }
  }
  // Switched back so that later statements on this session are single again. st already holds its
  // own copy of the error text.
  if (!Lost()) mysql_set_server_option(my_, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
  return st;
}

}  // namespace framework::middleware::db
