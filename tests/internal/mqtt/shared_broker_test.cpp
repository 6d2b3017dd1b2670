// The MQTT service on the shared test broker, with its ACL: a request from
// a device is answered on the requester's base.
#include <gtest/gtest.h>

#include "fakes/mqtt/peer.h"
#include "framework/utils/json/json.h"
#include "internal/dao/fixture.h"
#include "internal/helper/helper.h"
#include "internal/mqtt/mqtt_client.h"
#include "messaging/mqtt/mqtt.h"
#include "support/services.h"
#include "support/subprocess.h"
#include "tools/netdisk/client.h"

namespace {

using namespace std::chrono_literals;
namespace mq = messaging::mqtt;

// The manager is made in the test body, since it needs the shared broker's port and password; this
// class only restores the default before that manager goes away.
class SharedBroker : public daotest::SqlDaoTest {
 protected:
  void TearDown() override {
    mq::SwapDefault(previous_);
    mgr_.reset();
    daotest::SqlDaoTest::TearDown();
  }
  std::unique_ptr<mq::Manager> mgr_;
  mq::Manager* previous_ = nullptr;
};

TEST_P(SharedBroker, RecordingRequestAnsweredThroughTheRealBroker) {
  const auto b = testsupport::Mqtt();
  mq::ManagerOptions o;
  // No factory is set, so the manager opens real connections instead of in-memory ones.
  o.port = b.port;
  o.password = b.password;
  // Short, so that a failed attempt can be repeated many times within the ten-second wait below.
  o.retry_period = 200ms;
  mgr_ = std::make_unique<mq::Manager>(o);
  previous_ = mq::SwapDefault(mgr_.get());
  auto helper = std::make_shared<internal::helper::Helper>(
      tools::netdisk::NewNetdiskClient(std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')), *dao_);
  internal::mqtt::Options so;
  so.broker = b.host;
  auto svc = std::make_shared<internal::mqtt::MqttClient>(helper, so);
  ASSERT_TRUE(svc->Init());
  svc->Run();
  // Must equal the id that the service builds from the process id, as IsSubscribed looks it up by
  // that name.
  const std::string id = "record" + std::to_string(::getpid()) + "_0";
  // The request is not retained, so the broker would not keep it for a service that subscribes
  // later.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return mgr_->IsSubscribed(id); }, 10s));

  fakes::MqttPeer device({b.host, b.port, b.device_user, b.device_password, ""});
  ASSERT_TRUE(device.Connect());
  // Subscribed before the request goes out, or the answer could pass unseen. The filter covers
  // "/x/res/42/".
  ASSERT_TRUE(device.Subscribe("/x/res/#"));
  ASSERT_TRUE(device.Publish("/record/input/42/GetRecordReq", R"({"res":"/x/res/","teacher_sn":"T1"})"));
  fakes::PeerMessage answer;
  ASSERT_TRUE(device.WaitTopic("/x/res/42/", 5s, &answer));
  auto body = framework::json::Parse(answer.body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["ret"], 0);
  EXPECT_EQ((*body)["Record"].get<std::string>().size(), 14u);
  EXPECT_TRUE(mgr_->IsConnected(id));  // the answer did not cost the connection
}

INSTANTIATE_TEST_SUITE_P(MariaDB, SharedBroker, ::testing::Values("mysql"));

}  // namespace
