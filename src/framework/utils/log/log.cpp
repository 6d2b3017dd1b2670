/*
 * Turns messages into coloured terminal lines or key=value lines and hands them to a replaceable
 * sink or to standard error. Write picks the form with UseTerminal, has FormatLine build the line
 * with the calling thread's request id, and passes it to Emit; the level threshold is a separate
 * test, made through Enabled. The sink and the terminal override share one mutex, while the level
 * is atomic and the request id is kept per thread. Separate helpers build a caller tag from a
 * source location and end the process after a panic.
 */
#include "framework/utils/log/log.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/utils/log/escape.h"

namespace framework::log {
namespace {

std::atomic<int> g_level{static_cast<int>(Level::Info)};
std::mutex g_mu;
std::function<void(std::string_view)> g_sink;  // guarded by g_mu
// Unset means that standard error is asked with isatty for each line; a value set here overrides
// that.
std::optional<bool> g_terminal;                // guarded by g_mu

std::string NowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Blanks, quotes, "=" and bytes of 0x80 or more are outside this set, so one of them is enough to
// make Value quote the whole text.
bool PlainChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t DecodeRune(std::string_view s, size_t i, char32_t& r) {
  // Example: E4 B8 AD gives 0x4000 | 0xE00 | 0x2D = U+4E2D and length 3. Callers must test the
  // length before using r, since r may already be set when 0 is returned.
  auto c = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (c < 0x80) {
    r = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    r = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    r = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    // Refuses overlong forms and surrogates, which have the right byte pattern: E0 80 80 would
    // decode to 0.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    r = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// What a reader may see as it is. Left out: controls (C0, DEL, C1), spaces
// other than the blank, invisible format characters, and the bidirectional
// marks, embeddings, overrides (U+202A-U+202E) and isolates
// (U+2066-U+2069), which reorder or hide the text around them.
bool Printable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  if (r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || r == 0x2028 || r == 0x2029 ||
      (r >= 0x202A && r <= 0x202F) || (r >= 0x205F && r <= 0x2069) || r == 0x3000 || r == 0xFEFF || r == 0xAD)
    return false;
  return true;
}

void AppendEscapedRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
  }
}

// Double-quoted with backslash escapes; printable characters, Chinese
// included, are kept as they are.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    size_t n = DecodeRune(s, i, r);
    // Only one byte is given up before decoding starts again, so good text after a bad byte
    // survives: C3 41 prints as \xc3A.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (Printable(r)) {
          out.append(s.substr(i, n));
        } else {
          AppendEscapedRune(out, r);
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// Quotes only when needed: "a/b" stays bare, "a b" gains quotes. An empty text has no byte that
// calls for quoting and comes back empty.
std::string Value(std::string_view s) {
  for (unsigned char c : s) {
    if (!PlainChar(c)) return Quote(s);
  }
  return std::string(s);
}

std::string_view ShortName(Level level) {
  switch (level) {
    case Level::Panic:
      return "PANI";
    case Level::Fatal:
      return "FATA";
    case Level::Error:
      return "ERRO";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBU";
    case Level::Trace:
      return "TRAC";
  }
  return "UNKN";
}

// ANSI foreground colours: 37 white, 33 yellow, 31 red, and 36 cyan for Info and unknown values.
int Color(Level level) {
  switch (level) {
    case Level::Debug:
    case Level::Trace:
      return 37;
    case Level::Warn:
      return 33;
    case Level::Error:
    case Level::Fatal:
    case Level::Panic:
      return 31;
    default:
      return 36;
  }
}

// The lock is held through the sink call or the whole write loop, so lines from several threads do
// not mix. The mutex is not recursive: a sink must not log or change the output itself.
void Emit(std::string_view line) {
  std::lock_guard lock(g_mu);
  if (g_sink) {
    g_sink(line);
    return;
  }
  size_t off = 0;
  while (off < line.size()) {
    // write may take only part of the line, so the loop goes on from off; an error or a zero
    // result ends it.
    ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

// Takes and releases the lock before Emit takes it again; calling this with g_mu held would
// deadlock.
bool UseTerminal() {
  std::lock_guard lock(g_mu);
  if (g_terminal) return *g_terminal;
  return ::isatty(STDERR_FILENO) == 1;
}

// Removes template arguments and a trailing " [with ...]" from a signature.
std::string StripTemplates(std::string_view s) {
  // The "[with ...]" tail goes first. Then text is kept only at depth 0, so "void
  // A<B<int>>::f(int)" becomes "void A::f(int)".
  if (auto w = s.find(" [with "); w != std::string_view::npos) s = s.substr(0, w);
  std::string out;
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Keep "operator<" and friends intact enough: they are rare in callers.
    if (c == '<') {
      ++depth;
      continue;
    }
    if (c == '>') {
      if (depth > 0) --depth;
      continue;
    }
    if (depth == 0) out += c;
  }
  return out;
}

// Empty pieces are kept, so "::f" gives "" and "f", and the result has at least one element.
std::vector<std::string> SplitBy(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      break;
    }
    parts.emplace_back(s.substr(start, p - start));
    start = p + sep.size();
  }
  return parts;
}

}  // namespace

// i must lie inside s. The caller advances by the result, which is 1 for a bad byte, so its loop
// moves on.
std::size_t AppendNonAsciiForLog(std::string& out, std::string_view s, std::size_t i) {
  char32_t r = 0;
  const std::size_t n = DecodeRune(s, i, r);
  if (n == 0) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
    return 1;
  }
  if (Printable(r)) {
    out.append(s.substr(i, n));
  } else {
    AppendEscapedRune(out, r);
  }
  return n;
}

void SetLevel(Level level) { g_level.store(static_cast<int>(level)); }
Level GetLevel() { return static_cast<Level>(g_level.load()); }
// Compares numbers, so the order of Level's enumerators decides what passes; the threshold level
// itself is enabled.
bool Enabled(Level level) { return static_cast<int>(level) <= g_level.load(); }

std::optional<Level> ParseLevel(std::string_view name) {
  std::string n;
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
  for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n == "panic") return Level::Panic;
  if (n == "fatal") return Level::Fatal;
  if (n == "error") return Level::Error;
  if (n == "warn" || n == "warning") return Level::Warn;
  if (n == "info") return Level::Info;
  if (n == "debug") return Level::Debug;
  if (n == "trace") return Level::Trace;
  return std::nullopt;
}

// The names, "unknown" aside, are ones ParseLevel accepts, so a level can be written out and read
// back.
std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Panic:
      return "panic";
    case Level::Fatal:
      return "fatal";
    case Level::Error:
      return "error";
    case Level::Warn:
      return "warning";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
    case Level::Trace:
      return "trace";
  }
  return "unknown";
}

void SetOutput(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(g_mu);
  g_sink = std::move(sink);
}
// A null function leaves the sink empty, which sends Emit back to standard error.
void ResetOutput() { SetOutput(nullptr); }
void SetTerminal(std::optional<bool> terminal) {
  std::lock_guard lock(g_mu);
  g_terminal = terminal;
}

namespace {
thread_local std::string t_request_id;
}  // namespace

// Saves the outer id for the destructor to restore, so scopes nest. A scope must end on the thread
// that opened it, innermost first, or the wrong id is put back.
RequestScope::RequestScope(std::string id) : previous_(std::exchange(t_request_id, std::move(id))) {}
RequestScope::~RequestScope() { t_request_id = std::move(previous_); }
const std::string& CurrentRequestID() { return t_request_id; }

std::string FormatLine(Level level, std::string_view message, bool terminal) {
  if (terminal) {
    // The reset code follows the level name directly, so only that name is coloured.
    std::string line = fmt::format("\x1b[{}m{}\x1b[0m[{}] {:<44}", Color(level), ShortName(level), NowText(), message);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!t_request_id.empty()) line.append(" [").append(t_request_id).append("]");
    line += '\n';
    return line;
  }
  if (!t_request_id.empty()) {
    // Example: level=info msg="user added" request_id=a1, after the time. The time holds a blank,
    // so it is quoted without asking Value.
    return fmt::format("time={} level={} msg={} request_id={}\n", Quote(NowText()), LevelName(level), Value(message),
                       Value(t_request_id));
  }
  return fmt::format("time={} level={} msg={}\n", Quote(NowText()), LevelName(level), Value(message));
}

void Write(Level level, std::string_view message) { Emit(FormatLine(level, message, UseTerminal())); }

// _exit skips atexit handlers, static destructors and the stdio flush, so both streams are flushed
// by hand first.
void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

std::string CallerSuffix(const std::source_location& loc) {
  return CallerSuffixOf(loc.file_name(), loc.function_name(), loc.line());
}

// Example: "src/api/x.cpp", "void api::Server::Run(int)" and 12 give " <api.Server.Run 12>".
// Whatever cannot be placed in a directory below src, or lies under cmd, gets the fixed " <- ->".
std::string CallerSuffixOf(std::string_view file_name, std::string_view function_name, unsigned line) {
  std::string_view file = file_name;
  // The last "/src/" counts, so a source tree that itself sits below another src directory still
  // yields paths relative to its own.
  auto at = file.rfind("/src/");
  if (at == std::string_view::npos) {
    if (file.rfind("src/", 0) == 0)
      at = 0;
    else
      return " <- ->";
    file = file.substr(4);
  } else {
    file = file.substr(at + 5);
  }
  auto slash = file.rfind('/');
  if (slash == std::string_view::npos) return " <- ->";
  auto dirs = SplitBy(file.substr(0, slash), "/");
  if (dirs.empty() || dirs.front() == "cmd") return " <- ->";

  // "ret ns::Type::Method(args)" -> "Type.Method"
  std::string sig = StripTemplates(function_name);
  auto paren = sig.find('(');
  if (paren == std::string::npos) return " <- ->";
  std::string head = sig.substr(0, paren);
  if (auto sp = head.rfind(' '); sp != std::string::npos) head = head.substr(sp + 1);
  std::vector<std::string> parts;
  for (auto& p : SplitBy(head, "::")) {
    bool is_namespace = p.empty() || p == "detail" || p == "(anonymous namespace)" || p == "{anonymous}";
    for (auto& d : dirs) is_namespace = is_namespace || p == d;
    // Only leading parts are dropped: in directory log, "log::Sink::log" becomes "Sink.log". Once
    // a part is kept, later ones stay even if they match a directory.
    if (parts.empty() && is_namespace) continue;
    parts.push_back(p);
  }
  if (parts.empty()) return " <- ->";
  std::string func;
  for (auto& p : parts) func += (func.empty() ? "" : ".") + p;
  const std::string& unit = dirs.back();
  if (dirs.size() == 1) return fmt::format(" <{}.{} {}>", unit, func, line);
  return fmt::format(" <stelvo {}.{} {}>", unit, func, line);
}

namespace plain {
void PanicLine(std::string_view message) {
  // Goes through the sink if one is set; the panic text and stack below go straight to standard
  // error, so they show there in either case.
  Write(Level::Panic, message);
  std::string head = fmt::format("panic: {}\n\n", message);
  (void)!::write(STDERR_FILENO, head.data(), head.size());
  // Holds at most 64 frames. backtrace_symbols_fd writes to the descriptor without calling malloc,
  // which helps when the process is already failing.
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  Exit(2);
}
}  // namespace plain

}  // namespace framework::log
