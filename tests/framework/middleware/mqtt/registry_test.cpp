/*
 * Exercises the client registry without a network, mostly against an in-memory broker that the
 * test can take down, make refuse a filter or leave a subscription unanswered. Connecting and
 * subscribing go on in the background after NewClient returns, so the tests poll for their results
 * and read the captured log for what happened on the way. The last two tests need no broker: one
 * calls the connection callbacks directly, the other feeds the library's trace hook.
 */
#include <MQTTAsync.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "fakes/mqtt/memory_broker.h"
#include "framework/middleware/background.h"
#include "framework/middleware/mqtt/mqtt.h"
#include "framework/middleware/mqtt/trace.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace framework::middleware::mqtt {
namespace {

using namespace std::chrono_literals;

using testsupport::Eventually;

class RegistryTest : public testing::Test {
 protected:
  // Builds dependencies that connect to the memory broker and retry within milliseconds, so
  // failing connections and subscriptions can be seen repeating in a short test. Tests that need
  // more, such as a refusing spawn, change the returned copy before handing it to the registry.
  RegistryDeps Deps() {
    RegistryDeps d;
    d.factory = broker_->Factory();
    d.subscribe_retry = 20ms;
    d.defaults = [] {
      Options o;
      o.Username = "web";
      o.Password = "secret";
      o.ConnectRetryInterval = 10ms;
      return o;
    };
    return d;
  }
  // Each test gets a fixture of its own and so a fresh broker. The factory is taken from it in
  // Deps, so a state set on the broker before NewClient applies to the first connection attempt.
  std::shared_ptr<fakes::MemoryBroker> broker_ = fakes::MemoryBroker::Create();
};

TEST_F(RegistryTest, ThirtyThirdClientIsRefused) {
  testsupport::LogCapture log;
  Registry reg(Deps());
  std::set<std::string> ids;
  // An ID is the client's name, an underscore and eight capitals or digits. Collecting the IDs in
  // a set shows that they differ from one another.
  const std::regex id_form("c[0-9]+_[A-Z0-9]{8}");
  for (int i = 0; i < kMaxClients; ++i) {
    auto c = reg.NewClient("c" + std::to_string(i), nullptr, nullptr, std::nullopt, std::nullopt, {});
    ASSERT_NE(c, nullptr) << i;
    EXPECT_TRUE(std::regex_match(c->ID(), id_form)) << c->ID();
    EXPECT_TRUE(c->ID().starts_with("c" + std::to_string(i) + "_"));
    ids.insert(c->ID());
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kMaxClients));
  // Names c0 to c31 fill the 32 slots, so c32 is the first one too many. The refusal returns null
  // and leaves the count as it was.
  EXPECT_EQ(reg.NewClient("c32", nullptr, nullptr, std::nullopt, std::nullopt, {}), nullptr);
  EXPECT_EQ(log.Count("[MIDDLEWARE-MQTT] create new client c32 failed, he client has reached the max 32"), 1);
  EXPECT_EQ(reg.Count(), kMaxClients);
  // Connections are made in the background, so their number is polled rather than read once.
  EXPECT_TRUE(Eventually([&] { return broker_->Connects() == kMaxClients; }));
}

TEST_F(RegistryTest, EmptyNameIsRefused) {
  testsupport::LogCapture log;
  Registry reg(Deps());
  EXPECT_EQ(reg.NewClient("", nullptr, nullptr, std::nullopt, std::nullopt, {}), nullptr);
  // The two spaces are where the empty name was put into the message.
  EXPECT_EQ(log.Count("create new client  failed, client name is empty"), 1);
  EXPECT_EQ(reg.Count(), 0);
}

TEST_F(RegistryTest, ClientWithoutExtrasWarnsAndStillConnectsAndSubscribes) {
  testsupport::LogCapture log;
  Registry reg(Deps());
  auto c = reg.NewClient("bare", nullptr, nullptr, std::nullopt, std::nullopt, {Topic{"/iot/+/cmd"}});
  ASSERT_NE(c, nullptr);
  for (const char* line : {"client bare message process handler is empty", "client bare will message is empty",
                           "client bare hello message is empty"}) {
    // A missing handler, will or hello is a warning and not a refusal; each is reported once.
    EXPECT_EQ(log.Count({"[MIDDLEWARE-MQTT]", line}), 1) << line;
  }
  ASSERT_TRUE(Eventually([&] { return c->Connected() && broker_->Subscribes("/iot/+/cmd") == 1; }));
  // A message without a handler is only noted.
  broker_->Deliver("/iot/7/cmd", "{}");
  // The line is expected as soon as Deliver returns, so the delivery has to run on the calling
  // thread.
  EXPECT_EQ(log.Count("client bare message handler is nil"), 1);
  // Without a hello message, connecting publishes nothing.
  EXPECT_TRUE(broker_->Published().empty());
}

TEST_F(RegistryTest, HelloWillOptionsAndMessagesReachTheirPlaces) {
  testsupport::LogCapture log;
  Registry reg(Deps());
  std::vector<Message> got;
  std::mutex mu;
  auto handler = [&](const Message& m, void*) {
    std::lock_guard lock(mu);
    got.push_back(m);
    // One topic returns a non-zero code, to bring out the log line for a handler that reports
    // failure.
    return m.Topic == "/iot/9/cmd" ? 3 : 0;
  };
  auto set = [](Options o) {
    o.Brokers = {"tcp://10.0.0.9:1883", "tcp://10.0.0.10:1883"};
    return o;
  };
  auto c = reg.NewClient("svc", handler, set, Message{"/app/will/svc", "gone", true},
                         Message{"/app/hello/svc", "hi", true}, {Topic{"/iot/+/cmd"}, Topic{"/app/#"}});
  ASSERT_NE(c, nullptr);
  // Broker lists both addresses joined by a semicolon and a space, while the connection options
  // checked below carry the first one as their server.
  EXPECT_EQ(c->Broker(), "tcp://10.0.0.9:1883; tcp://10.0.0.10:1883");
  // The hello is published only over an established connection, so once it is seen the connect
  // options have been recorded and can be read without more waiting.
  ASSERT_TRUE(broker_->WaitPublished(1, 3000ms));
  auto pub = broker_->Published();
  EXPECT_EQ(pub[0].Topic, "/app/hello/svc");
  EXPECT_EQ(pub[0].Body, "hi");
  EXPECT_TRUE(pub[0].Retained);
  auto opts = broker_->Options();
  ASSERT_EQ(opts.size(), 1u);
  EXPECT_EQ(opts[0].server_uri, "tcp://10.0.0.9:1883");
  EXPECT_EQ(opts[0].client_id, c->ID());
  EXPECT_EQ(opts[0].user_name, "web");
  // Neither Deps nor the option callback sets these two durations, so they show the defaults of
  // Options arriving at the connection.
  EXPECT_EQ(opts[0].keep_alive, 60s);
  EXPECT_EQ(opts[0].max_retry, 60s);
  ASSERT_TRUE(opts[0].will.has_value());
  EXPECT_EQ(opts[0].will->Topic, "/app/will/svc");
  EXPECT_TRUE(opts[0].will->Retained);
  // Messages are delivered only after both filters are in place; before that they might not be
  // routed to the handler.
  ASSERT_TRUE(Eventually([&] { return c->Subscribed() && broker_->Subscribes("/app/#") == 1; }));

  broker_->Deliver("/iot/4/cmd", "{\"a\":1}");
  broker_->Deliver("/iot/9/cmd", "{\"password\":\"hunter2\"}");
  broker_->Deliver("/app/state", "kept", true);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(got.size(), 3u);
    // The entries are checked by position: the deliveries above are made one after another, so got
    // keeps their order.
    EXPECT_EQ(got[0].Topic, "/iot/4/cmd");
    EXPECT_EQ(got[0].Body, "{\"a\":1}");
    EXPECT_FALSE(got[0].Retained);
    // The retained flag reaches the handler.
    EXPECT_EQ(got[2].Topic, "/app/state");
    EXPECT_TRUE(got[2].Retained);
  }
  EXPECT_EQ(log.Count({"[MIDDLEWARE-MQTT] client svc process return code 3, topic:/iot/9/cmd, body:"}), 1);
  // The body is part of the logged line, but the password value inside it must not appear anywhere
  // in the log.
  EXPECT_EQ(log.All().find("hunter2"), std::string::npos);
}

TEST_F(RegistryTest, FailedSubscriptionIsRetriedAndReconnectionResubscribes) {
  testsupport::LogCapture log;
  Registry reg(Deps());
  // The refusal is set before the client exists, so that the very first subscription already
  // fails.
  broker_->FailSubscribe("/iot/+/cmd", true);
  auto c = reg.NewClient("svc", [](const Message&, void*) { return 0; }, nullptr, std::nullopt,
                         Message{"/app/hello/svc", "hi", false}, {Topic{"/iot/+/cmd"}});
  ASSERT_NE(c, nullptr);
  // Two failures are needed, since a single one would not show that the subscription was tried
  // again.
  ASSERT_TRUE(
      Eventually([&] { return log.Count("client svc subscribe topic /iot/+/cmd failed, subscription refused") >= 2; }));
  EXPECT_FALSE(c->Subscribed());
  broker_->FailSubscribe("/iot/+/cmd", false);
  ASSERT_TRUE(Eventually([&] { return c->Subscribed(); }));
  // The number of attempts so far depends on timing, so the count after the reconnection is
  // compared with this one and not with a fixed number.
  const int subs = broker_->Subscribes("/iot/+/cmd");

  broker_->SetUp(false);
  // Read at once, without polling: by the time SetUp returns, the client must have dropped both
  // states and logged the loss.
  EXPECT_FALSE(c->Connected());
  EXPECT_FALSE(c->Subscribed());
  EXPECT_EQ(log.Count("[MIDDLEWARE-MQTT] client svc is disconnect"), 1);
  EXPECT_EQ(log.Count("[MIDDLEWARE-MQTT] handler broker lost have error: broker down"), 1);
  // The reconnection must produce a new subscription. Merely becoming connected again, or keeping
  // the earlier grant, would not satisfy the count.
  broker_->SetUp(true);
  ASSERT_TRUE(Eventually([&] { return c->Subscribed() && broker_->Subscribes("/iot/+/cmd") > subs; }));
  EXPECT_TRUE(broker_->WaitPublished(2, 3000ms));  // a hello after each connection
  EXPECT_EQ(log.Count("[MIDDLEWARE-MQTT] client svc is connected"), 2);
}

// Subscribed means the broker granted every filter: a message delivered the
// moment the client says so reaches its handler.
TEST_F(RegistryTest, SubscribedOnlyOnceEveryFilterIsGranted) {
  Registry reg(Deps());
  // A held filter is neither granted nor refused, which leaves the client with one of its two
  // filters.
  broker_->HoldSubscribe("/app/#", true);
  std::atomic<int> handled{0};
  auto c = reg.NewClient("svc",
                         [&handled](const Message&, void*) {
                           ++handled;
                           return 0;
                         },
                         nullptr, std::nullopt, std::nullopt, {Topic{"/iot/+/cmd"}, Topic{"/app/#"}});
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(Eventually([&] { return c->Connected() && broker_->Subscribes("/iot/+/cmd") == 1; }));
  // Gives a client that counts too early the time to do so: 50 ms is more than two of the 20 ms
  // retry periods.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(c->Subscribed());
  broker_->HoldSubscribe("/app/#", false);
  ASSERT_TRUE(Eventually([&] { return c->Subscribed(); }));
  // Sent on the filter that was granted last, right after Subscribed turned true, when a premature
  // answer would lose the message.
  broker_->Deliver("/app/state", "now");
  EXPECT_TRUE(Eventually([&] { return handled == 1; }));
}

TEST_F(RegistryTest, FirstConnectionIsRetriedUntilTheBrokerAnswers) {
  testsupport::LogCapture log;
  broker_->SetUp(false);
  Registry reg(Deps());
  // NewClient returns a client although the broker is down; the connection is attempted in the
  // background.
  auto c = reg.NewClient("late", nullptr, nullptr, std::nullopt, std::nullopt, {Topic{"/x"}});
  ASSERT_TRUE(Eventually([&] { return log.Count("will be connection attempt") >= 3; }));
  // No option callback is given, so the address in this line is the default one.
  EXPECT_GE(log.Count("[MIDDLEWARE-MQTT] client late connect broker tcp://127.0.0.1:8883 failed, connection refused"),
            1);
  broker_->SetUp(true);
  ASSERT_TRUE(Eventually([&] { return c->Connected() && c->Subscribed(); }));
}

TEST_F(RegistryTest, ClientWhoseConnectThreadCannotStartIsNeverSeen) {
  testsupport::LogCapture log;
  // A subscription that keeps failing keeps the retry loop walking the slots.
  broker_->FailSubscribe("/x", true);
  // Switches the spawn function below between the real thread start and a refusal while the
  // registry is in use, hence the atomic.
  std::atomic<bool> refuse{false};
  RegistryDeps deps = Deps();
  deps.spawn = [&refuse](std::function<void()> work) -> errors::Status {
    if (refuse) {
      // The system takes its time to refuse: the retry loop comes by meanwhile.
      std::this_thread::sleep_for(100ms);
      return errors::Fail("Resource temporarily unavailable");
    }
    return framework::middleware::StartDetached(std::move(work));
  };
  Registry reg(std::move(deps));
  auto first = reg.NewClient("first", nullptr, nullptr, std::nullopt, std::nullopt, {Topic{"/x"}});
  ASSERT_NE(first, nullptr);
  // Two failures show that the retry loop is running before thread starts are refused.
  ASSERT_TRUE(Eventually([&] { return log.Count("client first subscribe topic /x failed") >= 2; }));
  refuse = true;
  // Repeated, so that a slot kept by a failed attempt would show: after three refusals the count
  // must still be 1.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reg.NewClient("second", nullptr, nullptr, std::nullopt, std::nullopt, {}), nullptr);
  }
  refuse = false;
  EXPECT_EQ(log.Count("[MIDDLEWARE-MQTT] create new client second failed, cannot start the connection thread"), 3);
  EXPECT_EQ(reg.Count(), 1);
  // The retry loop lives on, and a later client takes the free slot.
  const int failures = log.Count("client first subscribe topic /x failed");
  ASSERT_TRUE(Eventually([&] { return log.Count("client first subscribe topic /x failed") > failures; }));
  auto third = reg.NewClient("third", nullptr, nullptr, std::nullopt, std::nullopt, {Topic{"/y"}});
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(reg.Count(), 2);
  // The lookup must return the very same client, so the slot and the ID agree after the failed
  // attempts.
  EXPECT_EQ(reg.Find(third->ID()), third);
  EXPECT_TRUE(Eventually([&] { return third->Subscribed(); }));
}

// A connection that is always up and hands the test its callbacks, so any
// topic can be delivered, subscribed or not.
class OpenConnection : public framework::broker::Connection {
 public:
  explicit OpenConnection(std::string id) : id_(std::move(id)) {}
  const std::string& ClientId() const override { return id_; }
  errors::Status Connect() override { return {}; }
  errors::Status Subscribe(const std::string&, int) override { return {}; }
  errors::Status PublishAndWait(const framework::broker::Message&, int) override { return {}; }
  errors::Status Publish(const framework::broker::Message&, int) override { return {}; }
  bool IsConnected() const override { return true; }
  void Close() override {}

 private:
  std::string id_;
};

TEST(Registry, MessageOutsideTheSubscriptionsIsReportedMasked) {
  testsupport::LogCapture log;
  std::mutex mu;
  framework::broker::ConnectionCallbacks cb;
  RegistryDeps deps;
  // Keeps the callbacks the registry passes in. The call may come from the registry's connection
  // thread, so cb is written and read under mu.
  deps.factory = [&](const framework::broker::ConnectOptions& o, framework::broker::ConnectionCallbacks c) {
    std::lock_guard lock(mu);
    cb = std::move(c);
    return std::make_unique<OpenConnection>(o.client_id);
  };
  Registry reg(std::move(deps));
  int handled = 0;
  // The comma expression counts the message and returns 0, the code that is not reported as a
  // failure.
  auto c = reg.NewClient("svc", [&](const Message&, void*) { return ++handled, 0; }, nullptr, std::nullopt,
                         std::nullopt, {Topic{"/iot/+/cmd"}});
  ASSERT_NE(c, nullptr);
  // The client is created before its connection, so the test waits until the factory has stored a
  // message callback.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return static_cast<bool>(cb.on_message);
  }));
  // The callbacks are copied under the lock and called after it is released, so no handler runs
  // while mu is held.
  framework::broker::ConnectionCallbacks got;
  {
    std::lock_guard lock(mu);
    got = cb;
  }
  // The plus sign stands for exactly one level, so /iot/+/cmd matches /iot/1/cmd but not
  // /iot/1/cmd/extra. The first message must skip the handler and be logged with its token masked;
  // the second is handled, which makes the count 1.
  got.on_message("/iot/1/cmd/extra", "{\"token\":\"tok-123\"}", 0, false);
  got.on_message("/iot/1/cmd", "{}", 1, false);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(log.Count({"[MIDDLEWARE-MQTT] receive unknown message, topic:/iot/1/cmd/extra, message:", "qos:0"}), 1);
  EXPECT_EQ(log.All().find("tok-123"), std::string::npos);
}

TEST(Registry, LibraryTraceLinesCarryTheTagAndTheirValuesAsAList) {
  testsupport::LogCapture log;
  // Four calls give two lines: an error becomes a warning and a severe one an error, while the
  // protocol trace and the null text are dropped.
  LibraryTrace(MQTTASYNC_TRACE_ERROR, "socket error 111");
  LibraryTrace(MQTTASYNC_TRACE_SEVERE, "out of memory");
  LibraryTrace(MQTTASYNC_TRACE_PROTOCOL, "CONNECT sent");
  LibraryTrace(MQTTASYNC_TRACE_ERROR, nullptr);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("level=warning"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("[MIDDLEWARE-MQTT] [socket error 111]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("level=error"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("[MIDDLEWARE-MQTT] [out of memory]"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace framework::middleware::mqtt
