// Point reads by primary key, 16 threads: through our facade and pool
// against the same statement through the raw client library (libmariadb's
// text query with an escaped value; libpq's PQexecParams), on both engines.
#include <fmt/format.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_db.h"
#include "support/services.h"
#include "tools/db/connection.h"
#include "tools/db/database_config.h"
#include "tools/db/db.h"

namespace {

using namespace std::chrono_literals;
using tools::db::EngineType;

// This one number sizes the worker threads in Rate, the raw connections and our pool, so both
// sides have one connection per thread.
const int kThreads = std::getenv("BENCH_THREADS") ? std::atoi(std::getenv("BENCH_THREADS")) : 16;
// Both sides read id i % kRows + 1, so i = 999 reads id 1000 and i = 1000 starts again at id 1.
// The table must hold ids 1 to kRows, since a missing row counts as a failure.
constexpr int kRows = 1000;
// Short alternating windows, so a change of load on the shared machine hits
// both sides alike.
constexpr auto kWindow = 1s;
constexpr int kRounds = 5;
constexpr const char* kSelect = "SELECT id, sn, teacher_name FROM bench_rows WHERE id = ?";

// Operations per second of `op(thread, i)` run by kThreads threads for kWindow.
double Rate(const std::function<bool(int, long)>& op) {
  std::atomic<bool> stop{false};
  std::atomic<long> total{0};
  std::atomic<long> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because Rate joins every thread before its locals go away.
    threads.emplace_back([&, t] {
      long n = 0;
      // Relaxed order is enough: the flag carries no other data, and the joins below make the
      // totals visible.
      while (!stop.load(std::memory_order_relaxed)) {
        if (!op(t, n)) ++failures;
        ++n;
      }
      // Each thread counts in its own n and adds it once at the end, so the threads do not contend
      // for a shared counter during the window.
      total += n;
    });
  }
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(kWindow);
  stop = true;
  for (auto& th : threads) th.join();
  getrusage(RUSAGE_SELF, &after);
  // User plus system time in seconds, over all threads of the process: 1 s and 250000 us give
  // 1.25.
  auto cpu = [](const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  if (std::getenv("BENCH_CPU")) {
    // For example, 8 s of CPU over 400000 operations prints 20.0 us/op.
    std::fprintf(stderr, "  client cpu %.1f us/op\n", (cpu(after) - cpu(before)) * 1e6 / static_cast<double>(total));
  }
  if (failures) std::fprintf(stderr, "failures: %ld\n", failures.load());
  // The divisor is the fixed window, so calls still in flight when stop was set are counted in it
  // too.
  return static_cast<double>(total) / std::chrono::duration<double>(kWindow).count();
}

tools::db::DatabaseConfig Config(EngineType type, const std::string& db) {
  return benchdb::Config(type == EngineType::MySql ? "mysql" : "postgres", db);
}

std::string ConnectString(EngineType type, const tools::db::DatabaseConfig& c) {
  return type == EngineType::MySql ? tools::db::MySqlConnectString(c) : tools::db::PostgresConnectString(c);
}

// Connects to stelvo_test and not to the bench database, which does not exist yet at the CREATE
// and, on Postgres, cannot be dropped by a session connected to it. False means that either the
// connection or the statement failed.
bool AdminExec(EngineType type, const std::string& sql) {
  auto conn = tools::db::Connection::Open(type, ConnectString(type, Config(type, "stelvo_test")));
  if (!conn) return false;
  return (*conn)->Run(sql, {}).has_value();
}

// The raw side: one connection per thread, opened once.
struct RawMySql {
  // Indexed by thread number. No lock is needed because each thread uses only its own handle, and
  // a handle must not run two queries at once.
  std::vector<MYSQL*> conns;
  explicit RawMySql(const tools::db::DatabaseConfig& c) {
    for (int t = 0; t < kThreads; ++t) {
      MYSQL* m = mysql_init(nullptr);
      if (!mysql_real_connect(m, c.host.c_str(), c.username.c_str(), c.password.c_str(), c.database.c_str(),
                              static_cast<unsigned>(c.port), nullptr, 0)) {
        std::fprintf(stderr, "raw mysql: %s\n", mysql_error(m));
        std::exit(1);
      }
      // mysql_real_escape_string escapes by the connection's character set, so this is set through
      // the client library, which then knows it too, and not by a SET NAMES statement.
      mysql_set_character_set(m, "utf8mb4");
      conns.push_back(m);
    }
  }
  ~RawMySql() {
    for (auto* m : conns) mysql_close(m);
  }
  bool operator()(int t, long i) {
    MYSQL* m = conns[static_cast<size_t>(t)];
    std::string id = std::to_string(i % kRows + 1);
    // The library asks for room for every byte escaped plus a terminating null: "1000" gets 4 * 2
    // + 1 = 9 bytes. The resize then cuts the string to the length really written, here 4.
    std::string escaped(id.size() * 2 + 1, '\0');
    escaped.resize(mysql_real_escape_string(m, escaped.data(), id.c_str(), id.size()));
    std::string q = "SELECT id, sn, teacher_name FROM bench_rows WHERE id = " + escaped;
    if (mysql_real_query(m, q.data(), q.size()) != 0) return false;
    // The whole result has to be fetched before this connection can send its next query. A null
    // result makes the call a failure, and mysql_free_result accepts null.
    MYSQL_RES* res = mysql_store_result(m);
    bool ok = res != nullptr && mysql_fetch_row(res) != nullptr;
    mysql_free_result(res);
    return ok;
  }
};

struct RawPostgres {
  std::vector<PGconn*> conns;
  explicit RawPostgres(const tools::db::DatabaseConfig& c) {
    std::string info = fmt::format("host={} port={} user={} password={} dbname={} sslmode=disable", c.host, c.port,
                                   c.username, c.password, c.database);
    for (int t = 0; t < kThreads; ++t) {
      PGconn* p = PQconnectdb(info.c_str());
      if (PQstatus(p) != CONNECTION_OK) {
        std::fprintf(stderr, "raw postgres: %s\n", PQerrorMessage(p));
        std::exit(1);
      }
      conns.push_back(p);
    }
  }
  ~RawPostgres() {
    for (auto* p : conns) PQfinish(p);
  }
  bool operator()(int t, long i) {
    std::string id = std::to_string(i % kRows + 1);
    const char* values[] = {id.c_str()};
    // Null parameter types let the server infer the type of $1 from the id column. The final 0
    // asks for the result in text format.
    PGresult* r =
        PQexecParams(conns[static_cast<size_t>(t)], "SELECT id, sn, teacher_name FROM bench_rows WHERE id = $1", 1,
                     nullptr, values, nullptr, nullptr, 0);
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    // A PGresult must be cleared after a failed query as well, or each such call would leak one.
    PQclear(r);
    return ok;
  }
};

// Raw and ours in alternating windows; answers {raw rate, our rate}.
template <typename Raw>
std::pair<double, double> Compare(EngineType type, const tools::db::DatabaseConfig& c) {
  Raw raw(c);
  tools::db::DbOptions options;
  // With a place for each thread, the threads need not queue for a connection, which would
  // otherwise be measured as cost of the facade.
  options.pool_size = static_cast<size_t>(kThreads);
  tools::db::Db db(type, ConnectString(type, c), options, nullptr);
  // The thread number is ignored, as the pool picks the connection. The outer check catches a
  // failed query, the inner one a query that found no row.
  auto ours = [&](int, long i) {
    auto row = db.QueryRow(kSelect, {i % kRows + 1});
    return row && row->has_value();
  };
  (void)Rate(ours);  // fills the pool
  double raw_sum = 0, ours_sum = 0;
  for (int r = 0; r < kRounds; ++r) {
    // std::function would copy raw, and the copy's destructor would close the connections that raw
    // still holds. std::ref passes the one object instead.
    raw_sum += Rate(std::ref(raw));
    ours_sum += Rate(ours);
  }
  return {raw_sum / kRounds, ours_sum / kRounds};
}

}  // namespace

int main() {
  // Starts above any real ratio, so the first engine's result replaces it.
  double worst = 1e9;
  for (EngineType type : {EngineType::MySql, EngineType::Postgres}) {
    // The process id keeps the databases of concurrent runs apart.
    std::string name = fmt::format("stelvo_bench_{}", getpid());
    bool mysql = type == EngineType::MySql;
    if (!AdminExec(type, fmt::format("CREATE DATABASE {}", name))) {
      std::fprintf(stderr, "cannot create the bench database\n");
      return 1;
    }
    auto c = Config(type, name);
    {
      auto conn = tools::db::Connection::Open(type, ConnectString(type, c));
      if (!conn) return 1;
      (void)(*conn)->Run(mysql ? "CREATE TABLE bench_rows (id BIGINT PRIMARY KEY, sn VARCHAR(64), teacher_name "
                                 "VARCHAR(64))"
                               : "CREATE TABLE bench_rows (id BIGINT PRIMARY KEY, sn TEXT, teacher_name TEXT)",
                         {});
      // One multi-row statement fills the table. The comma goes before every row but the first:
      // (1, 'sn1', 'teacher 1'),(2, 'sn2', 'teacher 2') and so on.
      std::string insert = "INSERT INTO bench_rows (id, sn, teacher_name) VALUES ";
      for (int i = 1; i <= kRows; ++i) insert += fmt::format("{}({}, 'sn{}', 'teacher {}')", i > 1 ? "," : "", i, i, i);
      (void)(*conn)->Run(insert, {});
    }
    auto [raw, ours] = mysql ? Compare<RawMySql>(type, c) : Compare<RawPostgres>(type, c);
    // A raw rate of zero yields ratio 0, which then becomes the worst, instead of a division by
    // zero.
    double ratio = raw > 0 ? ours / raw : 0;
    worst = std::min(worst, ratio);
    std::printf("%s: raw %.0f/s, ours %.0f/s, ratio %.2f\n", mysql ? "mysql" : "postgres", raw, ours, ratio);
    // Postgres refuses to drop a database that still has sessions, so FORCE ends them first. MySQL
    // needs no such option.
    AdminExec(type, mysql ? fmt::format("DROP DATABASE {}", name) : fmt::format("DROP DATABASE {} WITH (FORCE)", name));
  }
  // The goal is only printed: the exit code is 0 whatever the ratio.
  std::printf("sql_point_read: ratio %.2f (goal 0.80)\n", worst);
  return 0;
}
