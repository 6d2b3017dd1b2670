/*
 * Signs a topic with the MD5 of salt, decimal seconds and topic. The setters keep a clock and a
 * salt function behind one mutex, and GetString copies both under it before it computes anything.
 */
#include "messaging/protocol/sign/sign.h"

#include <chrono>
#include <mutex>

#include "messaging/system/utils/utils.h"

namespace messaging::protocol::sign {

namespace {
std::mutex mu;
std::shared_ptr<framework::tools::Clock> clock_override;
std::function<std::string()> salt_fn;
}  // namespace

void SetClock(std::shared_ptr<framework::tools::Clock> clock) {
  std::lock_guard lock(mu);
  clock_override = std::move(clock);
}
void SetSalt(std::function<std::string()> salt) {
  std::lock_guard lock(mu);
  salt_fn = std::move(salt);
}

std::string Token(std::string_view salt, std::int64_t unix_seconds, std::string_view topic) {
  std::string text(salt);
  text += std::to_string(unix_seconds);
  text += topic;
  return system::utils::Md5(text);
}

framework::errors::Result<Signature> GetString(std::string_view topic) {
  std::shared_ptr<framework::tools::Clock> clock;
  std::function<std::string()> salt_of;
  {
    // Both are copied here and called after the lock is released, so a salt function that itself
    // calls SetSalt does not deadlock.
    std::lock_guard lock(mu);
    clock = clock_override ? clock_override : framework::tools::DefaultClock();
    salt_of = salt_fn;
  }
  std::string salt = salt_of ? salt_of() : std::string();
  if (salt.empty()) return framework::errors::Fail("the signing salt (mqtt.signSalt) is not set");
  Signature s;
  s.SignTime = std::chrono::floor<std::chrono::seconds>(clock->Now().time_since_epoch()).count();
  // The token hashes the same second that is returned, so a receiver can recompute it.
  s.Token = Token(salt, s.SignTime, topic);
  return s;
}

}  // namespace messaging::protocol::sign
