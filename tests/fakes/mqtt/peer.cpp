/*
 * Wraps the Paho async client as a blocking test peer. Incoming messages arrive on the client's
 * own thread, where the callback stores them under Impl's mutex, wakes waiters and then runs the
 * optional hook. Messages, WaitFor and WaitTopic read that store from test threads. Client
 * exceptions are turned into a failed Status, so callers need not catch them.
 */
#include "fakes/mqtt/peer.h"

#include <mqtt/async_client.h>

#include <atomic>

namespace fakes {

using framework::errors::Fail;
using framework::errors::Status;

struct MqttPeer::Impl {
  Options o;
  std::unique_ptr<::mqtt::async_client> cli;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<PeerMessage> got;
  std::function<void(const PeerMessage&)> hook;
};

namespace {
std::string UniqueId() {
  // A broker disconnects an existing client when another joins with the same id. The process id
  // separates test processes and the counter separates peers within one, as in "peer-4321-0" and
  // then "peer-4321-1".
  static std::atomic<int> n{0};
  return "peer-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}
}  // namespace

MqttPeer::MqttPeer(Options o) : impl_(std::make_unique<Impl>()) {
  if (o.client_id.empty()) o.client_id = UniqueId();
  impl_->o = std::move(o);
  impl_->cli = std::make_unique<::mqtt::async_client>("tcp://" + impl_->o.host + ":" + std::to_string(impl_->o.port),
                                                      impl_->o.client_id);
  // The callback keeps a raw pointer to Impl, whose address stays fixed while impl_ owns it. The
  // destructor removes the callback before Impl is freed.
  Impl* im = impl_.get();
  impl_->cli->set_message_callback([im](::mqtt::const_message_ptr m) {
    PeerMessage pm{m->get_topic(), m->to_string(), m->is_retained()};
    std::function<void(const PeerMessage&)> hook;
    {
      std::lock_guard lock(im->mu);
      // With keep_messages off, the hook still runs, but Messages, WaitFor and WaitTopic see
      // nothing.
      if (im->o.keep_messages) im->got.push_back(pm);
      hook = im->hook;
    }
    // Waiters are woken before the hook runs, so WaitFor can return while the hook is still
    // working on that message.
    im->cv.notify_all();
    if (hook) hook(pm);
  });
}

MqttPeer::~MqttPeer() {
  Disconnect();
  impl_->cli->set_message_callback(nullptr);
}

Status MqttPeer::Connect() {
  try {
    auto opts = ::mqtt::connect_options_builder()
                    .clean_session(true)
                    .mqtt_version(MQTTVERSION_3_1_1)
                    .user_name(impl_->o.user)
                    .password(impl_->o.password)
                    .connect_timeout(std::chrono::seconds(5))
                    .finalize();
    impl_->cli->connect(opts)->wait();
    return {};
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Status MqttPeer::Subscribe(const std::string& filter, int qos) {
  try {
    auto tok = impl_->cli->subscribe(filter, qos);
    tok->wait();
    // A refusal comes back as a return code, not an exception: in MQTT 3.1.1, 0 to 2 is the
    // granted QoS and 0x80 means failure.
    if (tok->get_return_code() >= 0x80) return Fail("subscription refused");
    return {};
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Status MqttPeer::Publish(const std::string& topic, const std::string& body, bool retained, int qos) {
  try {
    impl_->cli->publish(topic, body.data(), body.size(), qos, retained)->wait();
    return {};
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Status MqttPeer::PublishAsync(const std::string& topic, const std::string& body, bool retained, int qos) {
  try {
    // The delivery token is dropped, so success means only that the client accepted the message; a
    // later delivery failure is not reported.
    impl_->cli->publish(topic, body.data(), body.size(), qos, retained);
    return {};
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

void MqttPeer::Disconnect() {
  try {
    // The wait is bounded so that teardown cannot hang on a dead broker, and exceptions are
    // swallowed because the destructor calls this.
    if (impl_->cli->is_connected()) impl_->cli->disconnect()->wait_for(std::chrono::seconds(2));
  } catch (...) {
  }
}

void MqttPeer::OnMessage(std::function<void(const PeerMessage&)> fn) {
  std::lock_guard lock(impl_->mu);
  impl_->hook = std::move(fn);
}

std::vector<PeerMessage> MqttPeer::Messages() const {
  std::lock_guard lock(impl_->mu);
  return impl_->got;
}

bool MqttPeer::WaitFor(const std::function<bool(const std::vector<PeerMessage>&)>& pred,
                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // pred runs with mu held, so it must not call Messages, Clear or OnMessage on this peer, which
  // would lock the mutex again.
  return impl_->cv.wait_for(lock, timeout, [&] { return pred(impl_->got); });
}

bool MqttPeer::WaitTopic(const std::string& topic, std::chrono::milliseconds timeout, PeerMessage* out) const {
  // Filled inside the predicate, under the lock, with the earliest match. Messages stored before
  // the call count too, and on timeout *out is left untouched.
  PeerMessage found;
  bool ok = WaitFor(
      [&](const std::vector<PeerMessage>& v) {
        for (const auto& m : v)
          if (m.topic == topic) {
            found = m;
            return true;
          }
        return false;
      },
      timeout);
  if (ok && out) *out = found;
  return ok;
}

void MqttPeer::Clear() {
  std::lock_guard lock(impl_->mu);
  impl_->got.clear();
}

}  // namespace fakes
