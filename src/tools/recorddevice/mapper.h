#pragma once
// The process-wide device registry: one logged-in session per device
// address, a keep-alive loop that drops devices that stop answering, and the
// discovery sweep of an address range.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/recorddevice/record_device.h"
#include "tools/recorddevice/session.h"
#include "tools/syncmap/sync_map.h"

namespace framework::config {
class Store;
}  // namespace framework::config

namespace tools::recorddevice {

using DevicePtr = std::shared_ptr<RecordDevice>;

// Makes a new session for an address that is not in the registry yet.
using DeviceMaker = std::function<Result<DevicePtr>()>;

// What discovery reports of a device found.
struct BasicInfo {
  std::string ip;              // the address probed
  std::int64_t device_id = 0;  // "deviceId" of the version reply
  std::string name;            // "devName"
};

// Bounds of one discovery sweep.
struct DiscoveryOptions {
  // The shortest prefix accepted (a /22 is 1022 hosts).
  int min_prefix = 22;
  // Probes running at once.
  std::size_t pool_size = 256;
  std::chrono::milliseconds probe_timeout{std::chrono::seconds(3)};
};

// Discovery bounds from the text of the widest range setting, a plain
// decimal prefix length (empty: the default 22; kept within 16 to 32;
// anything else is the default, with a warning).
DiscoveryOptions DiscoveryOptionsFrom(std::string_view min_prefix);
// That setting, followed live; set by the entry (empty until then).
void SetDiscoveryMinPrefix(framework::config::Live<std::string> min_prefix);
// The bounds of the setting as it is now.
DiscoveryOptions CurrentDiscoveryOptions();

class Mapper : public syncmap::SyncMap<DevicePtr> {
 public:
  // Makes a session with the options and logs in; stores it under the
  // address only when the login succeeded (replacing any entry there).
  Status NewDevice(const Context& ctx, const std::string& address, const std::vector<SessionOption>& options = {});

  // The logged-in session of the address. Without an entry, the first maker
  // makes one (stored once logged in); without a maker: "device %s not found".
  Result<DevicePtr> GetDevice(const Context& ctx, const std::string& address,
                              const std::vector<DeviceMaker>& makers = {});

  // Probes every host address of an IPv4 range (such as 192.168.1.0/24) with
  // the default login; the devices found, in the order their probes ended.
  Result<std::vector<BasicInfo>> AutoFind(const Context& ctx, const std::string& cidr) const;
  Result<std::vector<BasicInfo>> AutoFind(const Context& ctx, const std::string& cidr,
                                          const DiscoveryOptions& options) const;

  // One keep-alive pass over every entry, one after another: sessions that
  // cannot log in or fail the alive check are logged and removed.
  void KeepAlivePass();
};

// Runs keep-alive passes on a thread of its own: the first one `period`
// after Start, each next one `period` after the previous pass ended. The
// loop holds its own reference to the registry.
class KeepAliveLoop {
 public:
  KeepAliveLoop(std::shared_ptr<Mapper> mapper, std::chrono::milliseconds period);
  ~KeepAliveLoop();  // stops the loop and waits for a running pass
  KeepAliveLoop(const KeepAliveLoop&) = delete;
  KeepAliveLoop& operator=(const KeepAliveLoop&) = delete;

  // Fails when the thread cannot be started.
  Status Start();
  void Stop();
  // Passes finished so far.
  std::uint64_t Passes() const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::uint64_t passes = 0;
  };
  std::shared_ptr<Mapper> mapper_;
  std::chrono::milliseconds period_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

// The process-wide registry; the first call creates it and starts its
// keep-alive loop (every 60 s).
Mapper& GetMapper();

}  // namespace tools::recorddevice
