/*
 * Gathers upgrade handlers under distinct numbers and names, then applies those the database has
 * not reached yet. Registration, directly or through the function AddFn returns, has to come
 * before run, which reads the stored version once and records a new one after each handler.
 */
#include "framework/middleware/db/upgrade.h"

#include <algorithm>

#include "framework/utils/log/log.h"

namespace framework::middleware::db {

void upgrade::add(UpgradeHandler handler, unsigned num, std::string name) {
  for (const auto& s : scripts_) {
    if (s.versionNum == num) log::Fatalf("{} upgrade version number {} is exist, version name {}", kTag, num, name);
    if (s.versionStr == name) log::Fatalf("{} upgrade version name {} is exist, version number {}", kTag, name, num);
  }
  scripts_.push_back(upgradeInfo{std::move(handler), num, std::move(name)});
}

AddFunc upgrade::AddFn() {
  // Captures this, so the function must not outlive the upgrade object.
  return
      [this](UpgradeHandler handler, unsigned num, std::string name) { add(std::move(handler), num, std::move(name)); };
}

void upgrade::run() {
  const unsigned current = upgrader_->GetVersion().num;
  std::stable_sort(scripts_.begin(), scripts_.end(),
                   [](const upgradeInfo& a, const upgradeInfo& b) { return a.versionNum < b.versionNum; });
  for (const auto& s : scripts_) {
    if (s.versionNum <= current) continue;
    if (!s.handler || !s.handler(s.versionNum, s.versionStr)) {
      log::Fatalf("{} upgrade version {}({}) failed", kTag, s.versionStr, s.versionNum);
    }
    // Recorded per script, so a failure at 5 after 4 succeeded leaves the database at 4 and the
    // next start resumes with 5.
    if (!upgrader_->SetVersion(s.versionNum, s.versionStr)) {
      log::Fatalf("{} update version {}({}) failed", kTag, s.versionStr, s.versionNum);
    }
    log::Infof("{} upgrade version {}({}) success", kTag, s.versionStr, s.versionNum);
  }
}

}  // namespace framework::middleware::db
