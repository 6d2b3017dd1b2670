#pragma once
// Redis and MariaDB servers of a test's own, on the shared services' fixed
// ports (6379, 3306): they must run in a private network namespace (the test
// executable is wrapped with `unshare -rn -m`), beside PrivateBroker. Each
// keeps its data directory across Stop/Start, so a restart finds its data
// again, as in production.
#include <string>

#include "framework/utils/errors/errors.h"
#include "support/subprocess.h"

namespace testsupport {

// Redis with the shared test server's password, appending every write to
// its log so sessions survive a restart.
class PrivateRedis {
 public:
  explicit PrivateRedis(int port = 6379);
  ~PrivateRedis();
  PrivateRedis(const PrivateRedis&) = delete;
  PrivateRedis& operator=(const PrivateRedis&) = delete;

  framework::errors::Status Start();
  void Stop();  // SIGTERM and wait
  bool Running() const { return child_.pid > 0; }

 private:
  int port_;
  TempDir dir_;
  Child child_;
};

// MariaDB without privilege checks (any account and password is let in),
// with an empty "stelvo_test" database for administration.
class PrivateMariaDb {
 public:
  explicit PrivateMariaDb(int port = 3306);
  ~PrivateMariaDb();
  PrivateMariaDb(const PrivateMariaDb&) = delete;
  PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

  framework::errors::Status Start();
  void Stop();  // SIGTERM and wait
  bool Running() const { return child_.pid > 0; }
  // A stalled database: SIGSTOP keeps its connections open and answers
  // nothing until Resume (or Stop).
  void Pause();
  void Resume();

 private:
  int port_;
  TempDir dir_;
  bool installed_ = false;
  Child child_;
};

}  // namespace testsupport
