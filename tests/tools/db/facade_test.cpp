/*
 * Runs the engine's statement calls against a live server of each kind: bound values, lists,
 * upserts, transactions, logging, lost connections, logins and concurrent use. A test opens its
 * engine on the fixture's migrated database, passing EngineOptions where the pool, the idle check
 * or the log sink matters. A QueryRow result has two layers, an error or an optional row, which is
 * why checks read `row && *row`. The tests that break a connection use a pool of one, so the
 * session they disturb is the one the next statement would take.
 */
#include <gtest/gtest.h>

#include <thread>

#include "sql_fixture.h"
#include "stall_proxy.h"

namespace {

using namespace std::chrono_literals;
using dbtest::SqlTest;
using tools::db::Null;
using tools::db::Time;
using tools::db::Value;

class FacadeTest : public SqlTest {};

TEST_P(FacadeTest, ValuesRoundTripUnchanged) {
  auto e = MustOpen();
  ASSERT_TRUE(e);
  // Holds what a statement builder could trip over: quotes, a backslash, both placeholder forms,
  // comment marks and multi-byte text. As a bound value none of it may be read as SQL.
  const std::string tricky = "it's a \"test\" \\ with ? and :p1 -- and /* 中文 */";
  // The system clock may tick finer than the column stores. Cutting to milliseconds first, as in
  // 12.345678 s to 12.345 s, lets the value read back be compared for equality.
  Time t = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  auto id = e->Insert("INSERT INTO records (sn, teacher_name, space_id, used_at, created_at) VALUES (?, ?, ?, ?, ?)",
                      {"sn-1", tricky, std::int64_t{9'000'000'000}, Null{}, t});
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_GT(*id, 0);

  auto row = e->QueryRow(
      "SELECT id, sn, teacher_name, course_name, space_id, used_at, created_at FROM records "
      "WHERE sn = ?",
      {"sn-1"});
  ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().Text());
  const auto& r = **row;
  EXPECT_EQ(r.Int("id"), *id);
  EXPECT_EQ(r.Text("teacher_name"), tricky);
  // The insert left this column out, so it is NULL. Text() gives "" for NULL, so IsNull() is what
  // tells it from an empty string.
  EXPECT_TRUE(r.IsNull("course_name"));
  EXPECT_EQ(r.Text("course_name"), "");
  // 9,000,000,000 is above the largest unsigned 32-bit number, 4,294,967,295, so narrowing at some
  // point on the way would change it.
  EXPECT_EQ(r.Int("space_id"), 9'000'000'000);
  EXPECT_FALSE(r.OptTime("used_at").has_value());
  ASSERT_TRUE(r.OptTime("created_at").has_value()) << r.Text("created_at");
  EXPECT_EQ(*r.OptTime("created_at"), t) << r.Text("created_at");

  auto none = e->QueryRow("SELECT id FROM records WHERE sn = ?", {"missing"});
  // Finding no row is a success with an empty optional, not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// Both engines count the rows an UPDATE matched, also when no value changed,
// so "nothing matched" reads the same everywhere.
TEST_P(FacadeTest, AnUpdateCountsTheRowsItMatched) {
  auto e = MustOpen();
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->Insert("INSERT INTO records (sn, teacher_name) VALUES (?, ?)", {"sn-same", "same"}));
  struct Case {
    const char* sn;
    std::int64_t want;
  };
  for (Case c : {Case{"sn-same", 1}, Case{"sn-missing", 0}}) {
    // Writes "same" over "same". MySQL's default is to count changed rows, which would give 0
    // here, the same answer as for the missing sn.
    auto n = e->Exec("UPDATE records SET teacher_name = ? WHERE sn = ?", {"same", c.sn});
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(*n, c.want) << c.sn;
  }
}

TEST_P(FacadeTest, InListsExpandAndAnEmptyListMatchesNothing) {
  auto e = MustOpen();
  ASSERT_TRUE(e);
  for (const char* sn : {"a", "b", "c"}) ASSERT_TRUE(e->Exec("INSERT INTO courses (sn, state) VALUES (?, 0)", {sn}));
  // The single ? in IN (?) grows to one placeholder per element. "zz" matches nothing, so "a" and
  // "c" remain, and the ORDER BY puts "c" at index 1.
  auto some = e->Query("SELECT sn FROM courses WHERE state = ? AND sn IN (?) ORDER BY sn",
                       {0, Value::In(std::vector<std::string>{"a", "c", "zz"})});
  ASSERT_TRUE(some) << some.error().Text();
  ASSERT_EQ(some->size(), 2u);
  EXPECT_EQ((*some)[1].Text("sn"), "c");
  // Neither engine accepts IN (), so an empty list has to be expanded into something valid that
  // matches no row.
  auto none = e->Query("SELECT sn FROM courses WHERE sn IN (?)", {Value::In(std::vector<std::string>{})});
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());

  EXPECT_FALSE(e->Query("SELECT ? AS a", {}));       // too few values
  EXPECT_FALSE(e->Query("SELECT 1 AS a", {1}));      // too many
  EXPECT_FALSE(e->Query("SELECT 1::int AS a", {}));  // ':' is reserved
}

TEST_P(FacadeTest, UpsertUpdatesTheExistingRowAndAnswersItsId) {
  auto e = MustOpen();
  ASSERT_TRUE(e);
  const auto& d = e->dialect();
  // The first list names the columns of the unique key, the second those to overwrite when that
  // key already exists.
  std::string sql = "INSERT INTO uploads (media_id, user_id, fsid, net_path) VALUES (?, ?, ?, ?) " +
                    d.Upsert({"media_id", "user_id"}, {"fsid", "net_path"});
  auto first = e->Insert(sql, {3, 4, "111", "/a"});
  ASSERT_TRUE(first) << first.error().Text();
  // Creates a newer row between the two writes to key (3, 4). An upsert that answered the last
  // generated id would then give this row's id and fail the comparison below.
  auto other = e->Insert(sql, {3, 5, "222", "/b"});
  ASSERT_TRUE(other);
  auto second = e->Insert(sql, {3, 4, "333", "/c"});
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(*second, *first);
  EXPECT_NE(*other, *first);
  auto rows = e->Query("SELECT fsid, net_path FROM uploads WHERE media_id = ? AND user_id = ?", {3, 4});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Text("fsid"), "333");
  EXPECT_EQ((*rows)[0].Text(1), "/c");
  // The engine's own quote character is doubled and the other one is left alone: MySQL doubles the
  // backtick, PostgreSQL the double quote.
  EXPECT_EQ(d.Quote("we`ird\"name"), GetParam() == "mysql" ? "`we``ird\"name`" : "\"we`ird\"\"name\"");
}

TEST_P(FacadeTest, TransactionsCommitOrRollBackWhole) {
  auto e = MustOpen();
  ASSERT_TRUE(e);
  auto ok = e->Transaction([](tools::db::Executor& tx) -> framework::errors::Status {
    if (auto r = tx.Exec("INSERT INTO basics (name) VALUES (?)", {"one"}); !r) return std::unexpected(r.error());
    if (auto r = tx.Exec("INSERT INTO basics (name) VALUES (?)", {"two"}); !r) return std::unexpected(r.error());
    return {};
  });
  ASSERT_TRUE(ok) << ok.error().Text();
  auto failed = e->Transaction([](tools::db::Executor& tx) -> framework::errors::Status {
    if (auto r = tx.Exec("INSERT INTO basics (name) VALUES (?)", {"three"}); !r) return std::unexpected(r.error());
    // No SQL has failed here, so the returned error alone must cause the rollback, and its text
    // must reach the caller unchanged.
    return framework::errors::Fail("changed my mind");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "changed my mind");
  auto broken = e->Transaction([](tools::db::Executor& tx) -> framework::errors::Status {
    if (auto r = tx.Exec("INSERT INTO basics (name) VALUES (?)", {"four"}); !r) return std::unexpected(r.error());
    // MySQL keeps "four" pending after this error, while PostgreSQL marks the whole transaction as
    // failed. Both need the rollback before the connection can serve others.
    if (auto r = tx.Exec("INSERT INTO no_such_table (x) VALUES (1)"); !r) return std::unexpected(r.error());
    return {};
  });
  ASSERT_FALSE(broken);
  auto n = e->QueryRow("SELECT COUNT(*) AS n FROM basics");
  ASSERT_TRUE(n && *n);
  // "one" and "two" were committed; "three" and "four" were rolled back.
  EXPECT_EQ((*n)->Int("n"), 2);
}

TEST_P(FacadeTest, SqlLogShowsPlaceholdersNeverValues) {
  std::string logged;
  std::mutex mu;
  tools::db::EngineOptions options;
  // The sink refers to logged and mu, which are declared before the engine and so outlive it. The
  // lock allows for lines written from another thread.
  options.sql_log_sink = [&](std::string_view line) {
    std::lock_guard l(mu);
    logged += line;
  };
  cfg_.show_sql = true;
  auto e = Open(cfg_, options);
  ASSERT_TRUE(e) << e.error().Text();
  ASSERT_TRUE((*e)->Exec("INSERT INTO records (sn) VALUES (?)", {"secret-sn-value"}));
  EXPECT_FALSE((*e)->Exec("INSERT INTO records (sn) VALUES (?)", {"secret-sn-value"}));  // duplicate
  {
    std::lock_guard l(mu);
    EXPECT_NE(logged.find("\r\n"), std::string::npos);
    EXPECT_NE(logged.find("INSERT INTO records (sn) VALUES (?)"), std::string::npos) << logged;
    EXPECT_NE(logged.find("[rows:1]"), std::string::npos) << logged;
    EXPECT_NE(logged.find("[error]"), std::string::npos) << logged;
    // Servers tend to quote the offending value in a duplicate-key message, so the failed insert
    // also tests that the error line leaves it out.
    EXPECT_EQ(logged.find("secret-sn-value"), std::string::npos) << logged;
  }

  // Silent without "showSql", failures included.
  std::string quiet;
  options.sql_log_sink = [&](std::string_view line) { quiet += line; };
  // The insert below repeats a stored sn and fails, so the empty log covers an error as well as a
  // successful query.
  cfg_.show_sql = false;
  auto q = Open(cfg_, options);
  ASSERT_TRUE(q);
  (void)(*q)->Exec("INSERT INTO records (sn) VALUES (?)", {"secret-sn-value"});
  (void)(*q)->Query("SELECT 1 AS one");
  EXPECT_EQ(quiet, "");
}

// Ends the server session behind the pool's only connection.
void KillSession(const dbtest::Server& s, long long id) {
  dbtest::AdminExec(
      s, s.type == "mysql" ? fmt::format("KILL {}", id) : fmt::format("SELECT pg_terminate_backend({})", id));
}

// The lease ends with the function, which leaves the connection free for the next statement. 0
// stands for a lease that failed, which has already been recorded as a test failure.
long long PooledSessionId(tools::db::Engine& e) {
  auto lease = e.Lease();
  EXPECT_TRUE(lease);
  return lease ? (*lease)->ServerSessionId() : 0;
}

TEST_P(FacadeTest, ADeadIdleConnectionIsReplacedBeforeUse) {
  tools::db::EngineOptions options;
  options.db.pool_size = 1;
  // After 1 ns practically every connection counts as idle, so the check runs before the insert is
  // sent and finds the killed session.
  options.db.check_after_idle = 1ns;
  auto e = MustOpen(options);
  ASSERT_TRUE(e);
  long long before = PooledSessionId(*e);
  KillSession(server_, before);
  std::this_thread::sleep_for(50ms);  // let the server close the socket
  auto id = e->Insert("INSERT INTO records (sn) VALUES (?)", {"after-restart"});
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_NE(PooledSessionId(*e), before);
}

TEST_P(FacadeTest, AStatementSentOnALostConnectionIsNotRepeated) {
  tools::db::EngineOptions options;
  options.db.pool_size = 1;
  options.db.check_after_idle = std::chrono::hours(1);  // no check: the insert meets the dead socket
  auto e = MustOpen(options);
  ASSERT_TRUE(e);
  KillSession(server_, PooledSessionId(*e));
  std::this_thread::sleep_for(50ms);
  auto lost = e->Exec("INSERT INTO records (sn) VALUES (?)", {"maybe-twice"});
  // The client cannot tell whether the server ran an insert before the connection broke. Sending
  // it again could apply it twice, so the caller gets the error and decides.
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().Is(tools::db::kConnectionLost)) << lost.error().Text();
  // The broken connection was dropped; the next statement gets a new one.
  auto n = e->QueryRow("SELECT COUNT(*) AS n FROM records WHERE sn = ?", {"maybe-twice"});
  ASSERT_TRUE(n && *n) << (n ? "" : n.error().Text());
  // Both 0 and 1 are right, as the error leaves open whether the insert ran.
  EXPECT_LE((*n)->Int("n"), 1);
}

TEST_P(FacadeTest, AStalledServerFailsTheStatementWithinItsTimeOutAndTheNextOneGetsANewConnection) {
  dbtest::StallProxy proxy(server_.addr.host, server_.addr.port);
  auto cfg = cfg_;
  cfg.host = "127.0.0.1";
  cfg.port = proxy.Port();
  cfg.statement_timeout = 1;
  tools::db::EngineOptions options;
  options.db.pool_size = 1;
  options.db.check_after_idle = std::chrono::hours(1);  // the statement itself meets the stall
  auto e = Open(cfg, options);
  ASSERT_TRUE(e) << e.error().Text();
  // Proves the route through the proxy and leaves an open connection in the pool for the stalled
  // query to use.
  ASSERT_TRUE((*e)->Query("SELECT 1"));

  proxy.Forward(false);
  auto start = std::chrono::steady_clock::now();
  auto stalled = (*e)->Query("SELECT 1");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().Is(tools::db::kConnectionLost)) << stalled.error().Text();
  // The time-out is 1 second. A wait of at least 900 ms shows that it ended the call, not an
  // immediate connection error, with some slack for timers; the upper bound leaves room for a slow
  // machine.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);

  proxy.Forward(true);
  auto next = (*e)->Query("SELECT 1");
  EXPECT_TRUE(next) << next.error().Text();
}

TEST_P(FacadeTest, PasswordWithQuotesBlanksAndOptionsCannotInject) {
  const std::string user = dbtest::UniqueName("u");
  // Contains what could end or extend a key=value connection string. Pasted in without escaping,
  // the part after the quote could be read as settings and change the host, port or database.
  const std::string password = "p w'd\\x\" host=10.9.9.9 dbname=postgres port=1 options=-c";
  // Literal for the administrative statement only (test code).
  std::string literal = "'";
  // MySQL escapes both the quote and the backslash with a backslash; PostgreSQL doubles the quote
  // and takes the backslash as it is. So p w'd\x becomes p w\'d\\x for MySQL and p w''d\x for
  // PostgreSQL.
  for (char c : password) {
    if (c == '\'')
      literal += server_.type == "mysql" ? "\\'" : "''";
    else if (c == '\\' && server_.type == "mysql")
      literal += "\\\\";
    else
      literal += c;
  }
  literal += "'";
  if (server_.type == "mysql") {
    dbtest::AdminExec(server_, fmt::format("CREATE USER '{}'@'127.0.0.1' IDENTIFIED BY {}", user, literal));
    // A new MySQL account has no rights on the database and could not select it without this. A
    // PostgreSQL role may connect by default. MySQL accounts include the host, so the DROP USER
    // below has to repeat it.
    dbtest::AdminExec(server_, fmt::format("GRANT ALL ON `{}`.* TO '{}'@'127.0.0.1'", database_, user));
  } else {
    dbtest::AdminExec(server_, fmt::format("CREATE ROLE \"{}\" LOGIN PASSWORD {}", user, literal));
  }
  auto cfg = cfg_;
  // This login just has to connect; on PostgreSQL it is given no rights that migrating would need.
  cfg.auto_migrate = false;
  cfg.username = user;
  cfg.password = password;
  {
    auto e = Open(cfg);
    ASSERT_TRUE(e) << e.error().Text();
    auto db = (*e)->QueryRow(server_.type == "mysql" ? "SELECT DATABASE() AS d" : "SELECT current_database() AS d");
    ASSERT_TRUE(db && *db);
    // Shows that dbname=postgres inside the password was not taken as a setting.
    EXPECT_EQ((*db)->Text("d"), database_);
  }
  cfg.password = password + "x";
  auto wrong = Open(cfg);
  ASSERT_FALSE(wrong);
  // Looking for the first characters finds the password even where a message cuts off the rest.
  EXPECT_EQ(wrong.error().Text().find("p w'd"), std::string::npos) << wrong.error().Text();
  dbtest::AdminExec(server_, server_.type == "mysql" ? fmt::format("DROP USER '{}'@'127.0.0.1'", user)
                                                     : fmt::format("DROP ROLE \"{}\"", user));
}

TEST_P(FacadeTest, PoolServesConcurrentThreads) {
  tools::db::EngineOptions options;
  // Half as many connections as threads, so threads have to wait for a free one, and waiting must
  // not turn into a failure.
  options.db.pool_size = 4;
  auto e = MustOpen(options);
  ASSERT_TRUE(e);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while earlier threads still run; failures
    // is shared, hence atomic.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!e->Exec("INSERT INTO audit_logs (user_id, action) VALUES (?, ?)", {t, fmt::format("a{}", i)})) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto n = e->QueryRow("SELECT COUNT(*) AS n FROM audit_logs");
  ASSERT_TRUE(n && *n);
  // 8 threads with 20 inserts each make 160 rows, so none was lost or written twice.
  EXPECT_EQ((*n)->Int("n"), 160);
}

INSTANTIATE_TEST_SUITE_P(Engines, FacadeTest, ::testing::Values("mysql", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
