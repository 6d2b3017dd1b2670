#pragma once
// The registry of upgrade scripts: scripts run in number order above the
// version the database is at; a number or name given twice ends the process.
#include <memory>
#include <string>
#include <vector>

#include "framework/middleware/db/db.h"

namespace framework::middleware::db {

struct upgradeInfo {
  UpgradeHandler handler;
  unsigned versionNum = 0;
  std::string versionStr;
};

class upgrade {
 public:
  explicit upgrade(std::shared_ptr<Upgrader> upgrader) : upgrader_(std::move(upgrader)) {}

  void add(UpgradeHandler handler, unsigned num, std::string name);
  // The registration function handed to InitUpgradeScript.
  AddFunc AddFn();
  // Runs every script above the current version; a failure ends the process.
  void run();

 private:
  std::shared_ptr<Upgrader> upgrader_;
  std::vector<upgradeInfo> scripts_;
};

}  // namespace framework::middleware::db
