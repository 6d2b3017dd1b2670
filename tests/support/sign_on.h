#pragma once
// What the log-in suites share: one client of the application "record" on
// the shared broker, installed as the process's default manager, and one fake
// single-sign-on peer that knows the user "alice" (password "pa55").
#include <chrono>
#include <memory>
#include <string>

#include "fakes/mqtt/sso.h"
#include "messaging/mqtt/mqtt.h"
#include "support/eventually.h"
#include "support/services.h"

namespace testsupport {

class SignOnPeers {
 public:
  // Connects both; Ready() tells whether the broker took the subscription and
  // the peer started.
  void Start() {
    using namespace std::chrono_literals;
    StartClient();
    auto m = Mqtt();
    sso_ = std::make_unique<fakes::FakeSso>(fakes::FakeSso::Options{m.host, m.port, m.sso_user, m.sso_password,
                                                                    "http://sso.test/index", 7200, 1000ms, 3500ms});
    ready_ = ready_ && sso_->Start().has_value();
    sso_->AddUser({"alice", "pa55", 7, "Alice", "9001,9006", 2});
  }
  // Only the client "record", for a sign-on peer that runs elsewhere.
  void StartClient() {
    using namespace std::chrono_literals;
    auto m = Mqtt();
    messaging::mqtt::ManagerOptions o;
    o.port = m.port;
    o.password = m.password;
    o.retry_period = 200ms;
    mgr_ = std::make_unique<messaging::mqtt::Manager>(o);
    messaging::mqtt::Config cfg;
    cfg.Broker = m.host;
    cfg.SubscribeTopics = {std::make_shared<messaging::mqtt::SubscribeTopic>("/record/res/#")};
    mgr_->RegisterSubscribeHandler(
        "record1", 1, [](const messaging::topic::Value&, const std::string&) { return 0; }, cfg);
    messaging::mqtt::SwapDefault(mgr_.get());
    ready_ = Eventually([this] { return mgr_->IsSubscribed("record1_0"); }, 10s);
  }
  void Stop() {
    messaging::mqtt::SwapDefault(nullptr);
    sso_.reset();
    mgr_.reset();
  }

  bool Ready() const { return ready_; }
  fakes::FakeSso& Sso() { return *sso_; }

 private:
  std::unique_ptr<messaging::mqtt::Manager> mgr_;
  std::unique_ptr<fakes::FakeSso> sso_;
  bool ready_ = false;
};

}  // namespace testsupport
