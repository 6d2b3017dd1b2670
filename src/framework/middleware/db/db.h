#pragma once
// The framework MySQL layer: connects to the local server over its Unix
// socket, creates the database when missing, runs the caller's numbered
// upgrade scripts and can dump the database once a day.
#include <functional>
#include <memory>
#include <string>

#include "framework/middleware/db/pool.h"
#include "framework/utils/errors/errors.h"

namespace framework::middleware::db {

inline constexpr const char* kTag = "[MIDDLEWARE-DB]";
inline constexpr const char* kDefaultSocket = "/var/run/mysqld/mysqld.sock";
inline constexpr const char* kDefaultBackupDir = "/home";

using DateBaseType = std::string;

struct Version {
  unsigned num = 0;
  std::string name;
};

// One upgrade script: takes its number and name, answers success.
using UpgradeHandler = std::function<bool(unsigned num, const std::string& name)>;
// Registers one script; a number or name registered twice ends the process.
using AddFunc = std::function<void(UpgradeHandler handler, unsigned num, std::string name)>;

// Supplied by the caller: where the database stands and which scripts exist.
class Upgrader {
 public:
  virtual ~Upgrader() = default;
  virtual Version GetVersion() = 0;
  virtual void InitUpgradeScript(const AddFunc& add) = 0;
  virtual bool SetVersion(unsigned num, const std::string& name) = 0;
};

struct Conf {
  DateBaseType Type;  // not read
  std::string Username;
  std::string Password;
  std::string Database;
  bool Backup = false;  // run the daily dump
  std::shared_ptr<Upgrader> Upgrade;
  std::string Socket = kDefaultSocket;
  std::string BackupDir = kDefaultBackupDir;  // where "<database>_backup.sql" goes
};

// Opens the layer unless a handle is open already.
errors::Status Init(const Conf& conf);
// Closes the open handle (success when none is open).
errors::Status CloseConn();
// The open handle, or null.
std::shared_ptr<Pool> DB();

}  // namespace framework::middleware::db
