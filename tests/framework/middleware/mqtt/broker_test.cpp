// Against a Mosquitto of the test's own on an ephemeral port, so the shared
// broker is never restarted.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "fakes/mqtt/peer.h"
#include "framework/app/app.h"
#include "framework/middleware/mqtt/mqtt.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/private_broker.h"
#include "support/services.h"

namespace framework::middleware::mqtt {
namespace {

using namespace std::chrono_literals;

// Binds a loopback socket with port 0, which makes the kernel pick an unused port, and reads the
// choice back with getsockname. The socket is closed before returning so that the broker can bind
// the same port. Returns -1 when either call fails, which callers check with ASSERT_GT.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

using testsupport::Eventually;

TEST(PrivateBrokerRestart, HelloAndSubscriptionsComeBack) {
  testsupport::LogCapture log(framework::log::Level::Info);
  const int port = FreePort();
  ASSERT_GT(port, 0);
  testsupport::PrivateBroker broker(port);
  ASSERT_TRUE(broker.Start());
  const auto acc = testsupport::Mqtt();

  // A second, independent client watches what the broker passes on. It subscribes before the
  // client under test exists, so the first hello cannot slip past it.
  auto peer = std::make_unique<fakes::MqttPeer>(
      fakes::MqttPeer::Options{"127.0.0.1", port, acc.sso_user, acc.sso_password, ""});
  ASSERT_TRUE(peer->Connect());
  ASSERT_TRUE(peer->Subscribe("/app/hello/#"));

  // Guards got, which the message handler fills while the test thread polls its size.
  std::mutex mu;
  std::vector<Message> got;
  RegistryDeps deps;  // the real client library
  deps.defaults = [&] {
    Options o = DefaultOptions();
    o.Username = acc.user;
    o.Password = acc.password;
    return o;
  };
  Registry reg(std::move(deps));
  auto c = reg.NewClient(
      "default",
      [&](const Message& m, void*) {
        std::lock_guard lock(mu);
        got.push_back(m);
        return 0;
      },
      [port](Options o) {
        o.Brokers = {"tcp://127.0.0.1:" + std::to_string(port)};
        return o;
      },
      Message{"/app/will/fw", "gone", false}, Message{"/app/hello/fw", "hello", true}, {Topic{"/iot/+/cmd"}});
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(peer->WaitTopic("/app/hello/fw", 10s));
  // A command published before the broker granted the filter would not reach the client, so the
  // test waits for the grant first.
  ASSERT_TRUE(Eventually([&] { return c->Subscribed(); }, 10s));
  ASSERT_TRUE(peer->Publish("/iot/1/cmd", "one"));
  ASSERT_TRUE(Eventually(
      [&] {
        std::lock_guard lock(mu);
        return got.size() == 1;
      },
      10s));

  broker.Stop();
  // The loss has to be noticed before the broker returns. Otherwise the later wait for Connected
  // could be satisfied by the state of the old connection.
  ASSERT_TRUE(Eventually([&] { return !c->Connected(); }, 10s));
  // The old peer lost its session with the broker, so a new one is connected and subscribed after
  // the restart.
  peer.reset();
  ASSERT_TRUE(broker.Start());  // forgets retained messages: a hello seen now is a new one
  peer = std::make_unique<fakes::MqttPeer>(
      fakes::MqttPeer::Options{"127.0.0.1", port, acc.sso_user, acc.sso_password, ""});
  ASSERT_TRUE(peer->Connect());
  ASSERT_TRUE(peer->Subscribe("/app/hello/#"));

  // The client library reconnects by itself; the registry subscribes and says hello again.
  ASSERT_TRUE(Eventually([&] { return c->Connected() && c->Subscribed(); }, 20s)) << log.All();
  ASSERT_TRUE(peer->WaitTopic("/app/hello/fw", 10s));
  // A different topic and body tell this message apart from the one sent before the restart.
  ASSERT_TRUE(peer->Publish("/iot/2/cmd", "two"));
  ASSERT_TRUE(Eventually(
      [&] {
        std::lock_guard lock(mu);
        return got.size() == 2;
      },
      10s));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(got[1].Topic, "/iot/2/cmd");
    EXPECT_EQ(got[1].Body, "two");
  }
  // One line for the first connection and one for the return. The number of reconnection attempts
  // depends on how long the broker was away, so that line only has a lower bound.
  EXPECT_EQ(log.Count("[MIDDLEWARE-MQTT] client default is connected"), 2);
  EXPECT_GE(log.Count("[MIDDLEWARE-MQTT] client default is reconnecting"), 1);
}

TEST(PrivateBrokerRestart, ReconnectsLogInWithTheOptionsSetMeanwhile) {
  testsupport::LogCapture log(framework::log::Level::Info);
  const int port = FreePort();
  ASSERT_GT(port, 0);
  testsupport::PrivateBroker broker(port);
  ASSERT_TRUE(broker.Start());
  const auto acc = testsupport::Mqtt();
  RegistryDeps deps;  // the real client library
  deps.defaults = [&] {
    Options o = DefaultOptions();
    o.Username = acc.user;
    o.Password = acc.password;
    return o;
  };
  Registry reg(std::move(deps));
  auto c = reg.NewClient("creds", nullptr,
                         [port](Options o) {
                           o.Brokers = {"tcp://127.0.0.1:" + std::to_string(port)};
                           // Keeps the pause between attempts at two seconds or less, so that the
                           // four-second sleep below leaves room for an attempt with the wrong
                           // password.
                           o.MaxReconnectInterval = std::chrono::seconds(2);
                           return o;
                         },
                         std::nullopt, std::nullopt, {Topic{"/iot/#"}});
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Eventually([&] { return c->Connected(); }, 10s)) << log.All();

  // A password changed through SetOpts is the one the library's own
  // reconnection presents: the broker refuses it.
  c->SetOpts([](Options o) {
    // The live connection is already authenticated, so the changed password first matters at the
    // next login, which the restart below forces.
    o.Password = "not-the-password";
    return o;
  });
  broker.Stop();
  ASSERT_TRUE(Eventually([&] { return !c->Connected(); }, 10s));
  ASSERT_TRUE(broker.Start());
  // A connection that must not happen cannot be polled for, so the test waits a fixed time and
  // then looks.
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(c->Connected()) << "reconnected with the credentials of the first connection";

  // With the right password back, the same client has to recover without being created again,
  // which also shows that the refused logins did not end its attempts.
  c->SetOpts([&acc](Options o) {
    o.Password = acc.password;
    return o;
  });
  EXPECT_TRUE(Eventually([&] { return c->Connected() && c->Subscribed(); }, 20s)) << log.All();
}

TEST(ApplicationStart, CreatesTheDefaultClientWhenAsked) {
  const int port = FreePort();
  ASSERT_GT(port, 0);
  testsupport::PrivateBroker broker(port);
  ASSERT_TRUE(broker.Start());
  const auto acc = testsupport::Mqtt();
  fakes::MqttPeer peer({"127.0.0.1", port, acc.sso_user, acc.sso_password, ""});
  ASSERT_TRUE(peer.Connect());
  ASSERT_TRUE(peer.Subscribe("/app/hello/#"));

  auto mq = std::make_shared<Conf>();
  mq->Hello = Message{"/app/hello/app", "up", false};
  mq->Subs = {Topic{"/iot/#"}};
  // The port and account are captured by value, so the callback does not depend on the lifetime of
  // the test's locals. The login is set here because this test does not supply a RegistryDeps with
  // its own defaults.
  mq->SetOpts = [port, acc](Options o) {
    o.Brokers = {"tcp://127.0.0.1:" + std::to_string(port)};
    o.Username = acc.user;
    o.Password = acc.password;
    return o;
  };
  auto conf = app::Conf::New("mqttapp", "", "", "", 0, 0);
  conf->UseMQTT(mq);
  // Init creates the client from the configuration, so the peer must already be listening for the
  // hello, which is not retained and would not be replayed to a late subscriber.
  auto application = app::APP::Init("mqttapp", "1", "", "", conf);
  ASSERT_NE(application, nullptr);
  // The client is registered by the time Init returns, while its hello may arrive later and is
  // therefore waited for.
  EXPECT_EQ(Default().Count(), 1);
  ASSERT_TRUE(peer.WaitTopic("/app/hello/app", 10s));
}

}  // namespace
}  // namespace framework::middleware::mqtt
