/*
 * Checks messages from record to wire and back: packing to exact JSON bytes, signing, decoding,
 * and the send and request calls that sit on top. The plain tests call the records directly, while
 * those on the fixture go through the free functions, a manager and an in-memory broker. Time and
 * salt come from replaceable process-wide sources, which the tests pin so that tokens can be
 * predicted and then put back. Publishing is asynchronous, so a test waits for the broker before
 * it reads what was published.
 */
#include "messaging/protocol/protocol.h"

#include <gtest/gtest.h>

#include "fakes/mqtt/memory_broker.h"
#include "messaging/api/api.h"
#include "messaging/mqtt/mqtt.h"
#include "messaging/protocol/sign/sign.h"
#include "support/log_capture.h"

namespace {

using namespace messaging;
using protocol::IAppMsg;

// A manager over the in-memory broker, installed behind the free functions.
class Wired : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_ = fakes::MemoryBroker::Create();
    mqtt::ManagerOptions o;
    o.factory = broker_->Factory();
    o.password = "pw";
    o.request_timeout = std::chrono::milliseconds(300);
    mgr_ = std::make_unique<mqtt::Manager>(o);
    mqtt::Config cfg;
    cfg.Broker = "b";
    // The scripted answers arrive on "/record/res/<id>/", which this filter covers; without it no
    // request could get its reply.
    cfg.SubscribeTopics = {std::make_shared<mqtt::SubscribeTopic>("/record/res/#")};
    ASSERT_EQ(mgr_->RegisterSubscribeHandler("unit", 1, nullptr, cfg), 0);
    // A return of 0 from the registration does not mean the subscription is in place yet, so this
    // polls for about one second at most (200 rounds of 5 ms).
    for (int i = 0; i < 200 && !mgr_->IsSubscribed("unit_0"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(mgr_->IsSubscribed("unit_0"));
    // The old default is kept so that TearDown can reinstate it; from here on the free functions
    // reach this manager.
    previous_ = mqtt::SwapDefault(mgr_.get());
    protocol::sign::SetClock(std::make_shared<framework::tools::ManualClock>(
        std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))));
    protocol::sign::SetSalt([] { return std::string("0123456789abc"); });
  }
  void TearDown() override {
    // The callbacks set by tests capture local variables by reference, so the broker has to drop
    // them before anything else is taken down.
    broker_->OnPublish(nullptr);
    // The default is a raw pointer. It must stop pointing at this manager before reset() destroys
    // it.
    mqtt::SwapDefault(previous_);
    mgr_.reset();
    protocol::sign::SetClock(nullptr);
    protocol::sign::SetSalt(nullptr);
  }
  std::shared_ptr<fakes::MemoryBroker> broker_;
  std::unique_ptr<mqtt::Manager> mgr_;
  mqtt::Manager* previous_ = nullptr;
};

// A failed pack is recorded as a test failure but yields an empty string, so the caller's
// comparison still runs and the remaining cases are checked.
std::string Pack(IAppMsg& m) {
  auto b = m.PackMQTTMsg();
  EXPECT_TRUE(b.has_value());
  return b.value_or("");
}

TEST(Protocol, ApplicationRecordsPackToTheirBytes) {
  protocol::GetRecordReq grr;
  grr.ResponseTopicBase = "/x/res/";
  grr.TeacherSn = "T1";
  grr.TeacherName = "张三";
  grr.CourseName = "数学";
  grr.SpaceID = 3;
  grr.SpaceLocation = "A<1>";
  protocol::GetRecordResp resp;
  resp.Record = "20240101120000";
  protocol::GetRecordUrlIndexReq uir;
  uir.ResponseTopicBase = "/x/res/";
  protocol::GetRecordIndexUrlResp iur;
  iur.IndexUrl = "http://h/i?a=1&b=2";
  protocol::RecordDeviceReportReq rep;
  rep.DeviceID = "D1";
  rep.IP = "10.0.0.2";
  rep.Name = "n";
  rep.Location = "l";
  rep.AuthState = 1;
  rep.State = -1;
  rep.ID = 5;
  protocol::LoginReq login;
  login.ResponseTopicBase = "/record/res/";
  login.User = "u";
  login.Pwd = "p";
  protocol::LoginResp lr;
  lr.Ret = -1;
  lr.Token = "tk";
  lr.Expire = 3600;
  lr.Datetime = "2024-01-01 00:00:00";
  lr.User.ID = 1;
  lr.User.Privilege = "1,2";
  lr.User.Name = "N";
  lr.User.Type = 1;
  protocol::RefreshByTokenReq refresh;
  refresh.ResponseTopicBase = "/record/res/";
  refresh.Token = "tk";
  protocol::GetSSOUrlIndexReq ssoReq;
  ssoReq.ResponseTopicBase = "/record/res/";
  protocol::GetSSOIndexUrlResp ssoResp;
  ssoResp.IndexUrl = "u";

  // The records are held by base pointer, so one loop can call the virtual methods of different
  // message types without slicing them.
  struct Case {
    IAppMsg* msg;
    std::string primitive, body;
  };
  const Case cases[] = {
      {&grr, "GetRecordReq",
       R"({"res":"/x/res/","teacher_sn":"T1","teacher_name":"张三","course_name":"数学","space_id":3,"space_location":"A\u003c1\u003e"})"},
      {&resp, "GetRecordResp", R"({"ret":0,"Record":"20240101120000"})"},
      {&uir, "GetRecordIndexUrlReq", R"({"res":"/x/res/"})"},
      {&iur, "GetRecordIndexUrlResp", R"({"ret":0,"index_url":"http://h/i?a=1\u0026b=2"})"},
      {&rep, "RecordDeviceReport",
       R"({"devId":"D1","ip":"10.0.0.2","name":"n","location":"l","authState":1,"state":-1,"id":5})"},
      {&login, "LoginReq", R"({"res":"/record/res/","user":"u","pwd":"p"})"},
      {&lr, "LoginRsp",
       R"({"ret":-1,"token":"tk","expire":3600,"datetime":"2024-01-01 00:00:00","user":{"id":1,"privilege_list":"1,2","priority":0,"ic_card":"","phone":"","name":"N","login_name":"","sn":"","type":1}})"},
      {&refresh, "RefreshByTokenReq", R"({"res":"/record/res/","ret":0,"token":"tk"})"},
      {&ssoReq, "PrimitiveGetSSOIndexUrlReq", R"({"res":"/record/res/"})"},
      {&ssoResp, "PrimitiveGetSSOIndexUrlResp", R"({"ret":0,"index_url":"u"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pack(*c.msg), c.body) << c.primitive;
    EXPECT_EQ(c.msg->GetPrimitive(), c.primitive);
  }
}

TEST(Protocol, DeviceRecordsPackWithTopicAndSignature) {
  // This test does not use the fixture, so it pins the clock and salt itself and has to undo both
  // at its end.
  protocol::sign::SetClock(std::make_shared<framework::tools::ManualClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))));
  protocol::sign::SetSalt([] { return std::string("0123456789abc"); });
  protocol::APPStateInfo st;
  st.State = "online";
  st.Name = "record";
  mqtt::Message m;
  // The state report goes out unsigned, with ts, ver and token at their zero values. Its topic has
  // no device level, so the id passed in leaves no trace.
  EXPECT_EQ(st.PackMQTTMsg("ignored", m).value(),
            R"({"primative":"AppStateReport","ts":0,"ver":0,"token":"","state":"online","app_name":"record"})");
  EXPECT_EQ(m.Topic, "/app/morvale/state/AppStateReport");

  protocol::RecorderCtrl ctrl;
  ctrl.Cmd = 2;
  EXPECT_EQ(ctrl.PackMQTTMsg("D1", m).value(),
            R"({"primative":"RecordCtrl","ts":1700000000,"ver":3,"token":"d2afc268e11d1f57fb113fa95825db71","cmd":2})");
  EXPECT_EQ(m.Topic, "/morvale/device/control/D1/RecordCtrl");
  // An id that was set to 0 is written as "id":0, whereas an unset one is left out, as in the pack
  // above. The token stays the same, which shows that the id is not part of what is signed.
  ctrl.ID = 0;
  EXPECT_EQ(
      ctrl.PackMQTTMsg("D1", m).value(),
      R"({"primative":"RecordCtrl","ts":1700000000,"ver":3,"token":"d2afc268e11d1f57fb113fa95825db71","id":0,"cmd":2})");
  // The device id is part of the signed text.
  protocol::RecorderCtrl other;
  ASSERT_TRUE(other.PackMQTTMsg("D2", m).has_value());
  EXPECT_NE(other.Token, ctrl.Token);
  // Packing stores the time and token in the record. With the clock standing still both times are
  // equal, so the differing tokens can only come from the device id.
  EXPECT_EQ(other.SignTime, ctrl.SignTime);

  // With an empty salt the pack must fail rather than produce a message with a token made from
  // nothing.
  protocol::sign::SetSalt([] { return std::string(); });
  EXPECT_FALSE(protocol::RecorderCtrl{}.PackMQTTMsg("D1", m).has_value());
  protocol::sign::SetClock(nullptr);
  protocol::sign::SetSalt(nullptr);
}

TEST(Protocol, DecodesHeadsAndNullableUserFields) {
  protocol::MsgHead h;
  // The unknown key "other" must not make the decode fail.
  ASSERT_TRUE(h.Unpack(R"({"primative":"RecordDeviceReport","ts":5,"ver":3,"token":"t","other":1})").has_value());
  EXPECT_EQ(h.Primitive, "RecordDeviceReport");
  EXPECT_EQ(h.SignTime, 5);
  EXPECT_EQ(h.ProtocolVer, 3);
  {
    // The capture lives in its own block, so it covers just the two failing calls. Both a wrongly
    // typed field and text that is not JSON must log one line; the searched text has to match the
    // logged spelling letter for letter.
    testsupport::LogCapture logs;
    EXPECT_FALSE(h.Unpack(R"({"ts":"x"})").has_value());
    EXPECT_FALSE(h.Unpack("not json").has_value());
    EXPECT_EQ(logs.Count("umpakc msg failed, err:"), 2);
  }
  protocol::LoginResp lr;
  // A null for a string field is accepted and leaves the field empty instead of failing the whole
  // answer.
  ASSERT_TRUE(
      protocol::Decode(
          R"({"ret":0,"token":"t","expire":10,"datetime":"d","user":{"id":3,"privilege_list":"a","priority":2,"ic_card":null,"phone":null,"name":"N","login_name":null,"sn":null,"type":2}})",
          lr)
          .has_value());
  EXPECT_EQ(lr.Token, "t");
  EXPECT_EQ(lr.Expire, 10);
  EXPECT_EQ(lr.User.ID, 3);
  EXPECT_EQ(lr.User.Name, "N");
  EXPECT_EQ(lr.User.IcCard, "");
  EXPECT_EQ(lr.User.Sn, "");
  EXPECT_EQ(lr.User.Type, 2);

  protocol::GetRecordReq req;
  // Keys absent from the body are no error: teacher_name and the course are missing here.
  ASSERT_TRUE(protocol::Decode(R"({"res":"/x/res/","teacher_sn":"T","space_id":4})", req).has_value());
  EXPECT_EQ(req.ResponseTopicBase, "/x/res/");
  EXPECT_EQ(req.SpaceID, 4);
  EXPECT_FALSE(protocol::Decode(R"([1])", req).has_value());

  // A message of more values than the reader takes is refused, not built.
  std::string flood = R"({"res":"/x/res/","teacher_sn":"T","pad":[)";
  // The loop leaves the comma out for the first element, which keeps the array valid JSON. Thus
  // 200000 empty objects are refused for their number, not for their syntax.
  for (int i = 0; i < 200000; ++i) flood += i ? ",{}" : "{}";
  flood += "]}";
  auto refused = protocol::Decode(flood, req);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "json: document with more than 100000 values");
}

TEST_F(Wired, AnswersGoToTheRequestersBase) {
  protocol::GetRecordIndexUrlResp resp;
  resp.IndexUrl = "http://i";
  // The topic is the requester's base, then the id, then a slash: "/x/res/" and "9" give
  // "/x/res/9/".
  EXPECT_EQ(protocol::SendResponseAppMessage("/x/res/", "9", resp), 0);
  ASSERT_TRUE(broker_->WaitPublished(1, std::chrono::seconds(2)));
  auto p = broker_->Published();
  EXPECT_EQ(p[0].Topic, "/x/res/9/");
  EXPECT_EQ(p[0].Body, R"({"ret":0,"index_url":"http://i"})");
  EXPECT_FALSE(p[0].Retained);

  testsupport::LogCapture logs;
  // An empty base and a null message are both refused with -2 before anything is queued.
  EXPECT_EQ(protocol::SendResponseAppMessage("", "9", resp), -2);
  EXPECT_EQ(protocol::SendDeviceMessage("D1", nullptr), -2);
  EXPECT_EQ(logs.Count({"level=warning", "data is nil"}), 1);
  // A message queued by mistake would reach the broker a little later, so the test gives it 50 ms
  // before counting. Only the first answer may be there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(broker_->Published().size(), 1u);
}

TEST_F(Wired, RecorderControlIsSignedAndQueued) {
  // The arguments are device, command and optional id, so this one must appear as "id":11,"cmd":3
  // in the body.
  ASSERT_TRUE(api::SendRecorderCtrlMsg("D7", 3, 11).has_value());
  ASSERT_TRUE(api::SendRecorderCtrlMsg("D7", 4).has_value());
  ASSERT_TRUE(broker_->WaitPublished(2, std::chrono::seconds(2)));
  auto p = broker_->Published();
  EXPECT_EQ(p[0].Topic, "/morvale/device/control/D7/RecordCtrl");
  // The token is recomputed from the salt, the pinned second and the complete topic, so the device
  // id enters the signature through the topic.
  const std::string token = protocol::sign::Token("0123456789abc", 1700000000, p[0].Topic);
  EXPECT_EQ(p[0].Body,
            R"({"primative":"RecordCtrl","ts":1700000000,"ver":3,"token":")" + token + R"(","id":11,"cmd":3})");
  // Same second, same device: same token.
  EXPECT_NE(p[1].Body.find(token), std::string::npos);

  protocol::sign::SetSalt([] { return std::string(); });
  // A pack that fails for lack of a salt surfaces as -1, distinct from the -2 given for a refused
  // device id.
  auto st = api::SendRecorderCtrlMsg("D7", 2);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "send record ctrl failed, err:-1");
}

// A device id that is not one topic level could address another device's
// control topic or a whole subtree: nothing is published.
TEST_F(Wired, RecorderControlRefusesIdsThatAreNotOneTopicLevel) {
  testsupport::LogCapture logs;
  for (std::string_view id : {"", "D1/RecordCtrl", "+", "#", "D1/../D2", "D\t1", "D\x01"}) {
    auto st = api::SendRecorderCtrlMsg(id, 2, 1);
    ASSERT_FALSE(st.has_value()) << id;
    EXPECT_EQ(st.error().Text(), "send record ctrl failed, err:-2") << id;
  }
  // Seven ids are tried, and each must leave exactly one warning.
  EXPECT_EQ(logs.Count({"level=warning", "is not a single topic level, message not sent"}), 7) << logs.All();
  // A valid message follows the refused ones. Once it has arrived, anything queued earlier by
  // mistake should be visible too, and the count of one below would fail.
  ASSERT_TRUE(api::SendRecorderCtrlMsg("D2", 2).has_value());
  ASSERT_TRUE(broker_->WaitPublished(1, std::chrono::seconds(2)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto p = broker_->Published();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].Topic, "/morvale/device/control/D2/RecordCtrl");
}

// The single-sign-on calls against scripted answers.
TEST_F(Wired, SingleSignOnOutcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;  // nullopt: no answer
    int want;
    const char* log;
  };
  // The token decides the outcome, not ret: -1 with a token is a success, while 0 with an empty
  // token is a failure. A null log entry means that no particular line is expected.
  const Case cases[] = {
      {"ok", R"({"ret":0,"token":"T","expire":60,"datetime":"d","user":{"id":1,"name":"N","sn":null}})", 0, nullptr},
      {"ret -1 with token", R"({"ret":-1,"token":"T"})", 0, nullptr},
      {"empty token", R"({"ret":0,"token":""})", -1, nullptr},
      {"not json", "<html>", -1, "unmarshal msg failed, err:"},
      {"silent", std::nullopt, -1, "sso login failed, err:wait response payload time out"},
  };
  for (const auto& c : cases) {
    std::string seen_topic, seen_body;
    // The answer is copied into the callback, but the topic and body strings are captured by
    // reference and live for one round only. The callback is replaced in the next round or right
    // after the loop.
    broker_->OnPublish([&, answer = c.answer](const mqtt::Message& m) {
      seen_topic = m.Topic;
      seen_body = m.Body;
      // The request id is read from the published topic and placed after the answer base. A
      // request on "/sso/input/12/LoginReq" is thus answered on "/record/res/12/", which is how a
      // waiting call finds its reply.
      auto v = topic::GetTopicValue(m.Topic);
      if (answer && v) broker_->Deliver("/record/res/" + v->ID + "/", *answer);
    });
    testsupport::LogCapture logs;
    protocol::LoginDataResp out;
    // The old value shows whether a failed login clears the output; a caller must not go on with a
    // token from an earlier call.
    out.Token = "stale";
    EXPECT_EQ(api::Login("alice", "s3cret", "record", &out), c.want) << c.name;
    EXPECT_TRUE(seen_topic.starts_with("/sso/input/") && seen_topic.ends_with("/LoginReq")) << seen_topic;
    EXPECT_EQ(seen_body, R"({"res":"/record/res/","user":"alice","pwd":"s3cret"})");
    EXPECT_EQ(out.Token, c.want == 0 ? "T" : "") << c.name;
    if (c.log) {
      EXPECT_EQ(logs.Count(c.log), 1) << c.name << logs.All();
    }
    // The password has to travel in the request body, but no captured log line may contain it,
    // whatever the outcome.
    EXPECT_EQ(logs.All().find("s3cret"), std::string::npos) << "password logged: " << logs.All();
  }

  // One callback now serves two kinds of request and picks the answer by the primitive in the
  // topic. The refresh answer carries no ret, and the call still counts as a success because it
  // has a token.
  broker_->OnPublish([&](const mqtt::Message& m) {
    auto v = topic::GetTopicValue(m.Topic);
    if (v->Primitive == "RefreshByTokenReq") broker_->Deliver("/record/res/" + v->ID + "/", R"({"token":"T2"})");
    if (v->Primitive == "PrimitiveGetSSOIndexUrlReq")
      broker_->Deliver("/record/res/" + v->ID + "/", R"({"ret":0,"index_url":"http://sso/"})");
  });
  protocol::LoginDataResp out;
  EXPECT_EQ(api::RefreshByToken("T", "record", &out), 0);
  EXPECT_EQ(out.Token, "T2");
  EXPECT_EQ(api::GetSSOIndexUrl("record"), (std::pair<std::string, int>{"http://sso/", 0}));
}

}  // namespace
