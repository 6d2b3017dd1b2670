/*
 * Runs SQL text on a bounded set of MySQL sessions. Exec and Query each lease one session, read
 * its results to the end and give it back when the lease goes out of scope, or discard it when the
 * server was lost. Rows are copied into strings, so they outlive the session. After Close, a new
 * lease is refused with a plain error.
 */
#include "framework/middleware/db/pool.h"

#include <mysql.h>

namespace framework::middleware::db {

using errors::Fail;
using errors::Result;
using errors::Status;

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (char ch : name) {
    // Doubling keeps a backtick in the name from ending the identifier: a, backtick, b become six
    // characters with the outer quotes.
    if (ch == '`') out += '`';
    out += ch;
  }
  out += '`';
  return out;
}

Result<std::shared_ptr<Pool>> Pool::Open(const PoolParams& params) {
  MySqlParams p;
  p.socket = params.socket;
  p.user = params.user;
  p.password = params.password;
  p.database = params.database;
  // The factory keeps its own copy of the parameters, since it also opens sessions after this call
  // has returned. With max_open sessions leased, a further caller waits until one is free.
  auto sessions = Sessions::Make([p] { return MySqlSession::Open(p); }, params.max_open, Sessions::kWaitForever);
  std::shared_ptr<Pool> pool(new Pool(std::move(sessions)));
  // The first session is checked now and kept for the first statement.
  auto first = pool->Acquire();
  if (!first) return std::unexpected(first.error());
  if (mysql_ping((*first)->Handle()) != 0) return Fail((*first)->ErrorText());
  return pool;
}

// Runs after an explicit Close() as well, so closing twice must stay harmless.
Pool::~Pool() { (void)Close(); }

Result<Pool::Sessions::Lease> Pool::Acquire() {
  auto lease = sessions_->Acquire();
  // Other errors, such as a failed connect, pass through unchanged.
  if (!lease && lease.error().Is(tools::kPoolClosed)) return Fail("sql: database is closed");
  return lease;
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
  // A failed statement alone leaves the session fit for reuse; one whose server is gone would fail
  // the next caller too.
  if (!st && (*c)->Lost()) c->Discard();
  return st;
}

Result<std::vector<Row>> Pool::Query(std::string_view sql) {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  MYSQL* my = (*c)->Handle();
  if (mysql_real_query(my, sql.data(), sql.size()) != 0) {
    // Copied before Discard, because the text comes from the session's handle.
    std::string err = (*c)->ErrorText();
    if ((*c)->Lost()) c->Discard();
    return Fail(err);
  }
  std::vector<Row> rows;
  MYSQL_RES* r = mysql_store_result(my);
  if (r != nullptr) {
    unsigned n = mysql_num_fields(r);
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
      // Values may hold NUL bytes, so their lengths come from the library. An SQL NULL becomes
      // nullopt and stays distinct from an empty string.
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
  if (!drained && (*c)->Lost()) c->Discard();
  return rows;
}

Status Pool::Close() {
  sessions_->Close();
  return {};
}

}  // namespace framework::middleware::db
