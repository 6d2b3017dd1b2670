// Simulated recording devices speaking the device protocol over HTTP: the
// tests' fake device as a program, for a local run and manual checks. For
// development only; never installed.
//   stelvo-dev-device [--listen HOST:PORT]... [--user admin] [--password admin]
//                     [--device-id N] [--count N]
// Each --listen starts one device there (port 0: a free one); without any,
// --count devices start on free ports of 127.0.0.1. Device ids count up from
// --device-id. Prints each device's address, then serves until SIGINT or
// SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fakes/programs/stop_signal.h"
#include "fakes/recorddevice/fake_device.h"

namespace {

void SetListen(fakes::FakeRecordDevice::Options& o, const std::string& value) {
  auto colon = value.rfind(':');
  o.host = value.substr(0, colon);
  o.port = colon == std::string::npos ? 0 : static_cast<std::uint16_t>(std::atoi(value.c_str() + colon + 1));
}
}  // namespace

int main(int argc, char** argv) {
  fakes::FakeRecordDevice::Options options;
  options.keep_log = false;  // serves for hours: the request log would only grow
  std::vector<std::string> listens;
  int count = 1;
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
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (listens.empty()) listens.assign(static_cast<std::size_t>(count), "127.0.0.1:0");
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
  stop.Wait();
  return 0;
}
