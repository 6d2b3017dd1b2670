// Sending files: opening, Range, conditional requests, content types and
// the attachment disposition.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "framework/server/kit/context.h"
#include "framework/server/kit/text.h"
#include "framework/tools/errno_text.h"

namespace framework::server::kit {

// Opens path for reading and takes size and times from the descriptor, not the path, so they
// belong to the file that will be read even if the name is replaced meanwhile. Missing names and
// directories carry kFileNotFound; other failures are plain errors.
errors::Result<OpenedFile> OpenFile(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO in the tree must not hang the connection's thread
  // (it has no effect on reads of regular files).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    int err = errno;
    std::string text = "open " + path.string() + ": " + framework::tools::ErrnoText(err);
    // For a client these all mean "no such file": a name too long, a part
    // that is no directory, a loop of links.
    if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP)
      return std::unexpected(errors::Error(text, std::string(kFileNotFound)));
    return errors::Fail(text);
  }
  // From here each early return closes the descriptor. Copies of OpenedFile share it, and the last
  // one to go closes it.
  auto owned = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errors::Fail("stat " + path.string() + ": " + framework::tools::ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) {
    return std::unexpected(errors::Error("open " + path.string() + ": is a directory", std::string(kFileNotFound)));
  }
  if (!S_ISREG(st.st_mode)) return errors::Fail("open " + path.string() + ": not a regular file");
  OpenedFile f;
  f.fd = std::move(owned);
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.mtime_sec = st.st_mtim.tv_sec;
  f.mtime_nsec = st.st_mtim.tv_nsec;
  f.path = path;
  return f;
}

std::string ContentTypeFor(const std::filesystem::path& path) {
  static const std::unordered_map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".bmp", "image/bmp"},
      {".mp4", "video/mp4"},
      {".m4v", "video/x-m4v"},
      {".mov", "video/quicktime"},
      {".flv", "video/x-flv"},
      {".ts", "video/mp2t"},
      {".m3u8", "application/vnd.apple.mpegurl"},
      {".mkv", "video/x-matroska"},
      {".avi", "video/x-msvideo"},
      {".mp3", "audio/mpeg"},
      {".aac", "audio/aac"},
      {".wav", "audio/wav"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
      {".gz", "application/gzip"},
      {".tar", "application/x-tar"},
  };
  // Only the last extension counts, dot included: "a.tar.gz" is looked up as ".gz", and a name
  // without one falls back to application/octet-stream.
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// Gives the name twice: a quoted ASCII form for clients that know only filename, and a
// percent-encoded UTF-8 form. The name "é.txt", whose first letter is the bytes C3 A9, becomes
// "_.txt" and "%C3%A9.txt".
std::string AttachmentDisposition(std::string_view name) {
  if (name.empty()) return "attachment";
  std::string fallback;
  std::string encoded;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // One '_' per non-ASCII character: continuation bytes add nothing.
    if (c >= 0x80) {
      if ((c & 0xC0) != 0x80) fallback += '_';
    } else if (c < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '/') {
      // A quote or backslash would end or bend the quoted string, and a slash would read as a
      // path.
      fallback += '_';
    } else {
      fallback += static_cast<char>(c);
    }
    if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c) != nullptr) {
      encoded += static_cast<char>(c);
    } else {
      encoded += fmt::format("%{:02X}", c);
    }
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

namespace {

// kIgnore treats the header as absent (200, whole file), kUnsatisfiable leads to 416 and kOk to
// 206.
enum class RangeKind { kIgnore, kUnsatisfiable, kOk };
struct RangeResult {
  RangeKind kind = RangeKind::kIgnore;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// The whole text must be a number: "5x", "-1" and a value past 64 bits all give nullopt, which
// makes ParseRange ignore the header.
std::optional<std::uint64_t> ParseUint(std::string_view s) {
  s = TrimSpace(s);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// One "bytes=" range; several ranges are answered with the whole file.
RangeResult ParseRange(std::string_view header, std::uint64_t size) {
  header = TrimSpace(header);
  if (!header.starts_with("bytes=")) return {};
  std::string_view spec = header.substr(6);
  if (spec.find(',') != std::string_view::npos) return {};
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view a = TrimSpace(spec.substr(0, dash)), b = TrimSpace(spec.substr(dash + 1));
  RangeResult r;
  // Without a first position the number counts bytes from the end: "bytes=-500" of 1000 starts at
  // 500, and of a 200-byte file it covers all 200 from 0.
  if (a.empty()) {
    auto n = ParseUint(b);
    if (!n) return {};
    if (*n == 0 || size == 0) return {RangeKind::kUnsatisfiable};
    r.length = std::min(*n, size);
    r.start = size - r.length;
  } else {
    auto first = ParseUint(a);
    if (!first) return {};
    // Catches an empty file as well, so size - 1 below cannot wrap.
    if (*first >= size) return {RangeKind::kUnsatisfiable};
    std::uint64_t last = size - 1;
    if (!b.empty()) {
      auto l = ParseUint(b);
      if (!l || *l < *first) return {};
      // An end past the file is cut: "bytes=0-4999" of 1000 bytes ends at 999 and gives a length
      // of 1000.
      last = std::min(*l, size - 1);
    }
    r.start = *first;
    r.length = last - *first + 1;
  }
  r.kind = RangeKind::kOk;
  return r;
}

// Looks for etag in a comma-separated list, where "*" matches whatever the tag is. With the W/
// prefix cut from both sides, W/"a" matches "a".
bool EtagListMatches(std::string_view list, std::string_view etag) {
  // Weak comparison, as If-None-Match asks.
  auto strip = [](std::string_view t) {
    t = TrimSpace(t);
    if (t.starts_with("W/")) t.remove_prefix(2);
    return t;
  };
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = strip(list.substr(0, comma));
    if (item == "*" || item == strip(etag)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// Fills resp_ only; the file's bytes are read when the answer is written. The validators are set
// first, so 200, 206, 304 and 416 all carry them. The conditional check comes before Range, so a
// client whose copy is current gets 304 even when it asked for a range.
void Context::SendFile(const OpenedFile& file, std::string_view attachment_name) {
  // Changes when the modification time or the size does: 1 s, 0 ns and 16 bytes give
  // "3b9aca00-10".
  const std::string etag = fmt::format("\"{:x}-{:x}\"", file.mtime_sec * 1000000000LL + file.mtime_nsec, file.size);
  resp_.SetHeader("Accept-Ranges", "bytes");
  resp_.SetHeader("Last-Modified", HttpDate(file.mtime_sec));
  resp_.SetHeader("ETag", etag);
  if (!attachment_name.empty()) {
    resp_.SetHeader("Content-Disposition", AttachmentDisposition(attachment_name));
    // The type follows the name the client will save, which may have another extension than the
    // file on disk.
    resp_.SetHeader("Content-Type", ContentTypeFor(std::filesystem::path(std::string(attachment_name))));
  } else {
    resp_.SetHeader("Content-Type", ContentTypeFor(file.path));
  }

  const bool get_or_head = req_.method == "GET" || req_.method == "HEAD";
  if (get_or_head) {
    std::string inm = req_.Header("If-None-Match");
    bool not_modified = false;
    // When If-None-Match is present it decides alone; If-Modified-Since is not consulted even if
    // no tag matches.
    if (!inm.empty()) {
      not_modified = EtagListMatches(inm, etag);
    } else if (auto ims = ParseHttpDate(req_.Header("If-Modified-Since"))) {
      // Compared in whole seconds, since an HTTP date has no fraction.
      not_modified = file.mtime_sec <= *ims;
    }
    if (not_modified) {
      resp_.DelHeader("Content-Type");
      resp_.DelHeader("Content-Disposition");
      resp_.SetStatus(304);
      return;
    }
  }

  std::uint64_t start = 0, length = file.size;
  int status = 200;
  std::string range = req_.Header("Range");
  if (get_or_head && !range.empty()) {
    bool honor = true;
    std::string if_range = std::string(TrimSpace(req_.Header("If-Range")));
    // A validator that no longer matches, or a date that cannot be parsed, clears honor, and the
    // client gets the whole file with 200 instead of a piece of a changed one.
    if (!if_range.empty()) {
      if (if_range.starts_with("\"") || if_range.starts_with("W/")) {
        honor = if_range == etag;  // strong comparison
      } else {
        auto d = ParseHttpDate(if_range);
        honor = d && *d == file.mtime_sec;
      }
    }
    if (honor) {
      RangeResult r = ParseRange(range, file.size);
      if (r.kind == RangeKind::kUnsatisfiable) {
        resp_.SetHeader("Content-Range", fmt::format("bytes */{}", file.size));
        resp_.DelHeader("Content-Disposition");
        resp_.SetHeader("Content-Type", "text/plain; charset=utf-8");
        resp_.SetStatus(416);
        return;
      }
      if (r.kind == RangeKind::kOk) {
        start = r.start;
        length = r.length;
        status = 206;
        // The last position is inclusive: start 500 and length 500 of 1000 give "bytes
        // 500-999/1000".
        resp_.SetHeader("Content-Range", fmt::format("bytes {}-{}/{}", start, start + length - 1, file.size));
      }
    }
  }
  resp_.SetStatus(status);
  // An empty file attaches nothing, and the answer goes out with an empty body; a satisfiable
  // range has at least one byte.
  if (length > 0) resp_.SetFile(Response::FileBody{file, start, length});
}

}  // namespace framework::server::kit
