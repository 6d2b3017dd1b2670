/*
 * Keeps logged-in device sessions by address and checks them periodically from a background
 * thread. Callers reach the registry through GetMapper, whose first call also starts the loop;
 * GetDevice then answers a stored session or makes one, and a keep-alive pass removes those that
 * no longer respond. The discovery bounds are also worked out here, from a setting read anew
 * whenever they are asked for. The loop's stop flag and pass count live in a shared state guarded
 * by one mutex.
 */
#include "tools/recorddevice/mapper.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "framework/utils/log/log.h"

namespace tools::recorddevice {

namespace log = framework::log;
using framework::errors::Fail;

namespace {
constexpr auto kKeepAlivePeriod = std::chrono::seconds(60);
constexpr std::string_view kMinPrefixKey = "device.discoveryMinPrefix";  // named in the warning
framework::config::HandedLive<std::string> min_prefix_setting;

// A plain decimal number ("22"): no sign, slash, leading zero or other text,
// so that "022" is not read as octal nor "/22" as 0.
std::optional<int> PlainDecimal(std::string_view text) {
  // "0" alone is accepted; it is the leading zero of a longer text that is refused.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits can still exceed an int: "99999999999" fails here with out_of_range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
}  // namespace

// Examples: "24" gives 24, "8" is raised to 16, "40" is lowered to 32, and "/24" gives the default
// 22 with a warning.
DiscoveryOptions DiscoveryOptionsFrom(std::string_view text) {
  DiscoveryOptions o;
  if (text.empty()) return o;
  auto prefix = PlainDecimal(text);
  if (!prefix) {
    log::Warnf("setting {} ({}) is no decimal prefix length, /{} is used", kMinPrefixKey, text, o.min_prefix);
    return o;
  }
  // Below /16 the address list alone would take gigabytes; above /32 no
  // range could pass.
  o.min_prefix = std::clamp(*prefix, 16, 32);
  return o;
}

void SetDiscoveryMinPrefix(framework::config::Live<std::string> min_prefix) {
  min_prefix_setting.Set(std::move(min_prefix));
}

DiscoveryOptions CurrentDiscoveryOptions() { return DiscoveryOptionsFrom(min_prefix_setting()); }

Status Mapper::NewDevice(const Context& ctx, const std::string& address, const std::vector<SessionOption>& options) {
  auto device = NewRecordDevice(address, options);
  // Logging in before storing means a failed login leaves an existing entry for the address as it
  // was.
  if (auto login = device->Login(ctx); !login) return std::unexpected(login.error());
  Store(address, std::move(device));
  return {};
}

Result<DevicePtr> Mapper::GetDevice(const Context& ctx, const std::string& address,
                                    const std::vector<DeviceMaker>& makers) {
  auto [device, found] = Load(address);
  // An entry holding a null pointer counts as missing, so a maker can replace it.
  if (!found || !device) {
    if (makers.empty() || !makers.front()) return Fail(fmt::format("device {} not found", address));
    auto made = makers.front()();
    if (!made) return std::unexpected(made.error());
    // A maker may succeed and still answer null; that is reported as not found, not dereferenced.
    if (!*made) return Fail(fmt::format("device {} not found", address));
    if (auto login = (*made)->Login(ctx); !login) return std::unexpected(login.error());
    device = std::move(*made);
    Store(address, device);
  }
  // Tests for a missing token, not an expired one; CheckSysAlive renews expired ones.
  if (device->Token().empty()) {
    if (auto login = device->Login(ctx); !login) return std::unexpected(login.error());
  }
  return device;
}

void Mapper::KeepAlivePass() {
  const Context ctx;
  // Works through the list of addresses taken at the start, so entries may come and go while
  // requests are under way.
  for (const auto& address : Keys()) {
    auto [device, found] = Load(address);
    if (!found) continue;  // removed meanwhile
    if (!device) {
      Delete(address);
      continue;
    }
    if (device->Token().empty()) {
      // A session that has just logged in has shown that it responds, so the alive check waits for
      // the next pass.
      if (auto login = device->Login(ctx); !login) {
        log::Errorf("device {} login failed: {}", address, login.error());
        Delete(address);
      }
      continue;
    }
    // An expired token alone does not end up here, because CheckSysAlive logs in again and fails
    // only if that login does.
    if (auto alive = device->CheckSysAlive(ctx); !alive) {
      log::Errorf("device {} keep alive failed: {}", address, alive.error());
      Delete(address);
    }
  }
}

KeepAliveLoop::KeepAliveLoop(std::shared_ptr<Mapper> mapper, std::chrono::milliseconds period)
    : mapper_(std::move(mapper)), period_(period) {}

// Destroying a std::thread that is still joinable ends the process, so the thread is joined first.
KeepAliveLoop::~KeepAliveLoop() { Stop(); }

// A second call while the thread is held does nothing. The stop flag is not reset after Stop, so
// an object serves for one run.
Status KeepAliveLoop::Start() {
  if (thread_.joinable()) return {};
  try {
    // Captures copies of the shared pointers, not this, so the thread does not depend on the
    // object's own fields.
    thread_ = std::thread([mapper = mapper_, period = period_, state = state_] {
      std::unique_lock lock(state->mu);
      while (true) {
        // False means the period ran out and a pass is due; true means stop was set, even if that
        // happened during the last pass.
        if (state->cv.wait_for(lock, period, [&] { return state->stop; })) return;
        // A pass waits on network replies; holding the mutex through it would block Passes and the
        // flag change in Stop.
        lock.unlock();
        mapper->KeepAlivePass();
        lock.lock();
        ++state->passes;
        state->cv.notify_all();
      }
    });
  } catch (const std::system_error& e) {
    return Fail(fmt::format("start device keep-alive: {}", e.what()));
  }
  return {};
}

void KeepAliveLoop::Stop() {
  {
    // Setting the flag under the mutex keeps the thread from missing the wake-up between its test
    // and its sleep.
    std::lock_guard lock(state_->mu);
    state_->stop = true;
  }
  state_->cv.notify_all();
  // Joined after the lock is released, since the thread needs the mutex to see the flag and leave.
  if (thread_.joinable()) thread_.join();
}

std::uint64_t KeepAliveLoop::Passes() const {
  std::lock_guard lock(state_->mu);
  return state_->passes;
}

Mapper& GetMapper() {
  struct Registry {
    std::shared_ptr<Mapper> mapper = std::make_shared<Mapper>();
    std::unique_ptr<KeepAliveLoop> loop;
  };
  // Never destroyed: the loop runs to the end of the process, and threads
  // still using the registry at exit must not see it torn down.
  static Registry* const registry = [] {
    auto* r = new Registry;
    r->loop = std::make_unique<KeepAliveLoop>(r->mapper, kKeepAlivePeriod);
    // A failed start is logged and the registry stays usable, without keep-alive passes.
    if (auto st = r->loop->Start(); !st) log::Errorf("device keep-alive not started: {}", st.error());
    return r;
  }();
  return *registry->mapper;
}

}  // namespace tools::recorddevice
