#pragma once
// The daily dump: at a random early-morning hour of the next day the
// database is written to "<dir>/<database>_backup.sql" by the dump tool.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/tools/clock.h"
#include "framework/tools/command.h"
#include "framework/tools/datetime.h"
#include "framework/utils/errors/errors.h"

namespace framework::middleware::db {

// now + 24 h in the zone's wall time with its hour set to `hour` (date,
// minutes and seconds kept).
tools::TimePoint NextBackupTime(tools::TimePoint now, int hour, const tools::Zone& zone = tools::LocalZone());

struct DumpParams {
  std::string dir;  // where the dump file goes
  std::string database;
  std::string user;
  std::string password;  // handed over in a 0600 option file only
  std::string socket;
  std::string tool = "mysqldump";
  std::shared_ptr<framework::tools::CommandRunner> runner{};  // null: the process-wide one
};

// Runs the dump tool into the atomic writer's temporary file beside the
// target, which becomes the target (mode 0600) only when the tool
// succeeded, so a failed dump keeps the previous file.
errors::Status Dump(const DumpParams& params);

struct BackupSchedule {
  std::shared_ptr<tools::Clock> clock = tools::DefaultClock();
  std::function<int()> hour;          // the random hour, 0 to 8; empty: RandInt(9)
  std::optional<tools::Zone> zone{};  // whose hours; none: the process's zone
};

// Schedules and starts dumps until `stop` is set through the schedule's
// clock; each dump runs on a short-lived thread of its own through `dump`.
void BackupLoop(const std::string& database, BackupSchedule schedule, tools::StopFlag& stop,
                const std::function<void()>& dump);

}  // namespace framework::middleware::db
