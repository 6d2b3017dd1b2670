/*
 * Reads the command line and acts on it in two stages. ParseFlags walks the arguments and collects
 * text, an exit status or a log level in a FlagOutcome; FlagInit then writes the text, exits if a
 * status is set, and otherwise applies the level. Usage errors give status 2, while help and
 * version give 0. Help and errors stop the walk at once, but the version line is built only after
 * the remaining flags have parsed.
 */
#include "framework/program/flags.h"

#include <unistd.h>

#include <charconv>
#include <mutex>

#include "framework/tools/datetime.h"

namespace framework::program {
namespace {

constexpr auto kTag = "[COMM-PROGRAM]";

std::string Usage(std::string_view program, std::string_view name) {
  return fmt::format(
      "Usage of {}:\n"
      "  -log string\n"
      "    \tset log level, fatal, error, warn, debug, trace, default info (default \"info\")\n"
      "  -version\n"
      "    \tprint {} version information\n",
      program, name);
}

std::optional<bool> ParseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  return std::nullopt;
}

// A write may take only part of the text, so the loop sends the rest; an error ends it without a
// report.
void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string VersionLine(std::string_view name, std::string_view build, std::string_view version,
                        std::string_view support) {
  std::string when = "0000-00-00 00:00:00";
  long long secs = 0;
  auto [p, ec] = std::from_chars(build.data(), build.data() + build.size(), secs);
  // The whole text must be a number: for "12x" parsing stops at the x, p is short of the end, and
  // the zero date stays.
  if (!build.empty() && ec == std::errc() && p == build.data() + build.size()) {
    when = tools::GetDatetimeStrFromTimestamp(secs);
  }
  std::string line = fmt::format("{} version is {}, build at {}", name, version.empty() ? "0.0.0" : version, when);
  if (!support.empty()) line += fmt::format(", support number is {}", support);
  line += '\n';
  return line;
}

FlagOutcome ParseFlags(const std::vector<std::string>& args, std::string_view name, std::string_view build,
                       std::string_view version, std::string_view support) {
  FlagOutcome r;
  std::string program = args.empty() ? std::string() : args[0];
  std::string level = "info";
  bool show_version = false;
  auto fail = [&](const std::string& msg) {
    r.err = msg + "\n" + Usage(program, name);
    r.exit = 2;
    return r;
  };

  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view s = args[i];
    // A lone "-" counts as a non-flag as well, and whatever follows is ignored.
    if (s.size() < 2 || s[0] != '-') break;  // first non-flag ends the flags
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // "--" ends the flags
    }
    std::string_view flag = s.substr(dashes);
    if (flag.empty() || flag[0] == '-' || flag[0] == '=') return fail(fmt::format("bad flag syntax: {}", s));
    std::string_view fname = flag;
    std::optional<std::string_view> value;
    // Only the first = splits, so "-log=a=b" has the value "a=b".
    if (auto eq = flag.find('='); eq != std::string_view::npos) {
      fname = flag.substr(0, eq);
      value = flag.substr(eq + 1);
    }
    if (fname == "version") {
      if (value) {
        auto b = ParseBool(*value);
        if (!b) return fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, fname));
        show_version = *b;
      } else {
        // A bare -version does not take the next argument: in "-version false", "false" is a
        // non-flag and ends the loop.
        show_version = true;
      }
    } else if (fname == "log") {
      if (!value) {
        if (i + 1 >= args.size()) return fail(fmt::format("flag needs an argument: -{}", fname));
        // The next argument is taken even when it looks like a flag: "-log -version" sets the
        // level text to "-version" and prints no version.
        value = args[++i];
      }
      level = std::string(*value);
    } else if (fname == "help" || fname == "h") {
      r.err = Usage(program, name);
      r.exit = 0;
      return r;
    } else {
      return fail(fmt::format("flag provided but not defined: -{}", fname));
    }
  }

  if (show_version) {
    r.out = VersionLine(name, build, version, support);
    r.exit = 0;
    return r;
  }
  r.level = log::ParseLevel(level).value_or(log::Level::Info);
  return r;
}

void FlagInit(int argc, const char* const* argv, std::string_view name, std::string_view build,
              std::string_view version, std::string_view support) {
  static std::mutex mu;
  static bool done = false;
  // Held for the whole call, so a second thread arriving meanwhile waits until the level is set
  // before it returns.
  std::lock_guard lock(mu);
  if (done) return;
  done = true;

  std::vector<std::string> args(argv, argv + argc);
  FlagOutcome r = ParseFlags(args, name, build, version, support);
  WriteAll(STDOUT_FILENO, r.out);
  WriteAll(STDERR_FILENO, r.err);
  if (r.exit) log::Exit(*r.exit);
  log::SetLevel(r.level);
  log::Infof("{} program set loglevel {}", kTag, log::LevelName(r.level));
}

}  // namespace framework::program
