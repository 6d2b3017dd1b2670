#include "framework/middleware/verify_code/verify_code.h"

#include <memory>
#include <mutex>

#include "framework/middleware/verify_code/service.h"
#include "framework/utils/log/log.h"

namespace framework::middleware::verify_code {
namespace {

// Never destroyed: request threads and the sweeper may outlive main.
std::mutex& ServiceMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<Service>& ServiceSlot() {
  static auto* s = new std::shared_ptr<Service>;
  return *s;
}

std::shared_ptr<Service> Current() {
  std::lock_guard lock(ServiceMutex());
  return ServiceSlot();
}

}  // namespace

Conf NewConf(std::chrono::seconds expire) { return Conf{expire}; }

void Init(const Conf& conf) {
  std::lock_guard lock(ServiceMutex());
  if (ServiceSlot()) return;
  ServiceOptions options;
  options.expire = conf.ExpireTime;
  auto service = std::make_shared<Service>(std::move(options));
  if (auto st = service->StartTimer(kTimerPeriod); !st) {
    // Codes still work (expiry is checked on every answer); expired keys
    // just stay in memory until a restart.
    log::Errorf("{} start key sweeper failed, {}", kTag, st.error());
  }
  ServiceSlot() = std::move(service);
  log::Infof("{} initialize success", kTag);
}

errors::Result<Code> GenerateCode() {
  auto service = Current();
  if (!service) {
    errors::Error e("verify code service is not initialized");
    log::plain::Errorf("{} generate code failed, {}", kTag, e);
    return errors::Fail(std::move(e));
  }
  return service->GenerateCode();
}

bool VerifyCode(std::string_view key, std::string_view answer) {
  auto service = Current();
  return service && service->VerifyCode(key, answer);
}

}  // namespace framework::middleware::verify_code
