// Request/response latency and publish throughput of the MQTT connection
// manager against a bare Eclipse Paho client, side by side on the local
// broker (127.0.0.1:8883, scripts/services.sh).
//  1. p50 round trip of SendSyncRequestMessage to an echo peer, against a
//     bare Paho publish-and-wait-for-the-echo loop (goal: within 1.5x);
//  2. 10,000 QoS-1 messages through PublishMessage until a subscriber has
//     them all, against a bare Paho publisher (goal: at least 80%).
#include <mqtt/async_client.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/utils/log/log.h"
#include "messaging/mqtt/mqtt.h"
#include "support/services.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kTag = std::to_string(::getpid());

std::unique_ptr<mqtt::async_client> Client(const std::string& id, const std::string& user, const std::string& pw) {
  auto b = testsupport::Mqtt();
  auto c = std::make_unique<mqtt::async_client>("tcp://" + b.host + ":" + std::to_string(b.port), id + kTag,
                                                mqtt::create_options(MQTTVERSION_3_1_1, 1024));
  c->connect(mqtt::connect_options_builder()
                 .clean_session()
                 .mqtt_version(MQTTVERSION_3_1_1)
                 .user_name(user)
                 .password(pw)
                 .finalize())
      ->wait();
  return c;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

// Answers every request on /benchecho<pid>/input/<id>/Echo on the base
// /bench<pid>/res/ + id + "/", as a single-sign-on peer would.
struct Echo {
  std::unique_ptr<mqtt::async_client> cli;
  Echo() {
    auto b = testsupport::Mqtt();
    cli = Client("bench-echo", b.sso_user, b.sso_password);
    mqtt::async_client* raw = cli.get();
    cli->set_message_callback([raw](mqtt::const_message_ptr m) {
      // "/benchecho<pid>/input/<id>/Echo" -> id
      const std::string& t = m->get_topic();
      auto a = t.find("/input/") + 7;
      auto e = t.find('/', a);
      const bool bare = t.ends_with("/BareEcho");
      raw->publish((bare ? "/benchbare" : "/bench") + kTag + "/res/" + t.substr(a, e - a) + "/", m->get_payload_ref(),
                   1, false);
    });
    cli->subscribe("/benchecho" + kTag + "/input/#", 1)->wait();
  }
};

std::vector<double> BareRoundTrips(int n) {
  auto b = testsupport::Mqtt();
  auto cli = Client("bench-bare", b.user, b.password);
  std::mutex mu;
  std::condition_variable cv;
  std::string got;
  cli->set_message_callback([&](mqtt::const_message_ptr m) {
    std::lock_guard lock(mu);
    got = m->get_topic();
    cv.notify_all();
  });
  cli->subscribe("/benchbare" + kTag + "/res/#", 1)->wait();
  std::vector<double> us;
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i % 512 + 1);
    const std::string want = "/benchbare" + kTag + "/res/" + id + "/";
    auto t0 = Clock::now();
    cli->publish("/benchecho" + kTag + "/input/" + id + "/BareEcho", "{\"n\":1}", 1, false);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return got == want; });
    got.clear();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  cli->disconnect()->wait();
  return us;
}

std::vector<double> OurRoundTrips(messaging::mqtt::Manager& mgr, int n) {
  std::vector<double> us;
  for (int i = 0; i < n; ++i) {
    messaging::topic::Value v;
    v.AppName = "benchecho" + kTag;
    v.Direction = "input";
    v.Primitive = "Echo";
    auto t0 = Clock::now();
    auto r = mgr.SendSyncRequestMessage(&v, "{\"n\":1}");
    if (!r) {
      std::fprintf(stderr, "request failed: %s\n", r.error().Text().c_str());
      std::exit(1);
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return us;
}

// Starts a subscriber on the topic and returns a function that waits until
// it has n messages.
struct Counter {
  std::unique_ptr<mqtt::async_client> cli;
  std::atomic<int> count{0};
  std::mutex mu;
  std::condition_variable cv;
  explicit Counter(const std::string& topic) {
    auto b = testsupport::Mqtt();
    cli = Client("bench-count", b.device_user, b.device_password);
    cli->set_message_callback([this](mqtt::const_message_ptr) {
      if (++count % 100 == 0) cv.notify_all();
    });
    // QoS 0 on the receiving side: the broker would drop QoS-1 messages
    // queued beyond its per-client limit, and it is the publishing that is
    // measured here.
    cli->subscribe(topic, 0)->wait();
  }
  void Wait(int n) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return count.load() >= n; })) {
      std::fprintf(stderr, "mqtt_sync_request: subscriber got %d of %d messages\n", count.load(), n);
      std::exit(1);
    }
  }
  ~Counter() {
    cli->set_message_callback(nullptr);
    cli->disconnect()->wait();
  }
};

double BareThroughput(int n) {
  const std::string topic = "/benchtp" + kTag + "/input/bare";
  Counter counter(topic);
  auto b = testsupport::Mqtt();
  auto cli = Client("bench-pub", b.user, b.password);
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    for (;;) {  // the client refuses while its send buffer is full
      try {
        cli->publish(topic, std::to_string(i), 1, false);
        break;
      } catch (const mqtt::exception& e) {
        if (e.get_return_code() != MQTTASYNC_MAX_BUFFERED_MESSAGES) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  counter.Wait(n);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  cli->disconnect()->wait();
  return n / secs;
}

double OurThroughput(messaging::mqtt::Manager& mgr, int n) {
  const std::string topic = "/benchtp" + kTag + "/input/ours";
  Counter counter(topic);
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) mgr.PublishMessage({topic, std::to_string(i), false});
  counter.Wait(n);
  return n / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  framework::log::SetLevel(framework::log::Level::Warn);
  auto b = testsupport::Mqtt();
  messaging::mqtt::ManagerOptions o;
  o.password = b.password;
  o.port = b.port;
  messaging::mqtt::Manager mgr(o);
  messaging::mqtt::Config cfg;
  cfg.Broker = b.host;
  cfg.SubscribeTopics = {std::make_shared<messaging::mqtt::SubscribeTopic>("/bench" + kTag + "/res/#")};
  mgr.RegisterSubscribeHandler("bench" + kTag, 1, nullptr, cfg);
  for (int i = 0; i < 500 && !mgr.IsSubscribed("bench" + kTag + "_0"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!mgr.IsSubscribed("bench" + kTag + "_0")) {
    std::fprintf(stderr, "mqtt_sync_request: no connection to the broker\n");
    return 1;
  }
  Echo echo;

  // Round trips on the shared broker take tens of milliseconds (Nagle on
  // its side), so a few hundred per side are enough for a stable median.
  const int kTrips = std::getenv("BENCH_QUICK") ? 20 : 300;
  (void)OurRoundTrips(mgr, 20);  // warm-up
  (void)BareRoundTrips(20);
  // Interleave halves so drift on a shared machine hits both sides alike.
  auto ours = OurRoundTrips(mgr, kTrips / 2);
  auto bare = BareRoundTrips(kTrips / 2);
  auto ours2 = OurRoundTrips(mgr, kTrips / 2);
  auto bare2 = BareRoundTrips(kTrips / 2);
  ours.insert(ours.end(), ours2.begin(), ours2.end());
  bare.insert(bare.end(), bare2.begin(), bare2.end());
  double p50_ours = Percentile(ours, 0.5), p50_bare = Percentile(bare, 0.5);
  std::printf("round trip p50: ours %.0f us, bare Paho %.0f us (p99 %.0f / %.0f us)\n", p50_ours, p50_bare,
              Percentile(ours, 0.99), Percentile(bare, 0.99));

  const int kMessages = 10000;
  double tp_bare = 0, tp_ours = 0;
  for (int round = 0; round < 5; ++round) {  // best of five, alternating
    double b = BareThroughput(kMessages);
    double o = OurThroughput(mgr, kMessages);
    std::fprintf(stderr, "  round %d: ours %.0f msg/s, bare %.0f msg/s\n", round, o, b);
    tp_bare = std::max(tp_bare, b);
    tp_ours = std::max(tp_ours, o);
  }
  std::printf("publish 10000 QoS 1: ours %.0f msg/s, bare Paho %.0f msg/s\n", tp_ours, tp_bare);
  // The managers log their stop at exit; keep the ratio the last line.
  framework::log::SetLevel(framework::log::Level::Error);
  std::printf("mqtt_sync_request/publish: ratio %.2f (goal 0.8)\n", tp_ours / tp_bare);
  std::printf("mqtt_sync_request: ratio %.2f (goal 1.5)\n", p50_ours / p50_bare);
  return 0;
}
