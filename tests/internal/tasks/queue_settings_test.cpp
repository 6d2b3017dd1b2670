// The worker takes its Redis settings from the section the data-access
// object decodes, so what one enqueues the other runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/config/config.h"
#include "internal/dao/queue_client.h"
#include "internal/dao/task_enqueuer.h"
#include "internal/tasks/task_watcher.h"
#include "support/log_capture.h"
#include "support/services.h"
#include "support/store_sections.h"
#include "support/subprocess.h"
#include "tools/taskqueue/inspector.h"

namespace {

using namespace std::chrono_literals;

TEST(QueueSettings, EnqueuerAndWorkerShareTheSectionAndEnvironmentIsIgnored) {
  const auto r = testsupport::Redis();
  framework::config::Store store;
  // A database of its own: this worker takes every task of the default prefix.
  ASSERT_TRUE(store.LoadText(
      fmt::format("redis:\n  address: '{}:{}'\n  password: '{}'\n  db: 5\n", r.host, r.port, r.password)));
  // The expected endpoint comes from the same store that later feeds the worker and the client, so
  // host, port and db 5 are checked once at the source.
  auto options = internal::dao::QueueOptions(*testsupport::RedisSection(store));
  ASSERT_TRUE(options) << options.error().Text();
  EXPECT_EQ(options->endpoint.host, r.host);
  EXPECT_EQ(options->endpoint.port, r.port);
  EXPECT_EQ(options->endpoint.db, 5);

  ::setenv("REDIS.ADDRESS", "10.9.9.9:1", 1);
  ::setenv("REDIS.DB", "9", 1);
  // Capturing starts before the watcher is built, because the lines checked below are logged by
  // the time Init returns.
  testsupport::LogCapture log;
  // Atomic because the two stubs count on the worker's side while the test thread polls the value.
  std::atomic<int> saves{0};
  internal::tasks::WatcherOptions o;
  o.redis = *testsupport::RedisSection(store);
  o.hooks = false;
  o.refresh = [](const tools::request::Context&) { return framework::errors::Status{}; };
  // Answering kTaken lets the handler go on with the job; the stub stores nothing, so the job
  // needs no record in Redis.
  o.operations.claim_share_record = [&](const std::string&, const internal::model::ShareDatum&, const std::string&) {
    ++saves;
    return framework::errors::Result<internal::dao::ShareClaim>(internal::dao::ShareClaim::kTaken);
  };
  o.operations.finish_share_record = [&](const std::string&, const internal::model::ShareDatum&, const std::string&) {
    ++saves;
    return framework::errors::Result<bool>(true);
  };
  // The helper may be null here: both record operations are replaced, and the payload below names
  // no media file to upload.
  internal::tasks::TaskWatcher tw(nullptr, o);
  ASSERT_TRUE(tw.Init());
  ::unsetenv("REDIS.ADDRESS");
  ::unsetenv("REDIS.DB");
  EXPECT_EQ(log.Count({"REDIS.ADDRESS, REDIS.DB ignored", "section of the configuration file"}), 1) << log.All();
  EXPECT_EQ(log.Count(fmt::format("task queue on redis {}:{} db 5", r.host, r.port)), 1) << log.All();
  EXPECT_EQ(log.Count(r.password), 0);

  tw.Run();
  // The client is built from the section, not from the worker's options, so the task arrives only
  // if both sides derive the same database from it.
  auto client = internal::dao::NewQueueClient(*testsupport::RedisSection(store));
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->Enqueue(internal::dao::kTaskUserBaiduUploadFile, R"({"status":1,"record_sn":"q","user_id":1})",
                                 0ms, 0, internal::dao::kGroupNetdiskUpload));
  // One claim and one finish make 2. Had the worker followed REDIS.DB to database 9, the task
  // would wait unread in database 5 and the count would stay 0.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return saves.load() == 2; }));  // claimed uploading, then done
  tw.Close();
}

}  // namespace
