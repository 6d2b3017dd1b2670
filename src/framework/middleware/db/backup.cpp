#include "framework/middleware/db/backup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "framework/middleware/background.h"
#include "framework/middleware/db/db.h"
#include "framework/middleware/db/password_file.h"
#include "framework/tools/errno_text.h"
#include "framework/tools/random.h"
#include "framework/utils/log/log.h"

namespace framework::middleware::db {

using errors::Fail;
using errors::Result;
using errors::Status;

namespace chr = std::chrono;

tools::TimePoint NextBackupTime(tools::TimePoint now, int hour) {
  const tools::TimePoint later = now + chr::hours(24);
  const auto whole = chr::floor<chr::seconds>(later);
  std::time_t t = chr::system_clock::to_time_t(whole);
  std::tm lt{};
  localtime_r(&t, &lt);
  lt.tm_hour = hour;
  lt.tm_isdst = -1;  // the zone's rule for that day
  return chr::system_clock::from_time_t(std::mktime(&lt)) + (later - whole);
}

namespace {

// Creates an empty 0600 file from the template (ending in XXXXXX); its path.
Result<std::string> MakeTemp(std::string tmpl) {
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Fail(fmt::format("create {}: {}", tmpl, framework::tools::ErrnoText(errno)));
  Status st;
  if (::fchmod(fd, 0600) != 0) st = Fail(fmt::format("chmod {}: {}", tmpl, framework::tools::ErrnoText(errno)));
  ::close(fd);
  if (!st) {
    ::unlink(tmpl.c_str());
    return std::unexpected(st.error());
  }
  return tmpl;
}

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

  auto tmp = MakeTemp(path + ".XXXXXX");
  if (!tmp) {
    log::Errorf("{} backup {} failed, {}", kTag, p.database, tmp.error().Text());
    return std::unexpected(tmp.error());
  }
  auto opt = PasswordFile::ForMySql(p.password);
  if (!opt) {
    ::unlink(tmp->c_str());
    log::Errorf("{} backup {} failed, {}", kTag, p.database, opt.error().Text());
    return std::unexpected(opt.error());
  }

  // The option file must come first; "--" keeps the name from being read
  // as an option.
  const std::vector<std::string> args = {
      "--defaults-extra-file=" + (*opt)->Path(), "-u", p.user, "-S", p.socket, "-R", "-r", *tmp, "--", p.database};
  const std::string cmdline = Join(p.tool, args);
  auto runner = p.runner ? p.runner : framework::tools::DefaultRunner();
  auto res = runner->Run(p.tool, args, framework::tools::OutputMode::kMerged);
  opt->reset();

  Status st;
  if (!res) {
    st = Fail(res.error());
  } else if (!res->Success()) {
    std::string out = res->out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    st = Fail(out.empty() ? res->StatusText() : res->StatusText() + ": " + out);
  }
  if (!st) {
    ::unlink(tmp->c_str());
    log::Errorf("{} shell run failed ({}), {}", kTag, cmdline, st.error().Text());
    return st;
  }
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    st = Fail(fmt::format("rename {} to {}: {}", *tmp, path, framework::tools::ErrnoText(errno)));
    ::unlink(tmp->c_str());
    log::Errorf("{} backup {} failed, {}", kTag, p.database, st.error().Text());
    return st;
  }
  log::Infof("{} backup {} stored success", kTag, p.database);
  return {};
}

BackupClock SystemBackupClock() {
  return BackupClock{
      [] { return chr::system_clock::now(); },
      [](tools::TimePoint t) {
        std::this_thread::sleep_until(t);
        return true;
      },
      [] { return static_cast<int>(tools::RandInt(9)); },
  };
}

void BackupLoop(const std::string& database, const BackupClock& clock, const std::function<void()>& dump) {
  for (;;) {
    const tools::TimePoint next = NextBackupTime(clock.now(), clock.hour());
    log::Infof("{} next backup will be done at {}", kTag, tools::GetDatetimeStr(next));
    if (!clock.sleep_until(next)) return;
    if (auto started = StartDetached(dump); !started)
      log::Errorf("{} backup {} failed, {}", kTag, database, started.error());
  }
}

}  // namespace framework::middleware::db
