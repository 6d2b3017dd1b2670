#pragma once
// The program's command-line flags, parsed the way the usual Go-style flag
// parser does: "-log <level>" and "-version" (also "--x", "-x=v", "-x v").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/log/log.h"

namespace framework::program {

// What parsing decided; FlagInit applies it.
struct FlagOutcome {
  std::optional<int> exit;  // end the process with this status
  std::string out;          // for standard output
  std::string err;          // for standard error
  log::Level level = log::Level::Info;
};

// Parses args (args[0] is the program path) without side effects.
FlagOutcome ParseFlags(const std::vector<std::string>& args, std::string_view name, std::string_view build,
                       std::string_view version, std::string_view support);

// The version line, with its line feed.
std::string VersionLine(std::string_view name, std::string_view build, std::string_view version,
                        std::string_view support);

// Parses the command line once per process: prints the version or the
// usage and exits when asked to, else sets the log level. Later calls do
// nothing.
void FlagInit(int argc, const char* const* argv, std::string_view name, std::string_view build,
              std::string_view version, std::string_view support);

}  // namespace framework::program
