// A fake recording device for manual checks:
//   fake_record_device [--listen 127.0.0.1:0] [--user admin] [--password admin] [--count N]
// Starts N devices on consecutive ports (or free ones), prints their
// addresses, and serves until interrupted.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fakes/recorddevice/fake_device.h"

namespace {
// The handler only sets this flag, one of the few things allowed inside a signal handler; main
// does the actual shutdown.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  fakes::FakeRecordDevice::Options options;
  int count = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--listen") {
      auto colon = value.rfind(':');
      options.host = value.substr(0, colon);
      if (colon != std::string::npos) options.port = static_cast<std::uint16_t>(std::atoi(value.c_str() + colon + 1));
    } else if (flag == "--user") {
      options.username = value;
    } else if (flag == "--password") {
      options.password = value;
    } else if (flag == "--count") {
      // atoi gives 0 for text that is not a number, so such a count becomes 1.
      count = std::max(1, std::atoi(value.c_str()));
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::vector<std::unique_ptr<fakes::FakeRecordDevice>> devices;
  for (int i = 0; i < count; ++i) {
    auto o = options;
    // Counted from the requested port: 9000 with three devices gives 9000, 9001 and 9002. Port 0
    // stays 0, so each device gets a free one.
    if (o.port != 0) o.port = static_cast<std::uint16_t>(o.port + i);
    o.device_id += i;
    auto d = std::make_unique<fakes::FakeRecordDevice>(o);
    // One failed start ends the program; devices already started are destroyed with the vector.
    if (auto st = d->Start(); !st) {
      std::fprintf(stderr, "start: %s\n", st.error().Text().c_str());
      return 1;
    }
    std::printf("%s\n", d->Address().c_str());
    devices.push_back(std::move(d));
  }
  // Piped output is buffered, so without this a reader would not see the addresses while the
  // program waits.
  std::fflush(stdout);
  while (g_stop == 0) ::pause();
  return 0;
}
