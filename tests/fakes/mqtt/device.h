#pragma once
// A device of the platform's own line on the MQTT broker: takes recorder
// control on /morvale/device/control/<id>/RecordCtrl and checks its
// signature (MD5 of salt + "ts" + topic, "ver" 3, a recent "ts"), and
// reports itself to the recording application.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/mqtt/peer.h"

namespace fakes {

class FakeDevice {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 8883;
    std::string user;  // the broker account ("device")
    std::string password;
    std::string device_id;
    std::string salt;  // the signing salt shared with the server
    std::int64_t max_skew_seconds = 60;
  };
  struct Command {
    std::string topic;
    std::string body;
    int cmd = 0;
    std::optional<std::int64_t> id;
    bool signature_ok = false;
    std::string reason;  // why the signature was refused
  };

  explicit FakeDevice(Options o);
  framework::errors::Status Start();
  std::vector<Command> Commands() const;
  // Publishes a RecordDeviceReport for this device (sub-device id 1, which
  // the server takes) on /record/input/<seq>/RecordDeviceReport.
  framework::errors::Status Report(const std::string& ip, const std::string& name, const std::string& location,
                                   int state);
  bool WaitCommands(std::size_t n, std::chrono::milliseconds timeout) const;

  // The check itself, for tests that hold a body and topic already.
  static bool Verify(const std::string& salt, const std::string& topic, const std::string& body, std::int64_t now,
                     std::int64_t max_skew, std::string* reason);

 private:
  Options o_;
  std::unique_ptr<MqttPeer> peer_;
  int next_report_ = 1;
};

}  // namespace fakes
