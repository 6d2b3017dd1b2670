/*
 * Drives the connection manager against an in-memory broker, with no network involved. The fixture
 * hands the manager a factory that makes the broker's own connections, registers a client and
 * records what reaches its handler. Tests then switch the broker up and down, hold or fail
 * subscriptions and inject messages, and compare the published list, the topic states and the log
 * with what the rules demand. After Start each new connection publishes one hello, so the counts
 * given to WaitPublished include one per connection. The pool of request ids is also tested by
 * itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fakes/mqtt/memory_broker.h"
#include "messaging/mqtt/mqtt.h"
#include "messaging/mqtt/sequence.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using namespace messaging;
using Clock = std::chrono::steady_clock;

// Records handler calls under a lock, since messages may be handled on other threads than the
// test's. The handler keeps a pointer to this object, so the object has to outlive the manager
// that calls it.
struct Received {
  std::mutex mu;
  std::vector<std::pair<topic::Value, std::string>> items;
  mqtt::MqMsgHandler Handler() {
    return [this](const topic::Value& v, const std::string& body) {
      std::lock_guard lock(mu);
      items.emplace_back(v, body);
      return 0;
    };
  }
  std::size_t Size() {
    std::lock_guard lock(mu);
    return items.size();
  }
};

using testsupport::Eventually;

class ManagerTest : public ::testing::Test {
 protected:
  // A manager on a fresh in-memory broker, nothing registered yet.
  void NewManager(bool broker_up = true, mqtt::ManagerOptions o = {}) {
    broker_ = fakes::MemoryBroker::Create(broker_up);
    // The options are taken by value, and factory and password are set here whatever the caller
    // passed in.
    o.factory = broker_->Factory();
    o.password = "pw";
    mgr_ = std::make_unique<mqtt::Manager>(o);
  }
  void Start(bool broker_up = true, mqtt::ManagerOptions o = {}) {
    // A short period keeps the reconnect tests quick. It replaces any value the caller set, so a
    // test that needs another one has to use NewManager.
    o.retry_period = 100ms;
    NewManager(broker_up, o);
    cfg_.Broker = "broker.local";
    cfg_.SubscribeTopics = {std::make_shared<mqtt::SubscribeTopic>("/record/input/#"),
                            std::make_shared<mqtt::SubscribeTopic>("/record/res/#")};
    cfg_.Hello = {{"/app/morvale/state/AppStateReport", "hello", true}};
    // An MQTT connection carries at most one will. Of the two given, the last one, "offline", is
    // the one expected in the connect options.
    cfg_.Wills = {{"/first/will", "w1", false}, {"/app/morvale/state/AppStateReport", "offline", true}};
    auto t0 = Clock::now();
    ASSERT_EQ(mgr_->RegisterSubscribeHandler("rec", 1, got_.Handler(), cfg_), 0);
    register_took_ = Clock::now() - t0;
    // With the broker down the subscription cannot come, so waiting for it would only run into the
    // limit.
    if (broker_up) {
      ASSERT_TRUE(Eventually([&] { return mgr_->IsSubscribed("rec_0"); }));
    }
  }
  void TearDown() override {
    // Some tests install a callback that refers to their local variables, which are gone by now.
    // It is removed before the manager, which could still publish while closing. The manager goes
    // next, before got_ is destroyed.
    if (broker_) broker_->OnPublish(nullptr);
    mgr_.reset();
  }

  std::shared_ptr<fakes::MemoryBroker> broker_;
  std::unique_ptr<mqtt::Manager> mgr_;
  mqtt::Config cfg_;
  Received got_;
  Clock::duration register_took_{};
};

TEST_F(ManagerTest, ConnectsWithTheFixedOptions) {
  Start();
  auto opts = broker_->Options();
  ASSERT_EQ(opts.size(), 1u);
  EXPECT_EQ(opts[0].server_uri, "tcp://broker.local:8883");
  EXPECT_EQ(opts[0].client_id, "rec_0");
  EXPECT_EQ(opts[0].user_name, "web");
  EXPECT_EQ(opts[0].password, "pw");
  EXPECT_EQ(opts[0].keep_alive, 30s);
  EXPECT_EQ(opts[0].connect_timeout, 30s);
  EXPECT_EQ(opts[0].min_retry, 1s);
  EXPECT_EQ(opts[0].max_retry, 600s);
  ASSERT_TRUE(opts[0].will.has_value());
  EXPECT_EQ(opts[0].will->Body, "offline");
  EXPECT_TRUE(opts[0].will->Retained);
  // The topics are shared pointers, so the test reads the very state objects that the manager
  // updates.
  for (auto& t : cfg_.SubscribeTopics) EXPECT_EQ(t->state.load(), mqtt::kStateUp);
  ASSERT_TRUE(broker_->WaitPublished(1, 2s));
  EXPECT_EQ(broker_->Published()[0].Body, "hello");

  // A second registration under the same id is logged and ignored.
  testsupport::LogCapture logs;
  // The null handler would replace the first one if the registration were not ignored. The
  // broker's count of connection objects stays at one.
  EXPECT_EQ(mgr_->RegisterSubscribeHandler("rec", 1, nullptr, cfg_), 0);
  EXPECT_EQ(broker_->Options().size(), 1u);
  EXPECT_EQ(logs.Count("的v3客户端已创建"), 1);
}

TEST_F(ManagerTest, EmptyHostMeansTheLocalHost) {
  NewManager();
  testsupport::LogCapture logs;
  mqtt::Config cfg;  // Broker empty
  // The broker is taken down so that each connect fails and its address reaches the log.
  broker_->SetUp(false);
  ASSERT_EQ(mgr_->RegisterSubscribeHandler("e", 2, nullptr, cfg), 0);
  auto opts = broker_->Options();
  // A count of 2 makes two clients, "e_0" and "e_1", each with one connection object and one
  // failed attempt so far; hence also the two log lines further down.
  ASSERT_EQ(opts.size(), 2u);
  EXPECT_EQ(opts[0].server_uri, "tcp://localhost:8883");
  EXPECT_EQ(opts[1].client_id, "e_1");
  EXPECT_FALSE(opts[1].will.has_value());
  // The log names the address as configured.
  EXPECT_EQ(logs.Count("地址:tcp://:8883, error:connection refused"), 2) << logs.All();
}

TEST_F(ManagerTest, StartsWithTheBrokerDownAndConnectsLater) {
  Start(false);
  EXPECT_LT(register_took_, 500ms);
  EXPECT_FALSE(mgr_->IsConnected("rec_0"));
  // Success without a connection: the message waits in the queue until the publisher has a link.
  EXPECT_EQ(mgr_->PublishMessage({"/q/1", "queued while down", false}), 0);
  broker_->SetUp(true);
  ASSERT_TRUE(Eventually([&] { return mgr_->IsSubscribed("rec_0"); }));
  // Two messages are expected, one hello and the queued one.
  ASSERT_TRUE(broker_->WaitPublished(2, 2s));
  auto p = broker_->Published();
  EXPECT_EQ(p[0].Body, "hello");  // hellos go out before the queue drains
  EXPECT_EQ(p[1].Body, "queued while down");
  // Every failed attempt made a new connection object.
  EXPECT_GE(broker_->Options().size(), 2u);
}

TEST_F(ManagerTest, KeepsAConnectionTheClientMadeByItself) {
  Start(false);
  // From here a connection object whose connect failed keeps trying by itself, so the manager's
  // retry and the object's own compete for the same client.
  broker_->RetryFailedConnects(true);
  const auto objects = broker_->Options().size();
  broker_->SetUp(true);  // the failed client object connects by itself
  ASSERT_TRUE(Eventually([&] { return mgr_->IsSubscribed("rec_0"); }));
  std::this_thread::sleep_for(300ms);             // three retry periods
  EXPECT_EQ(broker_->Options().size(), objects);  // no new object replaced it
  // One connect in total shows that the manager adopted the connection and did not open a second
  // beside it.
  EXPECT_EQ(broker_->Connects(), 1);
  EXPECT_TRUE(mgr_->IsConnected("rec_0"));
}

TEST_F(ManagerTest, ReconnectResubscribesAndSaysHelloAgain) {
  Start();
  ASSERT_TRUE(broker_->WaitPublished(1, 2s));
  broker_->SetUp(false);
  ASSERT_TRUE(Eventually([&] { return !mgr_->IsConnected("rec_0"); }));
  // The topics have to fall back to down, or the manager would take them as subscribed and skip
  // them on the next connection.
  ASSERT_TRUE(Eventually([&] { return cfg_.SubscribeTopics[0]->state.load() == mqtt::kStateDown; }));
  EXPECT_EQ(mgr_->PublishMessage({"/q/1", "during outage", false}), 0);
  broker_->SetUp(true);
  ASSERT_TRUE(Eventually([&] { return mgr_->IsSubscribed("rec_0"); }));
  // Three messages: the first hello, the second hello and the one queued during the outage.
  ASSERT_TRUE(broker_->WaitPublished(3, 2s));
  auto p = broker_->Published();
  EXPECT_EQ(p[1].Body, "hello");
  EXPECT_EQ(p[2].Body, "during outage");
  // One subscribe for each of the two connections.
  EXPECT_EQ(broker_->Subscribes("/record/input/#"), 2);
}

TEST_F(ManagerTest, FailedSubscriptionIsRetried) {
  mqtt::ManagerOptions o;
  o.retry_period = 100ms;
  NewManager(true, o);
  // The broker refuses just this filter, so the first topic comes up while the second stays down.
  broker_->FailSubscribe("/record/res/#", true);
  mqtt::Config cfg;
  cfg.SubscribeTopics = {std::make_shared<mqtt::SubscribeTopic>("/record/input/#"),
                         std::make_shared<mqtt::SubscribeTopic>("/record/res/#")};
  testsupport::LogCapture logs;
  ASSERT_EQ(mgr_->RegisterSubscribeHandler("s", 1, nullptr, cfg), 0);
  ASSERT_TRUE(Eventually([&] { return logs.Count({"level=error", "关注主题失败, topic(/record/res/#)"}) > 0; }));
  // The client is connected and one topic is up, yet one missing topic is enough to make this
  // false.
  EXPECT_FALSE(mgr_->IsSubscribed("s_0"));
  EXPECT_EQ(cfg.SubscribeTopics[0]->state.load(), mqtt::kStateUp);
  broker_->FailSubscribe("/record/res/#", false);
  ASSERT_TRUE(Eventually([&] { return mgr_->IsSubscribed("s_0"); }));
  EXPECT_EQ(cfg.SubscribeTopics[1]->state.load(), mqtt::kStateUp);
  // Only the failed topic was subscribed again.
  EXPECT_EQ(broker_->Subscribes("/record/input/#"), 1);
}

// Subscribed means the broker granted every filter: a message published the
// moment the client says so reaches its handler.
TEST_F(ManagerTest, SubscribedOnlyOnceEveryFilterIsGranted) {
  NewManager();
  // The grant for this filter is withheld, which is different from refusing it: the request stays
  // open.
  broker_->HoldSubscribe("/record/input/#", true);
  mqtt::Config cfg;
  cfg.SubscribeTopics = {std::make_shared<mqtt::SubscribeTopic>("/record/res/#"),
                         std::make_shared<mqtt::SubscribeTopic>("/record/input/#")};
  ASSERT_EQ(mgr_->RegisterSubscribeHandler("h", 1, got_.Handler(), cfg), 0);
  EXPECT_TRUE(Eventually([&] { return mgr_->IsConnected("h_0") && broker_->Subscribes("/record/res/#") == 1; }));
  // Gives a client that wrongly reports itself subscribed before the grant the time to do so.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(mgr_->IsSubscribed("h_0"));
  broker_->HoldSubscribe("/record/input/#", false);
  ASSERT_TRUE(Eventually([&] { return mgr_->IsSubscribed("h_0"); }));
  broker_->Deliver("/record/input/2", R"({"primative":"Now"})");
  EXPECT_TRUE(Eventually([&] { return got_.Size() == 1; }));
}

TEST_F(ManagerTest, DispatchRules) {
  Start();
  struct Case {
    std::string topic, body;
    bool reaches;
    std::string primitive;
  };
  // The primitive comes from the topic's last part if there is one, otherwise from the body. So
  // "not json" on /record/input/5 is dropped, while on /record/input/5/GetRecordReq it reaches the
  // handler unparsed. A missing or non-string "primative" still gets through with an empty
  // primitive, but a body that is no JSON object does not. A topic without an id is dropped.
  const Case cases[] = {
      {"/record/input/5", R"({"primative":"RecordDeviceReport","x":1})", true, "RecordDeviceReport"},
      {"/record/input/5", R"({"x":1})", true, ""},
      {"/record/input/5", R"({"primative":7})", true, ""},
      {"/record/input/5", "not json", false, ""},
      {"/record/input/5", "[1,2]", false, ""},
      {"/record/input/5/GetRecordReq", "not json", true, "GetRecordReq"},
      {"/record/input", "{}", false, ""},
      {"/record/res/7/", R"({"ret":0})", false, ""},  // a response nobody waits for
  };
  for (const auto& c : cases) {
    testsupport::LogCapture logs;
    std::size_t before = got_.Size();
    broker_->Deliver(c.topic, c.body);
    // The count is compared right after Deliver without waiting, so this relies on the handler
    // having run before Deliver returns.
    ASSERT_EQ(got_.Size(), before + (c.reaches ? 1 : 0)) << c.topic << " " << c.body;
    if (c.reaches) {
      std::lock_guard lock(got_.mu);
      EXPECT_EQ(got_.items.back().first.Primitive, c.primitive) << c.body;
      EXPECT_EQ(got_.items.back().second, c.body);
    }
    if (c.body == "not json" && !c.reaches) {
      EXPECT_EQ(logs.Count("[PROTOCOL_V3] json消息反序列化失败"), 1) << logs.All();
    }
    if (c.topic == "/record/res/7/") {
      EXPECT_EQ(logs.Count("can not find seq msg chan"), 1);
    }
  }
}

TEST_F(ManagerTest, SyncRequestIsAnsweredByItsID) {
  Start();
  // The answer is delivered from inside the publish, possibly before the caller has begun to wait.
  // It is found only if the id is registered before the request goes out.
  broker_->OnPublish([&](const mqtt::Message& m) {
    auto v = topic::GetTopicValue(m.Topic);
    if (v && v->AppName == "sso") {
      broker_->Deliver("/record/res/999/", "{}");  // someone else's id: not ours
      broker_->Deliver("/record/res/" + v->ID + "/LoginRsp", "answer:" + m.Body);
    }
  });
  topic::Value v;
  v.AppName = "sso";
  v.Direction = "input";
  v.Primitive = "LoginReq";
  auto r = mgr_->SendSyncRequestMessage(&v, "q1");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // The call writes the id it took into the caller's value, which is how the test knows where the
  // answer belongs.
  EXPECT_EQ(v.ID, "1");
  EXPECT_EQ(r->Primitive, "LoginRsp");
  EXPECT_EQ(r->Msg, "answer:q1");
  auto r2 = mgr_->SendSyncRequestMessage(&v, "q2");
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(v.ID, "2");  // first in, first out: "1" went to the tail
  EXPECT_EQ(broker_->Published().back().Topic, "/sso/input/2/LoginReq");
  EXPECT_EQ(got_.Size(), 0u);  // responses never reach the handler
  // Both ids are back in the pool; a leak of one per call would show here as 510.
  EXPECT_EQ(mgr_->FreeSequenceIDs(), 512u);
  // A null request is answered with an error.
  EXPECT_FALSE(mgr_->SendSyncRequestMessage(nullptr, "x").has_value());
}

TEST_F(ManagerTest, RequestsTimeOutAndLateAnswersAreDropped) {
  Start();
  topic::Value v;
  v.AppName = "sso";
  v.Direction = "input";
  v.Primitive = "LoginReq";
  testsupport::LogCapture logs;
  auto t0 = Clock::now();
  auto r = mgr_->SendSyncRequestMessage(&v, R"({"user":"u","pwd":"hunter2"})");
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "wait response payload time out");
  // No time-out was set in the value, so the manager's default of three seconds applies.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 3500ms);
  EXPECT_EQ(logs.Count({"level=warning", "get Msg :1 "}), 1);
  EXPECT_EQ(logs.All().find("hunter2"), std::string::npos);

  // The answer comes too late: logged and dropped, not handed to the handler.
  broker_->Deliver("/record/res/" + v.ID + "/", R"({"token":"late"})");
  // The id went back to the pool when the call gave up, so the answer finds no request under it,
  // though v.ID still holds the number.
  EXPECT_EQ(logs.Count("can not find seq msg chan"), 1);
  EXPECT_EQ(got_.Size(), 0u);

  // The value's own time-out wins over the default.
  v.Timeout = 1;
  t0 = Clock::now();
  EXPECT_FALSE(mgr_->SendSyncRequestMessage(&v, "x").has_value());
  took = Clock::now() - t0;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 1500ms);
}

TEST_F(ManagerTest, AbandonedRequestsAreNotPublishedLater) {
  mqtt::ManagerOptions o;
  // The request gives up after 100 ms, well before the broker comes up, and leaves its message in
  // the queue.
  o.request_timeout = 100ms;
  Start(false, o);
  topic::Value v;
  v.AppName = "sso";
  v.Direction = "input";
  v.Primitive = "LoginReq";
  EXPECT_FALSE(mgr_->SendSyncRequestMessage(&v, R"({"pwd":"p"})").has_value());
  EXPECT_EQ(mgr_->PublishMessage({"/plain/1", "kept", false}), 0);
  broker_->SetUp(true);
  ASSERT_TRUE(broker_->WaitPublished(2, 2s));
  // Two messages have arrived by now; the pause lets an abandoned third one appear before the
  // exact count is checked.
  std::this_thread::sleep_for(50ms);
  auto p = broker_->Published();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].Body, "hello");
  EXPECT_EQ(p[1].Body, "kept");
}

TEST_F(ManagerTest, RefusedAsNotConnectedWhileMarkedUpTheMessageWaitsAtTheHead) {
  Start();
  ASSERT_TRUE(broker_->WaitPublished(1, 2s));  // the hello
  // The link is gone but the manager is not told, so it goes on believing it is connected and
  // offers the message.
  broker_->DropSilently();
  ASSERT_EQ(mgr_->PublishMessage({"/o", "first", false}), 0);
  ASSERT_EQ(mgr_->PublishMessage({"/o", "second", false}), 0);
  std::this_thread::sleep_for(300ms);
  // The publisher waits on the link instead of offering the message again
  // and again (a spinning one makes thousands of attempts in that time).
  EXPECT_GE(broker_->Refused(), 1);
  // A bound and not an exact number, because the count of attempts in 300 ms depends on timing.
  EXPECT_LE(broker_->Refused(), 20);
  EXPECT_TRUE(mgr_->IsConnected("rec_0"));
  broker_->SetUp(true);  // the link comes back
  // Four messages: a hello for each of the two connections, then "first" and "second".
  ASSERT_TRUE(broker_->WaitPublished(4, 2s));
  auto p = broker_->Published();
  std::vector<std::string> bodies;
  for (const auto& m : p)
    if (m.Topic == "/o") bodies.push_back(m.Body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second"}));
}

TEST_F(ManagerTest, SequencePoolRunsOutAtOnce) {
  Start();
  std::vector<std::string> ids;
  std::mutex ids_mu;
  broker_->OnPublish([&](const mqtt::Message& m) {
    std::lock_guard lock(ids_mu);
    ids.push_back(m.Topic);
  });
  std::vector<std::future<bool>> waiting;
  for (int i = 0; i < 512; ++i) {
    // Each thread has its own value, since the call writes the id into it. The ten-second limit
    // keeps the early requests waiting until all 512 have an id.
    waiting.push_back(std::async(std::launch::async, [&] {
      topic::Value v;
      v.AppName = "sso";
      v.Direction = "input";
      v.Timeout = 10;
      return mgr_->SendSyncRequestMessage(&v, "x").has_value();
    }));
  }
  ASSERT_TRUE(Eventually([&] { return mgr_->FreeSequenceIDs() == 0; }, 5s));
  testsupport::LogCapture logs;
  topic::Value v;
  auto t0 = Clock::now();
  auto r = mgr_->SendSyncRequestMessage(&v, "513th");
  // An empty pool is reported at once; waiting for an id to come free would take up to ten seconds
  // here.
  EXPECT_LT(Clock::now() - t0, 100ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "seq id has empty");
  EXPECT_EQ(logs.Count("too many requests, request queue len:512 has full"), 1);
  EXPECT_EQ(logs.Count("SendSyncRequestMessage failed, get seq ID fail :seq id has empty"), 1);
  ASSERT_TRUE(broker_->WaitPublished(513, 5s));  // hello + 512 requests
  // Which thread holds which id does not matter: the numbers 1 to 512 cover all of them, and each
  // answer wakes one caller.
  for (int i = 1; i <= 512; ++i) broker_->Deliver("/record/res/" + std::to_string(i) + "/", "{}");
  for (auto& f : waiting) EXPECT_TRUE(f.get());
  EXPECT_EQ(mgr_->FreeSequenceIDs(), 512u);
}

TEST(SequencePool, FullResponseQueueNeverBlocks) {
  // Two ids with room for ten answers each.
  mqtt::SequencePool pool(2, 10);
  auto a = pool.Take();
  ASSERT_TRUE(a.has_value());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pool.Hand(a->id, {"p", "m"}), mqtt::SequencePool::Handed::kDelivered);
  EXPECT_EQ(pool.Hand(a->id, {"p", "m"}), mqtt::SequencePool::Handed::kFull);
  // Id "2" exists but nobody has taken it, so an answer for it has no request to go to.
  EXPECT_EQ(pool.Hand("2", {"p", "m"}), mqtt::SequencePool::Handed::kNoRequest);
  // A freed id goes to the tail. The free list is then 2, 1, so the next two calls take them in
  // that order and the third finds none.
  pool.Free(a->id);
  EXPECT_EQ(pool.Take()->id, "2");
  EXPECT_EQ(pool.Take()->id, "1");
  EXPECT_FALSE(pool.Take().has_value());
}

TEST_F(ManagerTest, FullQueueDropsAfterAboutOneSecond) {
  Start(false);
  // The broker is down, so nothing leaves the queue and it fills to exactly its limit of 20480.
  for (int i = 0; i < 20480; ++i) ASSERT_EQ(mgr_->PublishMessage({"/q", "m", false}), 0);
  EXPECT_EQ(mgr_->QueueLength(), 20480u);
  testsupport::LogCapture logs;
  auto t0 = Clock::now();
  EXPECT_EQ(mgr_->PublishMessage({"/q", R"({"token":"abc"})", false}), -1);
  auto took = Clock::now() - t0;
  // The publisher waits 100 times 10 ms for room before it drops the message, which makes the
  // lower bound one second.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 2500ms);
  EXPECT_EQ(logs.Count({"level=error", "msg queue has full wait 10ms"}), 100);
  EXPECT_EQ(logs.Count({"level=error", "msg buf has full, drop msg:/q"}), 1);
  EXPECT_EQ(logs.All().find("abc"), std::string::npos);
  // The queue is still full, so -2 shows that an empty topic is told apart from a dropped message,
  // which gives -1.
  EXPECT_EQ(mgr_->PublishMessage({"", "x", false}), -2);
}

TEST_F(ManagerTest, ThousandMessagesInOrderAndNoneLostOnABusyClientOrADrop) {
  Start();
  ASSERT_TRUE(broker_->WaitPublished(1, 2s));
  broker_->BusyNext(5);  // the client's send buffer is full for a moment
  for (int i = 0; i < 500; ++i) ASSERT_EQ(mgr_->PublishMessage({"/o", std::to_string(i), false}), 0);
  // The hello and 500 numbered messages; the first half is through before the link is broken.
  ASSERT_TRUE(broker_->WaitPublished(501, 5s));
  // The link drops under the publisher's feet: the message it held stays
  // first in line for the next connection.
  broker_->DropOnNextPublish();
  for (int i = 500; i < 1000; ++i) ASSERT_EQ(mgr_->PublishMessage({"/o", std::to_string(i), false}), 0);
  // The loss must be noticed before the broker is switched back on, or the manager might not start
  // a new connection.
  ASSERT_TRUE(Eventually([&] { return !mgr_->IsConnected("rec_0"); }));
  broker_->SetUp(false);
  broker_->SetUp(true);
  // A thousand numbered messages and two hellos, one for each connection.
  ASSERT_TRUE(broker_->WaitPublished(1002, 5s));
  std::vector<std::string> bodies;
  for (auto& m : broker_->Published())
    if (m.Topic == "/o") bodies.push_back(m.Body);
  // Checked before the loop so that every index is in range; it also catches a message sent twice.
  ASSERT_EQ(bodies.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(bodies[i], std::to_string(i));
}

}  // namespace
