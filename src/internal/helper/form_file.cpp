#include "internal/helper/form_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace internal::helper {

using framework::errors::Error;

namespace {

constexpr std::size_t kCopyChunk = std::size_t{64} * 1024;

std::unexpected<CopyFailure> Failed(CopyStep step, std::string_view op, const std::filesystem::path& path, int err) {
  return std::unexpected(
      CopyFailure{step, Error(fmt::format("{} {}: {}", op, path.string(), std::generic_category().message(err)))});
}

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and answers the error of the close.
  int Close() {
    int rc = ::close(fd);
    fd = -1;
    return rc == 0 ? 0 : errno;
  }
};

// Names tried for a file of its own before giving up.
constexpr int kNewNameTries = 10000;

// Creates a file of its own in `dir`: `name` when free, else the first free
// "<stem>-<n><extension>". The descriptor, or -1 with errno set.
int CreateNew(const std::filesystem::path& dir, const std::string& name, std::filesystem::path& target) {
  const std::filesystem::path plain(name);
  const std::string stem = plain.stem().string();
  const std::string ext = plain.extension().string();
  for (int n = 0; n < kNewNameTries; ++n) {
    target = dir / (n == 0 ? name : fmt::format("{}-{}{}", stem, n, ext));
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::expected<std::filesystem::path, CopyFailure> CopyFormFile(const framework::server::kit::FormFile& file,
                                                               const std::filesystem::path& dir, NameTaken taken) {
  const std::string name = file.filename.substr(file.filename.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(CopyFailure{CopyStep::kName, Error(fmt::format("invalid file name \"{}\"", file.filename))});
  }
  Fd in{::open(file.path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return Failed(CopyStep::kOpenSource, "open", file.path, errno);

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(
        CopyFailure{CopyStep::kFolder, Error(fmt::format("mkdir {}: {}", dir.string(), ec.message()))});
  }
  std::filesystem::path target = dir / name;
  Fd out;
  if (taken == NameTaken::kNewName) {
    // Two uploads of one name at once each write a file of their own.
    out.fd = CreateNew(dir, name, target);
  } else {
    // Through a symbolic link, like any writer of a file in place.
    out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (out.fd < 0) return Failed(CopyStep::kCreate, "open", target, errno);

  std::vector<char> buf(kCopyChunk);
  while (true) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(CopyStep::kRead, "read", file.path, errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.fd, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Failed(CopyStep::kWrite, "write", target, errno);
      done += w;
    }
  }
  // A character device (a link to one) cannot be flushed; that is no fault.
  if (::fsync(out.fd) != 0 && errno != EINVAL) return Failed(CopyStep::kWrite, "sync", target, errno);
  if (int err = out.Close(); err != 0) return Failed(CopyStep::kWrite, "close", target, err);
  return target;
}

}  // namespace internal::helper
