// Static directories: files below a root, never a listing, never a path
// that leaves the root.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "framework/server/kit/engine_impl.h"
#include "framework/server/kit/text.h"
#include "framework/utils/log/log.h"

namespace framework::server::kit {

namespace {

// Both sides are folded to lower case, so one needle covers %2f and %2F. The casts matter: tolower
// on a negative char is undefined, and bytes from 0x80 up are negative where char is signed.
bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != hay.end();
}

// The request path may not climb out or hide a separator.
bool SafeRelative(const Request& req, std::string_view rel) {
  // The raw target is checked besides rel, because an escaped slash cannot be told from a real one
  // once decoded. The query is cut off first, so ?next=%2fhome is not refused.
  std::string_view raw = req.target;
  raw = raw.substr(0, raw.find('?'));
  if (ContainsNoCase(raw, "%2f") || ContainsNoCase(raw, "%5c") || ContainsNoCase(raw, "%00")) return false;
  if (rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos) return false;
  while (!rel.empty()) {
    auto slash = rel.find('/');
    std::string_view seg = rel.substr(0, slash);
    // Only a whole segment counts: a/../b is refused, a..b passes.
    if (seg == "..") return false;
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return true;
}

std::optional<std::string> RealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

}  // namespace

HandlerFunc StaticFiles(std::string prefix, std::filesystem::path root) {
  return [prefix = std::move(prefix), root = std::move(root)](Context& c) {
    const std::string& path = c.Req().path;
    // rel has to start with a slash, as it is joined to the root below with nothing between. A
    // path shorter than prefix would make substr throw.
    std::string_view rel = std::string_view(path).substr(prefix.size());
    if (!SafeRelative(c.Req(), rel)) {
      c.AbortWithText(400, "400 bad request");
      return;
    }
    if (rel.empty() || rel.back() == '/') {
      c.AbortWithText(404, "404 page not found");  // directories are never listed
      return;
    }
    auto canon_root = RealPath(root.string());
    if (!canon_root) {
      c.AbortWithText(404, "404 page not found");
      return;
    }
    auto file = OpenFile(*canon_root + std::string(rel));
    if (!file) {
      if (!file.error().Is(kFileNotFound))
        log::Warnf("static file {}: {}", QuoteForLog(path), QuoteForLog(file.error().Text()));
      c.AbortWithText(404, "404 page not found");
      return;
    }
    // Where the opened file really is: links are followed, but only to
    // places inside the root.
    char where[PATH_MAX];
    // Asks about the open descriptor, not the path, so a link changed after the open cannot alter
    // the answer.
    std::string proc = "/proc/self/fd/" + std::to_string(*file->fd);
    ssize_t n = ::readlink(proc.c_str(), where, sizeof(where) - 1);
    // The closing slash keeps a sibling out: with root /srv/www, the file /srv/www-old/a does not
    // start with /srv/www/.
    std::string inside = *canon_root == "/" ? "/" : *canon_root + "/";
    if (n <= 0 || !std::string_view(where, static_cast<std::size_t>(n)).starts_with(inside)) {
      c.AbortWithText(404, "404 page not found");
      return;
    }
    c.SendFile(*file);
  };
}

}  // namespace framework::server::kit
