/*
 * Runs a command line through SystemRunner and turns either a runner error or an unsuccessful exit
 * into a failed status.
 */
#include "framework/tools/shell.h"

#include <string>

#include "framework/tools/command.h"

namespace framework::tools {

errors::Status ShellRun(std::string_view command) {
  SystemRunner runner;
  auto run = runner.Run("/bin/sh", {"-c", std::string(command)}, OutputMode::kMerged);
  if (!run) return errors::Fail(run.error());
  if (!run->Success()) return errors::Fail(run->StatusText());
  return {};
}

}  // namespace framework::tools
