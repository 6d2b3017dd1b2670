/*
 * Reads the name and version from an os-release style file. LineReader hands out lines from a
 * fixed buffer, and GetOSReleaseInfo splits each at '=', keeps the two wanted keys and stops once
 * both have values. A failure is logged and leaves the values found so far.
 */
#include "tools/os_release.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "framework/tools/errno_text.h"
#include "framework/tools/strings.h"
#include "framework/utils/log/log.h"

namespace tools {
namespace {

namespace log = framework::log;

using framework::tools::ErrnoText;

// Reads lines through a fixed 4096-byte buffer: a longer line arrives in
// buffer-sized pieces, like a buffered line reader would hand them out.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  struct Piece {
    std::string text;
    bool prefix = false;  // more of the same line follows
  };

  // A piece, or nullopt at the end of the file or on a read error (then
  // `error` holds the cause).
  std::optional<Piece> Next() {
    for (;;) {
      std::string_view pending(buf_ + start_, end_ - start_);
      if (auto nl = pending.find('\n'); nl != std::string_view::npos) {
        std::string text(pending.substr(0, nl));
        start_ += nl + 1;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return Piece{std::move(text), false};
      }
      // The buffer is full without a newline, so it goes out as a prefix. A 5000-character line
      // arrives as 4096 characters with prefix set, then 904 without.
      if (pending.size() == sizeof(buf_)) {
        start_ = end_ = 0;
        return Piece{std::string(pending), true};
      }
      // A last line without a newline is still handed out; the call after it finds nothing pending
      // and ends the reading.
      if (eof_) {
        if (pending.empty()) return std::nullopt;
        start_ = end_;
        return Piece{std::string(pending), false};
      }
      // Moves the unread bytes to the front to make room behind them; source and target can
      // overlap, which memcpy doesn't allow.
      std::memmove(buf_, buf_ + start_, pending.size());
      end_ = pending.size();
      start_ = 0;
      // The full-buffer case has returned above, so at least one byte is requested and a result of
      // 0 can only mean the end of the file.
      ssize_t n = ::read(fd_, buf_ + end_, sizeof(buf_) - end_);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = ErrnoText(errno);
        return std::nullopt;
      }
      if (n == 0) eof_ = true;
      end_ += static_cast<std::size_t>(n);
    }
  }

  std::string error;

 private:
  int fd_;
  char buf_[4096];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// Keeps empty parts: "A=" gives "A" and "", and an empty text gives one empty part. The views
// point into the caller's text, which must outlive them.
std::vector<std::string_view> SplitAll(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto pos = s.find(sep);
    parts.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    s.remove_prefix(pos + 1);
  }
}

std::string TrimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

OSReleaseInfo GetOSReleaseInfo(const std::filesystem::path& path) {
  OSReleaseInfo info;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::string cause = "open " + path.string() + ": " + ErrnoText(errno);
    log::plain::Warnf("open file:{} failed, err:{} ", path.string(), cause);
    return info;
  }
  LineReader reader(fd);
  while (auto piece = reader.Next()) {
    // The skipped pieces are dropped, so for the 5000-character line just the closing 904
    // characters are parsed.
    if (piece->prefix) continue;  // only the last piece of a long line counts
    auto parts = SplitAll(piece->text, '=');
    // Exactly one '=' is required; a blank line yields one part and "A=b=c" three, and both are
    // logged and skipped.
    if (parts.size() != 2) {
      log::plain::Warnf("get split data len:{} err", parts.size());
      continue;
    }
    std::string key = framework::tools::ToUpper(parts[0]);
    if (key == "NAME") {
      info.name = TrimQuotes(parts[1]);
    } else if (key == "VERSION_ID") {
      info.version = TrimQuotes(parts[1]);
    }
    // Until both values are present, a repeated key overwrites the earlier one.
    if (!info.name.empty() && !info.version.empty()) break;
  }
  // Next() also returns nullopt on a read error, so the error text is what tells it from a normal
  // end.
  if (!reader.error.empty()) {
    log::plain::Warnf("read err:{}", "read " + path.string() + ": " + reader.error);
  }
  ::close(fd);
  return info;
}

}  // namespace tools
