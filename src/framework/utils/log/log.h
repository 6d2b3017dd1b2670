#pragma once
// The process-wide levelled log on standard error.
//
// Two families of calls:
//  - framework helpers (Fatalf, Errorf, Warnf, Debugf, ...): lines at debug,
//    warning, error and fatal level end with the caller suffix
//    " <stelvo unit.Func line>";
//  - plain calls (plain::Infof, plain::Errorf, ...): the program's own lines,
//    without caller.
// Formats use fmt's "{}" syntax.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/utils/errors/errors.h"

namespace framework::log {

enum class Level { Panic = 0, Fatal, Error, Warn, Info, Debug, Trace };

void SetLevel(Level level);
Level GetLevel();
bool Enabled(Level level);
// "panic", "fatal", "error", "warn"/"warning", "info", "debug", "trace",
// without regard to case.
std::optional<Level> ParseLevel(std::string_view name);
// The level's name as lines write it ("warning" for Warn).
std::string_view LevelName(Level level);

// Where lines go (default: standard error) and whether the terminal form is
// used (default: isatty(stderr)). For tests.
void SetOutput(std::function<void(std::string_view)> sink);
void ResetOutput();
void SetTerminal(std::optional<bool> terminal);

// While a scope lives, every line this thread writes carries the request
// id ("request_id=..."; the terminal form ends with it in brackets). The
// web API opens one per request.
class RequestScope {
 public:
  explicit RequestScope(std::string id);
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

 private:
  std::string previous_;
};
// The id of the scope open on this thread; empty when none.
const std::string& CurrentRequestID();

// Writes one finished message at a level (no suffix added).
void Write(Level level, std::string_view message);
// Flushes and ends the process at once with the status (no destructors run).
[[noreturn]] void Exit(int status);

// The caller suffix for a source location: " <stelvo unit.Func line>",
// " <unit.Func line>" or " <- ->".
std::string CallerSuffix(const std::source_location& loc);
// The same from a file name, a function signature and a line.
std::string CallerSuffixOf(std::string_view file_name, std::string_view function_name, unsigned line);
// The logfmt-like line for a message (exposed for tests).
std::string FormatLine(Level level, std::string_view message, bool terminal);

namespace detail {
template <typename... Args>
struct FmtLoc {
  template <typename S>
  consteval FmtLoc(const S& s, std::source_location l = std::source_location::current()) : fmt(s), loc(l) {}
  fmt::format_string<Args...> fmt;
  std::source_location loc;
};
template <typename... Args>
using Fmt = FmtLoc<std::type_identity_t<Args>...>;

struct Loc {
  Loc(std::source_location l = std::source_location::current()) : loc(l) {}
  std::source_location loc;
};

template <typename... Args>
std::string Joined(std::string_view sep, const Args&... args) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : std::string(sep)), out += fmt::format("{}", args), first = false), ...);
  return out;
}
}  // namespace detail

template <typename... Args>
[[noreturn]] void Fatalf(detail::Fmt<Args...> f, Args&&... args) {
  Write(Level::Fatal, fmt::format(f.fmt, std::forward<Args>(args)...) + CallerSuffix(f.loc));
  Exit(1);
}
// The values printed one after another (a blank only between two non-texts,
// as the printing rule of the original log helper).
template <typename... Args>
[[noreturn]] void Fatal(detail::Loc loc, const Args&... args) {
  Write(Level::Fatal, detail::Joined("", args...) + CallerSuffix(loc.loc));
  Exit(1);
}
template <typename... Args>
void Errorf(detail::Fmt<Args...> f, Args&&... args) {
  if (!Enabled(Level::Error)) return;
  Write(Level::Error, fmt::format(f.fmt, std::forward<Args>(args)...) + CallerSuffix(f.loc));
}
template <typename... Args>
void Errorln(detail::Loc loc, const Args&... args) {
  if (!Enabled(Level::Error)) return;
  Write(Level::Error, detail::Joined(" ", args...) + " " + CallerSuffix(loc.loc));
}
template <typename... Args>
void Warnf(detail::Fmt<Args...> f, Args&&... args) {
  if (!Enabled(Level::Warn)) return;
  Write(Level::Warn, fmt::format(f.fmt, std::forward<Args>(args)...) + CallerSuffix(f.loc));
}
template <typename... Args>
void Warnln(detail::Loc loc, const Args&... args) {
  if (!Enabled(Level::Warn)) return;
  Write(Level::Warn, detail::Joined(" ", args...) + " " + CallerSuffix(loc.loc));
}
template <typename... Args>
void Infof(fmt::format_string<Args...> f, Args&&... args) {
  if (!Enabled(Level::Info)) return;
  Write(Level::Info, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void Debugf(detail::Fmt<Args...> f, Args&&... args) {
  if (!Enabled(Level::Debug)) return;
  Write(Level::Debug, fmt::format(f.fmt, std::forward<Args>(args)...) + CallerSuffix(f.loc));
}

// The program's own lines: no caller suffix.
namespace plain {
template <typename... Args>
void Logf(Level level, fmt::format_string<Args...> f, Args&&... args) {
  if (!Enabled(level)) return;
  Write(level, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void Tracef(fmt::format_string<Args...> f, Args&&... args) {
  Logf(Level::Trace, f, std::forward<Args>(args)...);
}
template <typename... Args>
void Debugf(fmt::format_string<Args...> f, Args&&... args) {
  Logf(Level::Debug, f, std::forward<Args>(args)...);
}
template <typename... Args>
void Infof(fmt::format_string<Args...> f, Args&&... args) {
  Logf(Level::Info, f, std::forward<Args>(args)...);
}
template <typename... Args>
void Warnf(fmt::format_string<Args...> f, Args&&... args) {
  Logf(Level::Warn, f, std::forward<Args>(args)...);
}
template <typename... Args>
void Errorf(fmt::format_string<Args...> f, Args&&... args) {
  Logf(Level::Error, f, std::forward<Args>(args)...);
}
// Panic level: the line is written, then the process ends with status 2
// after printing the stack of the calling thread.
[[noreturn]] void PanicLine(std::string_view message);
template <typename... Args>
[[noreturn]] void Panicf(fmt::format_string<Args...> f, Args&&... args) {
  PanicLine(fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> f, Args&&... args) {
  Write(Level::Fatal, fmt::format(f, std::forward<Args>(args)...));
  Exit(1);
}
}  // namespace plain

}  // namespace framework::log
