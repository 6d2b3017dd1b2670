// The profiling listener in this process, on an ephemeral loopback port.
#include "framework/app/pprof.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <vector>

#include "framework/app/health.h"
#include "framework/metrics/metrics.h"
#include "support/peak_rss.h"
#include "support/raw_client.h"
#include "support/subprocess.h"

namespace {

// All the tests share one listener in this process, so ready checks and counters added by one test
// are still there for the next.
class Pprof : public ::testing::Test {
 protected:
  // Runs once before the first test. The port is static because each test gets a fixture object of
  // its own.
  static void SetUpTestSuite() {
    port_ = testsupport::FreeLoopbackPort();
    auto addr = framework::app::StartDebugListener(static_cast<std::uint16_t>(port_));
    ASSERT_TRUE(addr) << addr.error().Text();
    ASSERT_EQ(*addr, "127.0.0.1:" + std::to_string(port_));
  }
  httplib::Client Client() { return httplib::Client("127.0.0.1", port_); }
  static int port_;
};
int Pprof::port_ = 0;

TEST_F(Pprof, PagesAnswer) {
  auto cli = Client();
  auto index = cli.Get("/debug/pprof/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  for (const char* link : {"cmdline", "threads", "heap", "profile"}) {
    EXPECT_NE(index->body.find(std::string("href=\"") + link), std::string::npos) << link;
  }

  auto cmdline = cli.Get("/debug/pprof/cmdline");
  ASSERT_TRUE(cmdline);
  std::string want = testsupport::ReadFileText("/proc/self/cmdline");
  // The kernel ends every argument with a NUL byte. The page leaves out the last one, so it is
  // dropped here before comparing.
  want.pop_back();
  EXPECT_EQ(cmdline->body, want);

  auto threads = cli.Get("/debug/pprof/threads");
  ASSERT_TRUE(threads);
  // The listener runs in this same process, so the calling thread's own id must be on its list.
  EXPECT_NE(threads->body.find("thread " + std::to_string(::syscall(SYS_gettid)) + " ["), std::string::npos)
      << threads->body;

  auto heap = cli.Get("/debug/pprof/heap");
  ASSERT_TRUE(heap);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(heap->body.rfind("<malloc version=", 0), 0u) << heap->body.substr(0, 100);

  auto missing = cli.Get("/debug/pprof/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(Pprof, HealthReadinessAndMetrics) {
  auto cli = Client();
  auto health = cli.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  framework::app::AddReadyCheck("store", [] { return framework::errors::Status{}; });
  auto ready = cli.Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200);
  // The exact body requires that "store" is the only check registered so far.
  EXPECT_EQ(ready->body, R"({"ready":true,"checks":[{"name":"store","ok":true}]})");

  framework::app::AddReadyCheck("broker", [] { return framework::errors::Fail("connection refused"); });
  ready = cli.Get("/readyz");
  ASSERT_TRUE(ready);
  // One failing check turns the whole answer into 503, while the body still lists every check in
  // the order added, with the error text beside the failed one.
  EXPECT_EQ(ready->status, 503);
  EXPECT_EQ(ready->body, R"({"ready":false,"checks":[{"name":"store","ok":true},)"
                         R"({"name":"broker","ok":false,"error":"connection refused"}]})");

  framework::metrics::Counters("test_pprof_total", "A counter of this test").Add({{"kind", "a"}}).Increment(3);
  auto metrics = cli.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_NE(metrics->body.find("test_pprof_total{kind=\"a\"} 3"), std::string::npos) << metrics->body;
  // The leading newline makes the name match only at the start of a line, not inside a comment
  // line or a longer name.
  EXPECT_NE(metrics->body.find("\nprocess_threads "), std::string::npos) << metrics->body;
}

TEST_F(Pprof, CpuProfileOneAtATime) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the profiler's SIGPROF handler writes its buffers unsynchronised by design";
#endif
  // The profiler samples by processor time used, so a thread must stay busy for samples to arise.
  // The volatile counter keeps the loop's work from being optimised away.
  std::atomic<bool> stop{false};
  std::thread burner([&] {
    volatile unsigned long x = 0;
    while (!stop) x = x + 1;
  });
  // Two overlapping requests: one profiles, the other is refused.
  auto get = [&] {
    auto cli = Client();
    // The answer comes only after the one second of profiling, so the read timeout has to be well
    // above that.
    cli.set_read_timeout(10, 0);
    return cli.Get("/debug/pprof/profile?seconds=1");
  };
  // launch::async gives each request its own thread. A deferred call would run only at get(), one
  // after the other, and neither would be refused.
  auto a = std::async(std::launch::async, get);
  auto b = std::async(std::launch::async, get);
  auto ra = a.get();
  auto rb = b.get();
  // The burner is joined before any ASSERT, because a failed one returns at once and destroying a
  // joinable std::thread terminates the program.
  stop = true;
  burner.join();
  ASSERT_TRUE(ra);
  ASSERT_TRUE(rb);
  // Either request may win. If neither has status 200, res is rb and the status check on it fails.
  auto& res = ra->status == 200 ? ra : rb;
  auto& refused = ra->status == 200 ? rb : ra;
  EXPECT_EQ(refused->status, 500);
  EXPECT_NE(refused->body.find("cpu profiling already in use"), std::string::npos) << refused->body;
  ASSERT_EQ(res->status, 200);
  // The gperftools file begins with the header words 0, 3, 0, period, 0.
  ASSERT_GE(res->body.size(), 5 * sizeof(std::uintptr_t));
  std::uintptr_t words[5];
  // The words have the machine's pointer size, and memcpy reads them without relying on the
  // alignment of the body's bytes.
  std::memcpy(words, res->body.data(), sizeof words);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 3u);
  EXPECT_EQ(words[2], 0u);
  EXPECT_GT(words[3], 0u);
  EXPECT_NE(res->body.find(" r-xp "), std::string::npos);  // the memory map follows the samples
}

// Clients that hold heads back or send bodies no route reads: /healthz
// still answers at once, and a 1 GiB body is dropped unread.
TEST_F(Pprof, SlowHeadsAndHugeBodiesDoNotStallHealth) {
  // The clients stay in this vector to the end of the test, so all 16 unfinished heads are still
  // open when /healthz is timed.
  std::vector<std::unique_ptr<kittest::RawClient>> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<kittest::RawClient>(port_));
    slow.back()->Send("GET /healthz HTTP/1.1\r\nHo", std::chrono::milliseconds(1));
  }
  // What the client sends is made first: only what serving it costs counts.
  const std::string zeros(std::size_t{4} << 20, '\0');
  // The peak is reset after the 4 MiB block exists, so the client's own data does not count
  // towards the growth measured below.
  ASSERT_TRUE(testsupport::ResetPeakRss()) << "the peak resident memory cannot be measured here";
  const std::size_t before = testsupport::PeakRssKiB();
  kittest::RawClient huge(port_);
  huge.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n", std::chrono::milliseconds(100));
  huge.SendRepeatedWhileOpen(zeros, 16, std::chrono::milliseconds(20));
  // Exactly one answer means that the body bytes were not taken for further requests on the same
  // connection, which must then be closed.
  ASSERT_EQ(huge.Answers().size(), 1u) << huge.Received().substr(0, 200);
  EXPECT_EQ(huge.Answers()[0].status, 404);
  EXPECT_TRUE(huge.WaitClosed(std::chrono::seconds(10)));
  // The values are in KiB, so the limit is 16 * 1024 KiB = 16 MiB, far below the announced 1 GiB.
  // A server that gathered the body as it came could outgrow it.
  EXPECT_LT(testsupport::PeakRssKiB() - before, 16u * 1024u);

  const auto start = std::chrono::steady_clock::now();
  auto health = Client().Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // No other site's page may read the answers.
  EXPECT_FALSE(health->has_header("Access-Control-Allow-Origin"));
}

// The suite's own listener holds the port, so a second start must return an error that names the
// address instead of ending the process.
TEST_F(Pprof, TakenPortIsAnError) {
  auto again = framework::app::StartDebugListener(static_cast<std::uint16_t>(port_));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().Text().find("listen tcp 127.0.0.1:" + std::to_string(port_)), std::string::npos)
      << again.error().Text();
}

}  // namespace
