// The MQTT service over the in-memory broker, with recordings registered in
// a private MariaDB database.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "fakes/mqtt/memory_broker.h"
#include "framework/utils/json/json.h"
#include "internal/dao/fixture.h"
#include "internal/helper/helper.h"
#include "internal/mqtt/mqtt_client.h"
#include "messaging/mqtt/mqtt.h"
#include "support/log_capture.h"
#include "tools/netdisk/client.h"

namespace {

using namespace std::chrono_literals;
namespace mq = messaging::mqtt;
using framework::json::Json;

// Fixture that gives each test a registration database from its base, an in-memory broker and a
// manager installed as the process default. SetUp fills config_ and helper_, which Start() then
// uses, so a test may alter the configuration or pass hooks but must call Start() before it
// delivers anything. Answers(), WaitAnswers() and Records() then read the outcome from the broker
// and the database.
class MqttService : public daotest::SqlDaoTest {
 protected:
  void SetUp() override {
    daotest::SqlDaoTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function. Without this check the
    // code below would go on to dereference dao_.
    if (HasFatalFailure()) return;
    broker_ = fakes::MemoryBroker::Create();
    mq::ManagerOptions o;
    o.factory = broker_->Factory();
    o.password = "pw";
    mgr_ = std::make_unique<mq::Manager>(o);
    // The service is given no manager when it is built, so it finds this one through the default.
    // The one replaced is kept for TearDown.
    previous_ = mq::SwapDefault(mgr_.get());
    ASSERT_TRUE(config_.LoadText("mqtt:\n  broker: broker.test\nproject:\n  frontend: http://front/one\n"));
    helper_ = std::make_shared<internal::helper::Helper>(
        tools::netdisk::NewNetdiskClient(std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')), *dao_);
  }
  void TearDown() override {
    // The default is put back before mgr_ is destroyed, so it never points at a dead manager.
    mq::SwapDefault(previous_);
    mgr_.reset();
    daotest::SqlDaoTest::TearDown();
  }

  // Builds, initialises and runs the service; waits for its subscriptions.
  std::shared_ptr<internal::mqtt::MqttClient> Start(internal::mqtt::Options o = {}) {
    // Broker and frontend are overwritten whatever the caller passed; hooks such as create_record
    // or device_report go through as given.
    o.broker = config_.GetString("mqtt.broker");
    // The lambda looks the address up in config_ on each call, so text loaded after Start() takes
    // effect without a new service. It captures the fixture, which therefore has to outlive the
    // service's use of it.
    o.frontend = framework::config::Live<std::string>([this] { return config_.GetString("project.frontend"); });
    auto svc = std::make_shared<internal::mqtt::MqttClient>(helper_, std::move(o));
    EXPECT_TRUE(svc->Init());
    svc->Run();
    // Must match the id that the service forms for itself, or the wait below never succeeds.
    // Process 1234 gives "record1234_0".
    client_id_ = "record" + std::to_string(::getpid()) + "_0";
    // Subscribing finishes after Run() returns. 400 polls of 5 ms allow about two seconds, and a
    // message delivered earlier could miss the service.
    for (int i = 0; i < 400 && !mgr_->IsSubscribed(client_id_); ++i) std::this_thread::sleep_for(5ms);
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_TRUE(mgr_->IsSubscribed(client_id_));
    return svc;
  }

  // Messages published on topics other than the application states.
  std::vector<mq::Message> Answers() {
    std::vector<mq::Message> out;
    // Needed because the service announces its own state on the broker, which would upset the
    // counts. With position 0, rfind can match only at the start of the topic, so this is a prefix
    // test.
    for (auto& m : broker_->Published())
      if (m.Topic.rfind("/app/morvale/state/", 0) != 0) out.push_back(m);
    return out;
  }
  // Returns as soon as at least n answers exist, so it can't show that there are no more than n;
  // tests that care check the exact size afterwards. Gives up after about two seconds.
  bool WaitAnswers(std::size_t n) {
    for (int i = 0; i < 400; ++i) {
      if (Answers().size() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::int64_t Records() {
    auto n = dao_->DB().QueryRow("SELECT COUNT(*) FROM records");
    EXPECT_TRUE(n && *n);
    // Two things can be missing: the query result and the row inside it. Either gives -1, which no
    // real count can equal.
    return (n && *n) ? (*n)->Int(0) : -1;
  }

  std::shared_ptr<fakes::MemoryBroker> broker_;
  std::unique_ptr<mq::Manager> mgr_;
  mq::Manager* previous_ = nullptr;
  framework::config::Store config_;
  std::shared_ptr<internal::helper::Helper> helper_;
  std::string client_id_;
};

// Follows one request from delivery to the stored row, and ties the two together through the
// number in the answer.
TEST_P(MqttService, RecordingRequestRegistersOneRowAndAnswersItsNumber) {
  auto svc = Start();
  broker_->Deliver("/record/input/42/GetRecordReq",
                   R"({"res":"/x/res/","teacher_sn":"T1","teacher_name":"Li","course_name":"Math",)"
                   R"("space_id":3,"space_location":"Room 3"})");
  ASSERT_TRUE(WaitAnswers(1));
  auto answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  // The answer topic is the request's base, then the id segment of the request topic, then a
  // slash: "/x/res/" and "42" give "/x/res/42/".
  EXPECT_EQ(answers[0].Topic, "/x/res/42/");
  auto body = framework::json::Parse(answers[0].Body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["ret"], 0);
  const std::string sn = (*body)["Record"].get<std::string>();
  EXPECT_EQ(sn.size(), 14u);
  auto row = dao_->DB().QueryRow("SELECT sn, teacher_sn, teacher_name, course_name, space_id, space_name FROM records");
  ASSERT_TRUE(row && *row);
  // The number sent back has to be the stored one, as the requester has no other handle on its
  // recording.
  EXPECT_EQ((*row)->Text(0), sn);
  EXPECT_EQ((*row)->Text(1), "T1");
  EXPECT_EQ((*row)->Text(2), "Li");
  EXPECT_EQ((*row)->Text(3), "Math");
  EXPECT_EQ((*row)->Int(4), 3);
  // The request's space_location ends up in the space_name column.
  EXPECT_EQ((*row)->Text(5), "Room 3");
}

// The create_record hook takes the place of the real registration, so the failure comes about
// without breaking the database. The requester must still get an answer, with ret -1 and an empty
// Record.
TEST_P(MqttService, FailedRegistrationIsAnsweredAsAFailure) {
  internal::mqtt::Options o;
  o.create_record = [](const messaging::protocol::GetRecordReq&) -> framework::errors::Result<std::string> {
    return framework::errors::Fail("db down");
  };
  auto svc = Start(std::move(o));
  // Opened after Start(), so lines logged while starting are not in the counts.
  testsupport::LogCapture log;
  broker_->Deliver("/record/input/42/GetRecordReq", R"({"res":"/x/res/"})");
  ASSERT_TRUE(WaitAnswers(1));
  auto body = framework::json::Parse(Answers()[0].Body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["ret"], -1);
  EXPECT_EQ((*body)["Record"], "");
  // A failure leaves two lines: one with the cause, one with the command, its data and its result.
  EXPECT_EQ(log.Count("create record failed, err:db down"), 1);
  EXPECT_EQ(log.Count({"process cmd:GetRecordReq, data:", "/x/res/", "failed, ret:-1"}), 1);
}

// Runs each kind of unusable request through the service and expects one matching log line and no
// answer. The kinds are a body that doesn't parse or has a wrong type, a primitive without a
// handler, and an answer base that can't be published to.
TEST_P(MqttService, BadBodiesUnknownPrimitivesAndBadAnswerTopicsPublishNothing) {
  auto svc = Start();
  // "+" and "#" are MQTT wildcards, valid in subscriptions but not in a topic to publish on.
  // U+0001 is a control character and U+FFFE a noncharacter, which MQTT strings should not carry
  // either.
  struct Case {
    const char* topic;
    std::string body;
    const char* line;
  } cases[] = {
      {"/record/input/42/GetRecordReq", "not json", "unmarshal msg failed, err:"},
      {"/record/input/42/GetRecordReq", R"({"teacher_sn":5})", "unmarshal msg failed, err:"},
      {"/record/input/42/Nope", "{}", "can not find msg:Nope process handler"},
      {"/record/input/42/GetRecordReq", R"({"res":"/x/+/"})", "unusable response topic"},
      {"/record/input/42/GetRecordIndexUrlReq", R"({"res":"/x/#"})", "unusable response topic"},
      {"/record/input/42/GetRecordIndexUrlReq", R"({"res":"/x/\u0001/"})", "unusable response topic"},
      {"/record/input/42/GetRecordIndexUrlReq", R"({"res":"/x/\uFFFE/"})", "unusable response topic"},
      {"/record/input/42/GetRecordIndexUrlReq", R"({"res":""})", "named no response topic"},
  };
  for (const auto& c : cases) {
    // A new capture per case keeps the expected count at 1, though several cases share the same
    // log text.
    testsupport::LogCapture log;
    broker_->Deliver(c.topic, c.body);
    EXPECT_EQ(log.Count(c.line), 1) << c.body << "\n" << log.All();
  }
  // An answer that must not come can't be waited for, so a late one gets 50 ms to show up before
  // the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(Answers().empty());
  // The request with "+" in its answer base still registered its recording.
  EXPECT_EQ(Records(), 1);
}

// Answers that would come back to this service as its own requests or
// answers are refused before anything is stored.
TEST_P(MqttService, AnswerTopicsUnderOwnSubscriptionsAreRefused) {
  auto svc = Start();
  // The bases cover the three subscriptions: "/record/input/#", "/record/res/#" and
  // "/app/morvale/state/#". The last case shows that the rule holds for the index request as well
  // as for recordings.
  struct Case {
    const char* topic;
    const char* res;
  } cases[] = {
      {"/record/input/9/GetRecordReq", "/record/input/9/GetRecordReq/"},
      {"/record/input/9/GetRecordReq", "/record/res/"},
      {"/record/input/9/GetRecordReq", "/app/morvale/state/"},
      {"/record/input/9/GetRecordIndexUrlReq", "/record/input/"},
  };
  for (const auto& c : cases) {
    testsupport::LogCapture log;
    // Doubled braces are literal ones in a format string, so "/record/res/" becomes
    // {"res":"/record/res/"}.
    broker_->Deliver(c.topic, fmt::format(R"({{"res":"{}"}})", c.res));
    EXPECT_EQ(log.Count("lies under this service's own subscriptions, request refused"), 1) << c.res << log.All();
  }
  // A base beside them is answered as usual.
  broker_->Deliver("/record/input/9/GetRecordIndexUrlReq", R"({"res":"/record/answers/"})");
  ASSERT_TRUE(WaitAnswers(1));
  auto answers = Answers();
  // The accepted request was delivered last, so exactly one answer here also shows that the
  // refused ones published nothing.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Topic, "/record/answers/9/");
  // The index request stores no recording, so a row here could only come from a refused one.
  EXPECT_EQ(Records(), 0);
}

// Changes the configured address between two requests and expects each answer to carry the value
// in force when its request came in.
TEST_P(MqttService, IndexAddressReadAtTheTimeOfEachRequest) {
  auto svc = Start();
  broker_->Deliver("/record/input/7/GetRecordIndexUrlReq", R"({"res":"/sso/res/"})");
  // The first request has to be handled before this reload, or its answer would already hold the
  // second address.
  ASSERT_TRUE(config_.LoadText("mqtt:\n  broker: broker.test\nproject:\n  frontend: http://front/two\n"));
  broker_->Deliver("/record/input/8/GetRecordIndexUrlReq", R"({"res":"/sso/res/"})");
  ASSERT_TRUE(WaitAnswers(2));
  auto answers = Answers();
  EXPECT_EQ(answers[0].Topic, "/sso/res/7/");
  EXPECT_EQ(answers[1].Topic, "/sso/res/8/");
  EXPECT_EQ(framework::json::Parse(answers[0].Body).value()["index_url"], "http://front/one");
  EXPECT_EQ(framework::json::Parse(answers[1].Body).value()["index_url"], "http://front/two");
}

// Sends the same device twice, first with id 2, which is logged and dropped, then with id 1, which
// is stored. The order matters: the lookup in between must find nothing.
TEST_P(MqttService, OnlyReportsWithIdOneStoreTheDevice) {
  auto svc = Start();
  testsupport::LogCapture log;
  broker_->Deliver("/record/input/9/RecordDeviceReport",
                   R"({"devId":"D9","ip":"10.0.0.9","name":"n","location":"l","authState":1,"state":0,"id":2})");
  // The inner braces hold the two head strings, both empty here. The final "1 0 2" is authState,
  // state and id.
  EXPECT_EQ(log.Count("外置录播设备暂时不处理, ID:2,reportInfo={{ } D9 10.0.0.9 n l 1 0 2}"), 1) << log.All();
  EXPECT_FALSE(dao_->GetDeviceByCentralControlId("D9"));

  broker_->Deliver("/record/input/9/RecordDeviceReport",
                   R"({"devId":"D9","ip":"10.0.0.9","name":"n","location":"l","authState":1,"state":1,"id":1})");
  auto stored = dao_->GetDeviceByCentralControlId("D9");
  ASSERT_TRUE(stored) << log.All();
  EXPECT_EQ(stored->Type, 2);
  EXPECT_EQ(stored->IP, "10.0.0.9");
  // A device report is not answered, whether it was stored or dropped.
  EXPECT_TRUE(Answers().empty());
}

// The device_report hook fails in place of the real storing. The body carries id 1 because a
// report with id 2 would be dropped before it is stored.
TEST_P(MqttService, FailedDeviceReportIsLogged) {
  internal::mqtt::Options o;
  o.device_report = [](const messaging::protocol::RecordDeviceReportReq&) -> framework::errors::Status {
    return framework::errors::Fail("db down");
  };
  auto svc = Start(std::move(o));
  testsupport::LogCapture log;
  broker_->Deliver("/record/input/9/RecordDeviceReport", R"({"devId":"D9","id":1})");
  EXPECT_EQ(log.Count("handle device report failed, err:db down"), 1);
  EXPECT_EQ(log.Count({"process cmd:RecordDeviceReport", "failed, ret:-1"}), 1);
}

// Feeds the three kinds of message that are only logged, and checks both their text and that a
// token value does not reach the log.
TEST_P(MqttService, LogsStatesWithSecretsMasked) {
  auto svc = Start();
  testsupport::LogCapture log;
  broker_->Deliver("/app/morvale/state/AppStateReport", R"({"state":"online","app_name":"sso"})");
  broker_->Deliver("/record/input/1/DevStatusUpdate", R"({"token":"s3cret","x":1})");
  // Not JSON on purpose: a body that can't be parsed for masking is still logged as it came.
  broker_->Deliver("/record/input/1/FTPUploadState", "raw text");
  EXPECT_EQ(log.Count("recv app :sso state:online"), 1);
  EXPECT_EQ(log.Count("recv devStatusUpdate msg :"), 1);
  EXPECT_EQ(log.Count("recv ftpUploadState msg :raw text "), 1);
  // Looks through the whole capture, since a message is logged by its own handler and also by the
  // general receive line.
  EXPECT_EQ(log.Count("s3cret"), 0) << log.All();
  EXPECT_EQ(log.Count({"recv player mqtt msg :/record/input/1/FTPUploadState  raw text"}), 1);
}

// Checks the service's subscriptions, its first publication and the will that it hands over on
// connecting. Both states are retained, so a later subscriber learns the latest one at once; the
// broker sends the will itself when the connection is lost without a proper disconnect.
TEST_P(MqttService, AnnouncesOnlineRetainedWithARetainedOfflineWill) {
  auto svc = Start();
  const auto& cfg = svc->config();
  EXPECT_EQ(cfg.Broker, "broker.test");
  // Fatal, because the lines below index the list.
  ASSERT_EQ(cfg.SubscribeTopics.size(), 3u);
  EXPECT_EQ(cfg.SubscribeTopics[0]->Topic, "/record/input/#");
  EXPECT_EQ(cfg.SubscribeTopics[1]->Topic, "/record/res/#");
  EXPECT_EQ(cfg.SubscribeTopics[2]->Topic, "/app/morvale/state/#");

  // Start() waits for the subscriptions only, so the announcement may still be on its way.
  ASSERT_TRUE(broker_->WaitPublished(1, 2s));
  auto hello = broker_->Published()[0];
  EXPECT_EQ(hello.Topic, "/app/morvale/state/AppStateReport");
  EXPECT_TRUE(hello.Retained);
  auto hb = framework::json::Parse(hello.Body).value();
  EXPECT_EQ(hb["state"], "online");
  EXPECT_EQ(hb["app_name"], "record");

  auto opts = broker_->Options();
  ASSERT_FALSE(opts.empty());
  EXPECT_EQ(opts[0].client_id, client_id_);
  ASSERT_TRUE(opts[0].will.has_value());
  EXPECT_EQ(opts[0].will->Topic, "/app/morvale/state/AppStateReport");
  EXPECT_TRUE(opts[0].will->Retained);
  EXPECT_EQ(framework::json::Parse(opts[0].will->Body).value()["state"], "offline");
}

// TEST_P bodies run only when instantiated. The single value makes each test run once, with
// "mysql" as the database parameter.
INSTANTIATE_TEST_SUITE_P(MariaDB, MqttService, ::testing::Values("mysql"));

}  // namespace
