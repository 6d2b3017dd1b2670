/*
 * Small helpers for the network code: splitting text, checking and converting addresses and masks,
 * and reading, writing and listing files. The functions keep no shared state and can be called in
 * any order. File operations report failures as error results that name the operation and path,
 * except CatFile, which gives one fixed text.
 */
#include "internal/network/common.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/tools/errno_text.h"

namespace internal::network {

namespace fs = std::filesystem;
using framework::errors::Fail;

std::string Trim(std::string_view s) { return std::string(framework::tools::Trim(s)); }

// Keeps empty pieces: "a,,b" split at "," gives "a", "" and "b", and empty input gives one empty
// piece. sep must not be empty, or start would never advance.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

namespace {
// A run of separators counts as one, so "a: b" split at blanks and colons gives "a" and "b". A run
// at the start or end still yields an empty piece there: " a" gives "" and "a".
std::vector<std::string> SplitRuns(std::string_view s, std::string_view seps) {
  std::vector<std::string> out;
  std::string cur;
  bool in_run = false;
  for (char c : s) {
    if (seps.find(c) != std::string_view::npos) {
      if (!in_run) out.push_back(std::move(cur));
      cur.clear();
      in_run = true;
    } else {
      cur += c;
      in_run = false;
    }
  }
  out.push_back(std::move(cur));
  return out;
}
}  // namespace

std::vector<std::string> SplitBlanksColons(std::string_view s) { return SplitRuns(s, " \t:"); }
std::vector<std::string> SplitSpaceRuns(std::string_view s) { return SplitRuns(s, " "); }

// Parses the address and prints it back, accepting only text that comes out the same.
// "2001:DB8::1" is valid but prints in lower case, so it is refused.
bool IsCanonicalIP(std::string_view s) {
  std::string text(s);
  unsigned char buf[16];
  char back[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) {
    return inet_ntop(AF_INET, buf, back, sizeof back) && text == back;
  }
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1) {
    return inet_ntop(AF_INET6, buf, back, sizeof back) && text == back;
  }
  return false;
}

bool IsDottedIPv4(std::string_view s) {
  std::string text(s);
  unsigned char buf[4];
  return inet_pton(AF_INET, text.c_str(), buf) == 1;
}

std::optional<int> ContiguousPrefix(std::string_view mask) {
  std::string text(mask);
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  std::uint32_t m = ntohl(a.s_addr);
  if (m == 0) return 0;
  if ((m | (m - 1)) != 0xffffffffu) return std::nullopt;
  return __builtin_popcount(m);
}

std::string PrefixToMask(int prefix) {
  // Values outside 1 to 31 are handled apart, since shifting by 32 is undefined. For 24, 1 << 8
  // less one is 255, and its complement is 255.255.255.0.
  std::uint32_t m = prefix <= 0 ? 0 : prefix >= 32 ? 0xffffffffu : ~((1u << (32 - prefix)) - 1);
  return fmt::format("{}.{}.{}.{}", m >> 24, (m >> 16) & 255, (m >> 8) & 255, m & 255);
}

bool IsSafeCardName(std::string_view name) {
  if (name.empty() || name.size() > 15) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    // The cast matters because isalnum is undefined for negative char values.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '@' || c == '-';
  });
}

framework::errors::Result<std::vector<DirEntry>> ListDir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Fail(fmt::format("open {}: {}", dir.string(), ec.message()));
  std::vector<DirEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(fmt::format("readdirent {}: {}", dir.string(), ec.message()));
    std::error_code ec2;
    // is_directory follows links, so the second test keeps a link to a directory from being listed
    // as one.
    out.push_back({it->path().filename().string(), it->is_directory(ec2) && !it->is_symlink(ec2)});
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop, so the error
  // has to be checked here.
  if (ec) return Fail(fmt::format("readdirent {}: {}", dir.string(), ec.message()));
  // Directory iteration has no defined order; sorting makes the result repeatable.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return out;
}

framework::errors::Result<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(fmt::format("open {}: {}", path.string(), framework::tools::ErrnoText(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Fail(fmt::format("read {}: input/output error", path.string()));
  return ss.str();
}

// Rewrites the existing file rather than replacing it, so its inode and permissions stay; mode
// matters only when the file is created.
framework::errors::Status WriteInPlace(const fs::path& path, std::string_view text, mode_t mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path.string(), framework::tools::ErrnoText(errno)));
  auto fail = [&](const char* op) {
    // Saved first, because close may change errno.
    int err = errno;
    ::close(fd);
    return Fail(fmt::format("{} {}: {}", op, path.string(), framework::tools::ErrnoText(err)));
  };
  if (::ftruncate(fd, 0) != 0) return fail("truncate");
  // write may take only part of the text, so the loop goes on with the rest.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // EINVAL means the file does not support syncing, which is accepted.
  if (::fsync(fd) != 0 && errno != EINVAL) return fail("sync");
  if (::close(fd) != 0) return Fail(fmt::format("close {}: {}", path.string(), framework::tools::ErrnoText(errno)));
  return {};
}

framework::errors::Status CopyFile(const fs::path& from, const fs::path& to) {
  // Read in full before the target is opened, so a failed read leaves the target untouched.
  auto data = ReadFile(from);
  if (!data) return Fail(data.error());
  return WriteInPlace(to, *data, 0644);
}

framework::errors::Result<std::string> CatFile(const fs::path& path) {
  auto data = ReadFile(path);
  if (!data) return Fail("exit status 1");
  return data;
}

// Joins with single spaces inside brackets: "a" and "b" give "[a b]", an empty list "[]".
std::string ListText(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += " ";
    out += list[i];
  }
  return out + "]";
}

}  // namespace internal::network
