/*
 * Plans the daily dumps and carries them out. BackupLoop asks NextBackupTime for a moment, sleeps
 * until then and starts the dump on a thread of its own, so a long dump does not hold up the
 * planning of the next. Dump creates the temporary output, puts the password in a file, runs the
 * tool and commits the output last, after the tool has succeeded.
 */
#include "framework/middleware/db/backup.h"

#include <thread>
#include <vector>

#include "framework/middleware/background.h"
#include "framework/middleware/db/db.h"
#include "framework/middleware/db/password_file.h"
#include "framework/tools/atomic_file.h"
#include "framework/tools/random.h"
#include "framework/utils/log/log.h"

namespace framework::middleware::db {

using errors::Fail;
using errors::Status;

namespace chr = std::chrono;

tools::TimePoint NextBackupTime(tools::TimePoint now, int hour, const tools::Zone& zone) {
  const tools::TimePoint later = now + chr::hours(24);
  // The wall time carries whole seconds, so the fraction is cut here and added back at the end.
  // With now at 10:15:30.250 on the 1st and hour 3, at is 03:15:30 on the 2nd and the result
  // 03:15:30.250.
  const auto whole = chr::floor<chr::seconds>(later);
  auto wall = zone.ToWall(whole.time_since_epoch().count());
  // Without a usable wall time the dump simply comes 24 hours later.
  if (!wall) return later;
  wall->hour = hour;  // the zone's rule for that day settles the offset
  const tools::TimePoint at = tools::TimeIn(zone, *wall);
  return tools::IsZero(at) ? later : at + (later - whole);
}

namespace {

std::string Join(const std::string& tool, const std::vector<std::string>& args) {
  std::string out = tool;
  for (const auto& a : args) out += " " + a;
  return out;
}

}  // namespace

Status Dump(const DumpParams& p) {
  // The name becomes part of a file name.
  if (p.database.empty() || p.database.find('/') != std::string::npos || p.database.find('\0') != std::string::npos) {
    return Fail("invalid database name for a dump file: " + p.database);
  }
  const std::string path = p.dir + "/" + p.database + "_backup.sql";
  log::Debugf("{} backup {} start, store file is {}", kTag, p.database, path);

  // The dump holds every table: a private file of its own, whatever lay at
  // the path before.
  auto out = tools::AtomicFileWriter::Create(path, 0600, tools::Existing::kReplace);
  if (!out) {
    log::Errorf("{} backup {} failed, {}", kTag, p.database, out.error().Text());
    return Fail(out.error());
  }
  auto password = MySqlToolPassword(p.password);
  if (!password) {
    log::Errorf("{} backup {} failed, {}", kTag, p.database, password.error().Text());
    return Fail(password.error());
  }

  // The option file must come first; "--" keeps the name from being read
  // as an option.
  std::vector<std::string> args = password->first_args;
  // With -r the tool writes the dump to the temporary path itself, so the merged output captured
  // below is left for its messages. -R includes stored routines.
  for (const std::string& a : {std::string("-u"), p.user, std::string("-S"), p.socket, std::string("-R"),
                               std::string("-r"), out->TempPath().string(), std::string("--"), p.database}) {
    args.push_back(a);
  }
  // Holds the password file's path, not the password, so it can go into the error log.
  const std::string cmdline = Join(p.tool, args);
  auto runner = p.runner ? p.runner : tools::DefaultRunner();
  tools::RunOptions options;
  options.mode = tools::OutputMode::kMerged;
  options.env = password->env;
  auto res = runner->Run(p.tool, args, options);
  // Removes the password file as soon as the tool has ended, before the outcome is examined.
  password->file.reset();

  Status st;
  if (!res) {
    st = Fail(res.error());
  } else if (!res->Success()) {
    // The tool's own message explains the failure. Trailing line breaks are cut, and with no
    // message left the status text stands alone.
    std::string text = res->out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    st = Fail(text.empty() ? res->StatusText() : res->StatusText() + ": " + text);
  }
  if (!st) {
    log::Errorf("{} shell run failed ({}), {}", kTag, cmdline, st.error().Text());
    return st;
  }
  if (st = out->Commit(); !st) {
    log::Errorf("{} backup {} failed, {}", kTag, p.database, st.error().Text());
    return st;
  }
  log::Infof("{} backup {} stored success", kTag, p.database);
  return {};
}

void BackupLoop(const std::string& database, BackupSchedule schedule, tools::StopFlag& stop,
                const std::function<void()>& dump) {
  if (!schedule.hour) schedule.hour = [] { return static_cast<int>(tools::RandInt(9)); };
  for (;;) {
    const tools::Zone zone = schedule.zone ? *schedule.zone : tools::LocalZone();
    // Each round counts from the current time and draws a new hour, so the gap varies: after a
    // dump at 08:15, hour 0 gives 00:15 the next day, 16 hours on.
    const tools::TimePoint next = NextBackupTime(schedule.clock->Now(), schedule.hour(), zone);
    log::Infof("{} next backup will be done at {}", kTag, tools::GetDatetimeStr(next, zone));
    if (!schedule.clock->SleepUntil(next, stop)) return;
    // A thread that cannot start costs this one dump; the loop goes on to plan the next.
    if (auto started = StartDetached(dump); !started)
      log::Errorf("{} backup {} failed, {}", kTag, database, started.error());
  }
}

}  // namespace framework::middleware::db
