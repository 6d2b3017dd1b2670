/*
 * Plays the device end of recorder control on top of an MqttPeer, which owns the broker link and
 * stores what arrives. Start connects and then subscribes, so it comes before waiting for commands
 * or reporting. Nothing is judged on arrival: Commands re-reads the peer's stored messages on each
 * call and runs the static Verify over every one.
 */
#include "fakes/mqtt/device.h"

#include <chrono>

#include "framework/tools/md5.h"
#include "framework/utils/json/json.h"

namespace fakes {

FakeDevice::FakeDevice(Options o) : o_(std::move(o)) {
  // The empty last option is the client id, which makes MqttPeer generate a unique one.
  peer_ = std::make_unique<MqttPeer>(MqttPeer::Options{o_.host, o_.port, o_.user, o_.password, ""});
}

framework::errors::Status FakeDevice::Start() {
  if (auto st = peer_->Connect(); !st) return st;
  return peer_->Subscribe("/morvale/device/control/" + o_.device_id + "/RecordCtrl");
}

bool FakeDevice::Verify(const std::string& salt, const std::string& topic, const std::string& body, std::int64_t now,
                        std::int64_t max_skew, std::string* reason) {
  auto set = [&](const char* r) {
    if (reason) *reason = r;
    return false;
  };
  auto j = framework::json::Parse(body);
  if (!j || !j->is_object()) return set("not a JSON object");
  std::string primitive, token;
  std::int64_t ts = 0;
  int ver = 0;
  try {
    framework::json::Get(*j, "primative", primitive);
    framework::json::Get(*j, "token", token);
    framework::json::Get(*j, "ts", ts);
    framework::json::Get(*j, "ver", ver);
  } catch (const std::exception&) {
    return set("bad head");
  }
  if (primitive != "RecordCtrl") return set("wrong primitive");
  if (ver != 3) return set("wrong protocol version");
  // Both ends of the window are accepted: with now 1000 and max_skew 60, ts 940 and 1060 pass
  // while 939 and 1061 are stale.
  if (ts < now - max_skew || ts > now + max_skew) return set("stale signature");
  // The parts are joined without separators, so salt "s", ts 1000 and topic "t" hash as "s1000t".
  // Including the topic ties a token to the topic it was sent on.
  if (token != framework::tools::Md5(salt + std::to_string(ts) + topic)) return set("bad token");
  return true;
}

std::vector<FakeDevice::Command> FakeDevice::Commands() const {
  std::vector<Command> out;
  // One clock reading, taken at the call and not at arrival, serves all messages, so the same
  // stored command can pass now and be stale in a later call.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const auto& m : peer_->Messages()) {
    Command c;
    c.topic = m.topic;
    c.body = m.body;
    c.signature_ok = Verify(o_.salt, m.topic, m.body, now, o_.max_skew_seconds, &c.reason);
    // Parsed separately from Verify, so a command with a refused signature still shows its cmd and
    // id. A body that isn't an object keeps cmd 0 and no id.
    if (auto j = framework::json::Parse(m.body); j && j->is_object()) {
      try {
        framework::json::Get(*j, "cmd", c.cmd);
        if (j->contains("id")) {
          std::int64_t id = 0;
          framework::json::Get(*j, "id", id);
          c.id = id;
        }
      } catch (const std::exception&) {
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

framework::errors::Status FakeDevice::Report(const std::string& ip, const std::string& name,
                                             const std::string& location, int state) {
  framework::json::Json body{{"devId", o_.device_id}, {"ip", ip},       {"name", name}, {"location", location},
                             {"authState", 1},        {"state", state}, {"id", 1}};
  // The sequence starts at 1 and advances on each call, even if the publish then fails.
  const std::string topic = "/record/input/" + std::to_string(next_report_++) + "/RecordDeviceReport";
  return peer_->Publish(topic, framework::json::Dump(body));
}

bool FakeDevice::WaitCommands(std::size_t n, std::chrono::milliseconds timeout) const {
  // Counts every message the peer has stored since it started, including those whose signature
  // fails.
  return peer_->WaitFor([n](const std::vector<PeerMessage>& v) { return v.size() >= n; }, timeout);
}

}  // namespace fakes
