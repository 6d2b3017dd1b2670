// The connection manager, the single-sign-on calls and recorder control
// against a real Mosquitto with the test broker's password and ACL files.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "fakes/mqtt/device.h"
#include "fakes/mqtt/peer.h"
#include "fakes/mqtt/sso.h"
#include "messaging/api/api.h"
#include "messaging/mqtt/mqtt.h"
#include "messaging/protocol/protocol.h"
#include "messaging/protocol/sign/sign.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/private_broker.h"
#include "support/services.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace messaging;
using Clock = std::chrono::steady_clock;
using testsupport::Eventually;

// Builds a retained state report. The topic is never set here: PackMQTTMsg receives m besides
// returning the body, and the tests later find the message under
// /app/morvale/state/AppStateReport. Retained is set after packing, so a subscriber that arrives
// later still gets the last state.
mqtt::Message AppState(const char* state) {
  protocol::APPStateInfo info;
  info.State = state;
  info.Name = "record";
  mqtt::Message m;
  m.Body = info.PackMQTTMsg("", m).value();
  m.Retained = true;
  return m;
}

// Runs one manager against a private broker per test. The handler captures this and locks mu_, and
// mu_ and handled_ are declared after mgr_, so they would be destroyed first. TearDown therefore
// resets the manager while they still exist.
class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A derived fixture can clear this flag in its constructor, which GoogleTest runs before
    // SetUp.
    if (start_broker_) {
      ASSERT_TRUE(broker_.Start().has_value()) << broker_.LogText();
    }
  }
  void TearDown() override {
    // The default is a raw pointer to the object mgr_ owns, so it has to be withdrawn before that
    // object is destroyed.
    mqtt::SwapDefault(nullptr);
    mgr_.reset();
  }

  // Registers the server's client "record<n>_0" the way the MQTT service does.
  void StartServer(std::chrono::milliseconds retry = 200ms) {
    mqtt::ManagerOptions o;
    o.password = testsupport::Mqtt().password;
    o.retry_period = retry;
    mgr_ = std::make_unique<mqtt::Manager>(o);
    cfg_.Broker = "127.0.0.1";
    cfg_.SubscribeTopics = {std::make_shared<mqtt::SubscribeTopic>("/record/input/#"),
                            std::make_shared<mqtt::SubscribeTopic>("/record/res/#"),
                            std::make_shared<mqtt::SubscribeTopic>("/app/morvale/state/#")};
    cfg_.Hello = {AppState("online")};
    cfg_.Wills = {AppState("offline")};
    auto t0 = Clock::now();
    // The count of 1 gives a single client, whose id is the name plus an index from zero:
    // "record1_0". The tests ask for its state under that id.
    ASSERT_EQ(mgr_->RegisterSubscribeHandler(
                  "record1", 1,
                  [this](const topic::Value& v, const std::string& body) {
                    std::lock_guard lock(mu_);
                    // The key is the topic, a space and the primitive, for example
                    // "/record/input/8 Marker". Handled compares the whole string, so a test has
                    // to spell both parts exactly.
                    handled_.emplace_back(v.SrcString() + " " + v.Primitive, body);
                    return 0;
                  },
                  cfg_),
              0);
    // Only the registration is timed, so a test can show that it does not wait for a broker that
    // is down.
    register_took_ = Clock::now() - t0;
    mqtt::SwapDefault(mgr_.get());
  }
  // Waits for the subscriptions, not just the connection; a message sent between the two could
  // miss the handler.
  bool ServerUp() {
    return Eventually([&] { return mgr_->IsSubscribed("record1_0"); }, 10s);
  }
  // The check is an EXPECT because a fatal ASSERT returns without a value, which does not compile
  // in a function that returns a pointer. A failed connect is therefore recorded and the test goes
  // on with the peer.
  std::unique_ptr<fakes::MqttPeer> Peer(const std::string& user, const std::string& password) {
    auto p = std::make_unique<fakes::MqttPeer>(fakes::MqttPeer::Options{"127.0.0.1", 8883, user, password, ""});
    EXPECT_TRUE(p->Connect().has_value());
    return p;
  }
  // Listens with the device account, so what it sees is also limited by what the broker lets that
  // account read.
  std::unique_ptr<fakes::MqttPeer> Observer(const std::string& filter = "#") {
    auto m = testsupport::Mqtt();
    auto p = Peer(m.device_user, m.device_password);
    EXPECT_TRUE(p->Subscribe(filter).has_value());
    return p;
  }
  std::size_t Handled(std::string_view what) {
    std::lock_guard lock(mu_);
    return std::count_if(handled_.begin(), handled_.end(), [&](const auto& h) { return h.first == what; });
  }

  bool start_broker_ = true;
  testsupport::PrivateBroker broker_;
  std::unique_ptr<mqtt::Manager> mgr_;
  mqtt::Config cfg_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> handled_;
  Clock::duration register_took_{};
};

TEST_F(BrokerTest, ServerTrafficPassesTheAclAndForgedAnswersDoNot) {
  auto observer = Observer();
  StartServer();
  ASSERT_TRUE(ServerUp());
  ASSERT_TRUE(observer->WaitTopic("/app/morvale/state/AppStateReport", 3s));

  // What the server writes: requests, recorder control, answers on other
  // applications' bases; and what it must not: answers on its own base.
  const std::vector<std::string> allowed = {"/sso/input/5/LoginReq", "/morvale/device/control/D1/RecordCtrl",
                                            "/x/res/9/", "/record/input/4"};
  for (const auto& t : allowed) ASSERT_EQ(mgr_->PublishMessage({t, "{}", false}), 0);
  // The 0 means only that the message was taken into the manager's queue. Whether the broker
  // passed it on shows solely in what the observer receives.
  ASSERT_EQ(mgr_->PublishMessage({"/record/res/5/", "{}", false}), 0);
  // The marker is queued last, behind the answer on the server's own base. Once it has arrived,
  // the absence of /record/res/5/ is a refusal and not a message still on its way.
  ASSERT_EQ(mgr_->PublishMessage({"/app/marker", "{}", false}), 0);
  ASSERT_TRUE(observer->WaitTopic("/app/marker", 3s));
  std::set<std::string> seen;
  for (const auto& m : observer->Messages()) seen.insert(m.topic);
  for (const auto& t : allowed) EXPECT_TRUE(seen.contains(t)) << t;
  EXPECT_FALSE(seen.contains("/record/res/5/"));

  // A device may not answer on /record/res either; the single-sign-on peer may.
  testsupport::LogCapture logs;
  auto m = testsupport::Mqtt();
  auto device = Peer(m.device_user, m.device_password);
  auto sso = Peer(m.sso_user, m.sso_password);
  ASSERT_TRUE(device->Publish("/record/res/6/", R"({"token":"forged"})").has_value());
  ASSERT_TRUE(sso->Publish("/record/res/7/", R"({"token":"real"})").has_value());
  // The device sends this after its forged answer on the same connection, so when the handler has
  // it, the forged one has had its chance to arrive.
  ASSERT_TRUE(device->Publish("/record/input/8", R"({"primative":"Marker"})").has_value());
  ASSERT_TRUE(Eventually([&] { return Handled("/record/input/8 Marker") == 1; }));
  // No request waits for id 6 or 7, so neither answer can reach a caller. The logged topic is the
  // trace that tells which of them came through the broker.
  EXPECT_EQ(logs.Count("topic:/record/res/7/"), 1) << logs.All();
  EXPECT_EQ(logs.Count("topic:/record/res/6/"), 0);
}

TEST_F(BrokerTest, SingleSignOnAgainstTheFake) {
  StartServer();
  ASSERT_TRUE(ServerUp());
  auto m = testsupport::Mqtt();
  fakes::FakeSso sso({"127.0.0.1", 8883, m.sso_user, m.sso_password, "http://sso.test/index", 7200, 300ms, 3500ms});
  ASSERT_TRUE(sso.Start().has_value());
  sso.AddUser({"alice", "pa55", 7, "Alice", "1,2,3", 2});

  testsupport::LogCapture logs(framework::log::Level::Debug);
  protocol::LoginDataResp out;
  ASSERT_EQ(api::Login("alice", "pa55", "record", &out), 0);
  EXPECT_EQ(out.Token, sso.Tokens().back());
  EXPECT_EQ(out.Expire, 7200);
  EXPECT_EQ(out.User.ID, 7);
  EXPECT_EQ(out.User.LoginName, "alice");
  EXPECT_EQ(out.User.Sn, "");  // null on the wire
  auto reqs = sso.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].topic.starts_with("/sso/input/") && reqs[0].topic.ends_with("/LoginReq")) << reqs[0].topic;
  // The body names the base for the answer, while the request's id travels in the topic between
  // /sso/input/ and /LoginReq.
  EXPECT_EQ(reqs[0].body, R"({"res":"/record/res/","user":"alice","pwd":"pa55"})");

  protocol::LoginDataResp refreshed;
  ASSERT_EQ(api::RefreshByToken(out.Token, "record", &refreshed), 0);
  EXPECT_NE(refreshed.Token, out.Token);
  EXPECT_EQ(api::GetSSOIndexUrl("record"), (std::pair<std::string, int>{"http://sso.test/index", 0}));
  EXPECT_EQ(api::Login("alice", "wrong", "record", &out), -1);
  // out still held the token of the successful login, so an empty one here proves that a failed
  // login clears the caller's result.
  EXPECT_EQ(out.Token, "");

  struct Case {
    fakes::FakeSso::Mode mode;
    int want;
  };
  using Mode = fakes::FakeSso::Mode;
  // kRetFailWithToken expects 0 and kEmptyToken expects -1: the token decides whether the login
  // succeeded, not the return code beside it. The duplicated answer must not disturb the call or
  // the one that follows it.
  for (auto c : {Case{Mode::kRetFailWithToken, 0}, Case{Mode::kEmptyToken, -1}, Case{Mode::kNotJson, -1},
                 Case{Mode::kDuplicated, 0}, Case{Mode::kSlow, 0}}) {
    sso.SetMode(c.mode);
    EXPECT_EQ(api::Login("alice", "pa55", "record", &out), c.want) << static_cast<int>(c.mode);
  }
  // Of the five modes only kNotJson ends in a parse error, so a count above one would mean that
  // another answer was misread.
  EXPECT_EQ(logs.Count("unmarshal msg failed, err:"), 1);

  // Too late: the call fails after 3 s and the answer is dropped on arrival.
  sso.SetMode(Mode::kLate);
  auto t0 = Clock::now();
  EXPECT_EQ(api::Login("alice", "pa55", "record", &out), -1);
  EXPECT_GE(Clock::now() - t0, 3s);
  EXPECT_EQ(logs.Count("sso login failed, err:wait response payload time out"), 1);
  EXPECT_TRUE(Eventually([&] { return logs.Count("can not find seq msg chan") >= 1; }, 2s));
  // Secrets stay out of the log, even at debug level.
  EXPECT_EQ(logs.All().find("pa55"), std::string::npos) << logs.All();
  for (const auto& t : sso.Tokens()) EXPECT_EQ(logs.All().find(t), std::string::npos) << t;
}

TEST_F(BrokerTest, RecorderControlReachesTheDeviceSigned) {
  StartServer();
  ASSERT_TRUE(ServerUp());
  auto m = testsupport::Mqtt();
  // The salt provider is shared by the whole process, so the test has to take it back at its end
  // or later tests would sign with this salt. The fake device is given the same string.
  protocol::sign::SetSalt([] { return std::string("k3y-0f-13-chr"); });
  fakes::FakeDevice device({"127.0.0.1", 8883, m.device_user, m.device_password, "D1", "k3y-0f-13-chr", 60});
  ASSERT_TRUE(device.Start().has_value());
  ASSERT_TRUE(api::SendRecorderCtrlMsg("D1", 2, 5).has_value());
  // Without a third argument the command carries no id at all, which the device reports as an
  // empty optional and not as zero.
  ASSERT_TRUE(api::SendRecorderCtrlMsg("D1", 5).has_value());
  // Both commands must have arrived before cmds[0] and cmds[1] are read, as those indexes are not
  // checked again.
  ASSERT_TRUE(device.WaitCommands(2, 3s));
  auto cmds = device.Commands();
  EXPECT_TRUE(cmds[0].signature_ok) << cmds[0].reason;
  EXPECT_EQ(cmds[0].cmd, 2);
  EXPECT_EQ(cmds[0].id, 5);
  EXPECT_TRUE(cmds[1].signature_ok) << cmds[1].reason;
  EXPECT_FALSE(cmds[1].id.has_value());
  // A device with another salt refuses the same message.
  std::string reason;
  // Topic and body are the ones accepted a moment ago and only the salt differs, so the refusal
  // can come from nothing but the signature.
  EXPECT_FALSE(
      fakes::FakeDevice::Verify("another-salt1", cmds[0].topic, cmds[0].body, std::time(nullptr), 60, &reason));
  EXPECT_EQ(reason, "bad token");
  protocol::sign::SetSalt(nullptr);
}

// Reuses the whole fixture but leaves the broker stopped, so each test decides when it starts.
class BrokerDownTest : public BrokerTest {
 protected:
  BrokerDownTest() { start_broker_ = false; }
};

TEST_F(BrokerDownTest, StartsWithTheBrokerDownAndConnectsWhenItComesUp) {
  testsupport::LogCapture logs(framework::log::Level::Info);
  ASSERT_TRUE(testsupport::BringLoopbackUp().has_value());
  StartServer(200ms);
  EXPECT_LT(register_took_, 1s);
  // Registration returned success without a connection; the manager keeps trying in the background
  // every 200 ms.
  EXPECT_FALSE(mgr_->IsConnected("record1_0"));
  EXPECT_GE(logs.Count("v3客户端连接Broker失败, 地址:tcp://127.0.0.1:8883, error:"), 1) << logs.All();
  ASSERT_EQ(mgr_->PublishMessage({"/record/input/1", R"({"primative":"Queued"})", false}), 0);
  // At 200 ms between attempts, 500 ms leaves room for about two more failures before the broker
  // appears.
  std::this_thread::sleep_for(500ms);  // a few failed attempts
  ASSERT_TRUE(broker_.Start().has_value());
  ASSERT_TRUE(ServerUp());
  // The queued message went out once connected (it loops back to us).
  EXPECT_TRUE(Eventually([&] { return Handled("/record/input/1 Queued") == 1; }));
  auto observer = Observer("/app/morvale/state/#");
  fakes::PeerMessage hello;
  ASSERT_TRUE(observer->WaitTopic("/app/morvale/state/AppStateReport", 3s, &hello));
  EXPECT_NE(hello.body.find("online"), std::string::npos);
  // Exactly one live connection: no second client object fights for the id.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(mgr_->IsConnected("record1_0"));
  EXPECT_EQ(broker_.LogText().find("already connected"), std::string::npos) << broker_.LogText();
}

TEST_F(BrokerTest, BrokerRestartResubscribesAndSaysHelloAgain) {
  StartServer();
  ASSERT_TRUE(ServerUp());
  broker_.Stop();
  // The manager has to notice the loss first. A message published earlier could still be handed to
  // the dying link and would not test the queue.
  ASSERT_TRUE(Eventually([&] { return !mgr_->IsConnected("record1_0"); }));
  ASSERT_EQ(mgr_->PublishMessage({"/record/input/2", R"({"primative":"DuringOutage"})", false}), 0);
  ASSERT_TRUE(broker_.Start().has_value());
  ASSERT_TRUE(ServerUp());
  // Retained state died with the broker: the hello seen now was sent again.
  auto observer = Observer("/app/morvale/state/#");
  ASSERT_TRUE(observer->WaitTopic("/app/morvale/state/AppStateReport", 3s));
  // Subscriptions were renewed and the queue kept its message.
  EXPECT_TRUE(Eventually([&] { return Handled("/record/input/2 DuringOutage") == 1; }));
  auto m = testsupport::Mqtt();
  // The peer is created after the restart, so its own connection is fresh and only the server's
  // subscription is under test.
  auto sso = Peer(m.sso_user, m.sso_password);
  ASSERT_TRUE(sso->Publish("/record/input/3", R"({"primative":"AfterRestart"})").has_value());
  EXPECT_TRUE(Eventually([&] { return Handled("/record/input/3 AfterRestart") == 1; }));
}

TEST_F(BrokerTest, LostLinkRefusesPublishesAndAbandonedRequestsStayUnsent) {
  // The connection itself: once the loss is reported, a publish is refused,
  // not kept inside the client library for the next connection.
  const auto acc = testsupport::Mqtt();
  // The callback runs on the client library's thread while the test polls, hence the atomic. It is
  // declared before conn and so outlives the connection that refers to it.
  std::atomic<bool> lost{false};
  mqtt::ConnectOptions o;
  o.server_uri = "tcp://127.0.0.1:8883";
  o.client_id = "direct_0";
  o.user_name = acc.user;
  o.password = acc.password;
  o.connect_timeout = 2s;
  mqtt::ConnectionCallbacks cb;
  cb.on_connection_lost = [&lost](const std::string&) { lost = true; };
  auto conn = mqtt::PahoFactory()(o, cb);
  ASSERT_TRUE(conn->Connect().has_value());
  StartServer();
  ASSERT_TRUE(ServerUp());
  EXPECT_TRUE(conn->Publish({"/record/input/1", R"({"primative":"Before"})", false}, 1).has_value());
  ASSERT_TRUE(Eventually([&] { return Handled("/record/input/1 Before") == 1; }));
  broker_.Stop();
  // Waits for the reported loss, because a publish before that point may still be accepted by the
  // client library.
  ASSERT_TRUE(Eventually([&] { return lost.load(); }));
  auto refused = conn->Publish({"/record/input/1", R"({"primative":"Buffered"})", false}, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(mqtt::kErrNotConnected)) << refused.error().Text();

  // The manager: a request whose caller gave up during the outage is dropped,
  // what was queued after it goes out first on the next connection.
  ASSERT_TRUE(Eventually([&] { return !mgr_->IsConnected("record1_0"); }));
  topic::Value v;
  v.AppName = "record";
  v.Direction = "input";
  v.Primitive = "Abandoned";
  // The limit counts in seconds. With the broker down no answer can come, so the call gives up
  // after one second while its message is still queued.
  v.Timeout = 1;
  testsupport::LogCapture logs;
  auto answer = mgr_->SendSyncRequestMessage(&v, R"({"pwd":"given-up"})");
  ASSERT_FALSE(answer.has_value());
  ASSERT_EQ(mgr_->PublishMessage({"/record/input/2", R"({"primative":"Kept"})", false}), 0);
  ASSERT_TRUE(broker_.Start().has_value());
  ASSERT_TRUE(ServerUp());
  // "Kept" was queued behind the abandoned request, so its arrival shows that the queue has moved
  // past that one.
  ASSERT_TRUE(Eventually([&] { return Handled("/record/input/2 Kept") == 1; }, 10s));
  // The time lets a wrongly kept "Buffered" message come out of the direct client before the list
  // is searched for it.
  std::this_thread::sleep_for(1500ms);  // the direct client reconnects meanwhile too
  {
    // The manager is still connected and its handler may append at any moment, so the lock is held
    // for the whole loop.
    std::lock_guard lock(mu_);
    for (const auto& h : handled_) {
      EXPECT_EQ(h.first.find("Abandoned"), std::string::npos) << h.first;
      EXPECT_EQ(h.first.find("Buffered"), std::string::npos) << h.first;
    }
  }
  conn->Close();
}

TEST_F(BrokerTest, KilledServerLeavesItsRetainedWill) {
  auto observer = Observer("/app/morvale/state/#");
  // The client runs as a process of its own because only a killed process drops its link without
  // saying goodbye, which is what makes the broker publish the will.
  std::string program = testsupport::BinaryDir() + "/tests/fakes/mqtt_will_client";
  std::string password = testsupport::Mqtt().password;
  // posix_spawn wants mutable char pointers and a null at the end. program and password are named
  // variables so that their buffers live until the call.
  std::vector<char*> argv = {program.data(), const_cast<char*>("127.0.0.1"), password.data(),
                             const_cast<char*>("record"), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // Builds a predicate over the messages seen so far. The returned lambda keeps only the pointer,
  // which is fine for the string literals passed here. The quotes in them make the match a whole
  // JSON value.
  auto has = [](const char* state) {
    return [state](const std::vector<fakes::PeerMessage>& v) {
      return std::any_of(v.begin(), v.end(), [&](const auto& m) { return m.body.find(state) != std::string::npos; });
    };
  };
  // The result is stored and asserted only after the kill and the wait. An ASSERT here would leave
  // the test early with the child still running.
  bool online = observer->WaitFor(has("\"online\""), 5s);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(online);
  ASSERT_TRUE(observer->WaitFor(has("\"offline\""), 5s));
  // A later subscriber finds the will retained.
  auto late = Observer("/app/morvale/state/#");
  fakes::PeerMessage got;
  ASSERT_TRUE(late->WaitTopic("/app/morvale/state/AppStateReport", 3s, &got));
  // A broker sets the retain flag when it serves a stored message to a new subscriber, so the flag
  // tells this copy from a live one.
  EXPECT_TRUE(got.retained);
  EXPECT_EQ(got.body,
            R"({"primative":"AppStateReport","ts":0,"ver":0,"token":"","state":"offline","app_name":"record"})");
}

}  // namespace
