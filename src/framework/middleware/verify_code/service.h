#pragma once
// The verify-code service: issues codes under random keys, remembers each
// key's expiry, and checks an answer once. Clock and sweeper period are
// injectable; the process-wide functions in verify_code.h use the real ones.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/middleware/background.h"
#include "framework/middleware/verify_code/captcha.h"
#include "framework/middleware/verify_code/verify_code.h"

namespace framework::middleware::verify_code {

inline constexpr std::string_view kTag = "[VERIFY_CODE]";
inline constexpr std::chrono::seconds kTimerPeriod{60};

struct ServiceOptions {
  std::chrono::seconds expire{300};
  Clock clock = SystemClock();  // also the answer store's clock
  CaptchaOptions captcha;
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  explicit Service(ServiceOptions options);

  // Logs "generate code failed" and answers the error when no code can be made.
  errors::Result<Code> GenerateCode();
  bool VerifyCode(std::string_view key, std::string_view answer);

  // One pass of the sweeper: forgets the keys whose expiry has passed.
  void Sweep();
  // Runs Sweep every period on a detached thread for as long as the
  // service exists.
  errors::Status StartTimer(std::chrono::milliseconds period, const Spawner& spawn = StartDetached);

  std::size_t KeyCount() const;
  Captcha& captcha() { return captcha_; }

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void addKey(const std::string& key, std::int64_t expire);
  std::int64_t getKeyExpire(std::string_view key);
  std::int64_t Now() const { return UnixSeconds(clock_->Now()); }
  // The generator, its answer store on the service's clock.
  static Captcha initCaptcha(ServiceOptions& options);

  Clock clock_;
  Captcha captcha_;
  std::int64_t codeExpire;
  mutable std::mutex mutex;
  std::unordered_map<std::string, std::int64_t, KeyHash, std::equal_to<>> keyMap;
};

}  // namespace framework::middleware::verify_code
