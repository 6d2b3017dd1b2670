// Simulated recording devices: the tests' fake devices as a program, for a
// local run and manual checks. For development only; never installed.
//   stelvo-dev-device [--listen HOST:PORT]... [--user admin] [--password admin]
//                     [--device-id N] [--count N]
//                     [--own-line ID [--own-line-ip IP] [--broker HOST:PORT]]
// Each --listen starts one device speaking the device protocol over HTTP
// there (port 0: a free one); without any, --count devices start on free
// ports of 127.0.0.1. Device ids count up from --device-id. --own-line adds
// a device of the platform's own line on the MQTT broker (account "device",
// password from STELVO_DEVICE_MQTT_PASSWORD): it reports itself, takes
// recorder control signed with STELVO_SIGN_SALT (the server's
// "mqtt.signSalt"; unsigned commands are refused) and reports its new state.
// Prints each HTTP device's address, then serves until SIGINT or SIGTERM.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fakes/mqtt/device.h"
#include "fakes/programs/stop_signal.h"
#include "fakes/recorddevice/fake_device.h"

namespace {

void SetListen(fakes::FakeRecordDevice::Options& o, const std::string& value) {
  auto colon = value.rfind(':');
  o.host = value.substr(0, colon);
  o.port = colon == std::string::npos ? 0 : static_cast<std::uint16_t>(std::atoi(value.c_str() + colon + 1));
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The own-line device's reported state after a recorder command: 2 start,
// 3 stop, 4 pause, 5 reboot; its states are 0 idle, 2 recording, 3 paused.
int StateAfter(int cmd, int state) {
  switch (cmd) {
    case 2:
      return 2;
    case 4:
      return 3;
    case 3:
    case 5:
      return 0;
    default:
      return state;
  }
}

// Reports at start, after each command it takes and every 10 s (a report
// sent before the server subscribed is lost), until stopped.
int RunOwnLine(const fakes::StopSignals& stop, fakes::FakeDevice::Options o, const std::string& ip) {
  fakes::FakeDevice device(o);
  if (auto st = device.Start(); !st) {
    std::fprintf(stderr, "stelvo-dev-device: broker %s:%d: %s\n", o.host.c_str(), o.port, st.error().Text().c_str());
    return 1;
  }
  const std::string name = "Own-line room " + o.device_id;
  int state = 0;
  std::size_t seen = 0;
  auto last = std::chrono::steady_clock::now() - std::chrono::hours(1);
  for (;;) {
    auto commands = device.Commands();
    bool changed = false;
    for (; seen < commands.size(); ++seen) {
      const auto& c = commands[seen];
      if (!c.signature_ok) {
        std::fprintf(stderr, "stelvo-dev-device: %s: command refused: %s\n", o.device_id.c_str(), c.reason.c_str());
        continue;
      }
      state = StateAfter(c.cmd, state);
      changed = true;
    }
    if (changed || std::chrono::steady_clock::now() - last >= std::chrono::seconds(10)) {
      if (auto st = device.Report(ip, name, "Demo floor", state); !st) {
        std::fprintf(stderr, "stelvo-dev-device: %s: report: %s\n", o.device_id.c_str(), st.error().Text().c_str());
      }
      last = std::chrono::steady_clock::now();
    }
    if (stop.WaitFor(std::chrono::milliseconds(500))) return 0;
  }
}
}  // namespace

int main(int argc, char** argv) {
  fakes::FakeRecordDevice::Options options;
  options.keep_log = false;  // serves for hours: the request log would only grow
  std::vector<std::string> listens;
  int count = 1;
  std::string own_line, own_line_ip = "127.0.0.3", broker = "127.0.0.1:8883";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--listen") {
      listens.push_back(value);
    } else if (flag == "--user") {
      options.username = value;
    } else if (flag == "--password") {
      options.password = value;
    } else if (flag == "--device-id") {
      options.device_id = std::atoll(value.c_str());
    } else if (flag == "--count") {
      count = std::max(1, std::atoi(value.c_str()));
    } else if (flag == "--own-line") {
      own_line = value;
    } else if (flag == "--own-line-ip") {
      own_line_ip = value;
    } else if (flag == "--broker") {
      broker = value;
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (listens.empty() && own_line.empty()) listens.assign(static_cast<std::size_t>(count), "127.0.0.1:0");
  const fakes::StopSignals stop;
  std::vector<std::unique_ptr<fakes::FakeRecordDevice>> devices;
  for (const auto& listen : listens) {
    auto o = options;
    SetListen(o, listen);
    o.device_id += static_cast<std::int64_t>(devices.size());
    auto d = std::make_unique<fakes::FakeRecordDevice>(o);
    if (auto st = d->Start(); !st) {
      std::fprintf(stderr, "stelvo-dev-device: %s: %s\n", listen.c_str(), st.error().Text().c_str());
      return 1;
    }
    std::printf("%s\n", d->Address().c_str());
    devices.push_back(std::move(d));
  }
  std::fflush(stdout);
  if (own_line.empty()) {
    stop.Wait();
    return 0;
  }
  const auto colon = broker.rfind(':');
  fakes::FakeDevice::Options o;
  o.host = broker.substr(0, colon);
  o.port = colon == std::string::npos ? 8883 : std::atoi(broker.c_str() + colon + 1);
  o.user = "device";
  o.password = Env("STELVO_DEVICE_MQTT_PASSWORD");
  o.device_id = own_line;
  o.salt = Env("STELVO_SIGN_SALT");
  return RunOwnLine(stop, o, own_line_ip);
}
