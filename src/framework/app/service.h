#pragma once
// What every service of the program offers to the application object.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace framework::app {

// Names one registered service; valid ids are below kMaxServiceID.
using ServiceID = std::uint8_t;
inline constexpr int kMaxServiceID = 128;

class Service {
 public:
  virtual ~Service() = default;
  // Prepares the service; false means it cannot run.
  virtual bool Init() = 0;
  // The display name used in log lines.
  virtual std::string Name() = 0;
  // The service's work, on a thread of its own; may return at once or never.
  virtual void Run() = 0;
  // Whether the service serves yet (asked after Run started, until true);
  // the service manager hears of readiness once every service is ready.
  virtual bool Ready() { return true; }
  // Whether the service's main loop still runs; the watchdog keep-alive is
  // withheld while one is not.
  virtual bool Alive() { return true; }
};

// The application's registration operation as a function value, handed to
// the units that build services.
using RegisterFunc = std::function<void(ServiceID, std::shared_ptr<Service>)>;

}  // namespace framework::app
