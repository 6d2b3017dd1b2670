#pragma once
// The daily dump: at a random early-morning hour of the next day the
// database is written to "<dir>/<database>_backup.sql" by the dump tool.
#include <functional>
#include <memory>
#include <string>

#include "framework/tools/command.h"
#include "framework/tools/datetime.h"
#include "framework/utils/errors/errors.h"

namespace framework::middleware::db {

// now + 24 h in local time with its hour set to `hour` (date, minutes and
// seconds kept).
tools::TimePoint NextBackupTime(tools::TimePoint now, int hour);

struct DumpParams {
  std::string dir;  // where the dump file goes
  std::string database;
  std::string user;
  std::string password;  // handed over in a 0600 option file only
  std::string socket;
  std::string tool = "mysqldump";
  std::shared_ptr<framework::tools::CommandRunner> runner{};  // null: the process-wide one
};

// Runs the dump tool into a 0600 temporary file beside the target and
// renames it over the target only when the tool succeeded, so a failed
// dump keeps the previous file.
errors::Status Dump(const DumpParams& params);

struct BackupClock {
  std::function<tools::TimePoint()> now;
  // Sleeps until the time; false ends the scheduler (tests).
  std::function<bool(tools::TimePoint)> sleep_until;
  std::function<int()> hour;  // the random hour, 0 to 8
};
// The real clock, sleeping for ever and drawing the hour with RandInt(9).
BackupClock SystemBackupClock();

// Schedules and starts dumps until the clock's sleep answers false; each
// dump runs on a short-lived thread of its own through `dump`.
void BackupLoop(const std::string& database, const BackupClock& clock, const std::function<void()>& dump);

}  // namespace framework::middleware::db
