// The uploaded firmware file, kept under the upload folder's dated folder.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "framework/config/config.h"
#include "framework/tools/datetime.h"
#include "internal/helper/helper.h"

namespace internal::helper {

using framework::errors::Error;
using framework::errors::Fail;

namespace {

constexpr std::size_t kCopyChunk = std::size_t{64} * 1024;

Error SystemError(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::generic_category().message(err)));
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

// The client's file name without any directory part.
std::string BaseName(const std::string& client_name) {
  auto slash = client_name.find_last_of('/');
  return slash == std::string::npos ? client_name : client_name.substr(slash + 1);
}

}  // namespace

Result<std::string> Helper::uploadFileGetPath(const tools::request::Context&,
                                              const framework::server::kit::FormFile& file) {
  // The form's temporary file is copied, never read whole into memory nor
  // renamed (it is private to the process: 0600).
  const std::string source = file.path.string();
  Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return Fail(Error::WithPrefix("读取文件失败：", SystemError("open", source, errno)));

  const std::string day = framework::tools::GetDatetimeStr(devices_.now()).substr(0, 10);
  const std::string dir = framework::config::GetString("project.uploadPath") + "/" + day;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // 0777 before the umask
  if (ec) return Fail(Error::WithPrefix("创建文件夹失败：", Error(fmt::format("mkdir {}: {}", dir, ec.message()))));

  const std::string name = BaseName(file.filename);
  const std::string target = dir + "/" + name;
  if (name.empty() || name == "." || name == "..") {
    return Fail(Error::WithPrefix("创建文件失败：", Error(fmt::format("invalid file name \"{}\"", file.filename))));
  }
  Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (out.fd < 0) return Fail(Error::WithPrefix("创建文件失败：", SystemError("open", target, errno)));

  std::vector<char> buf(kCopyChunk);
  while (true) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::WithPrefix("读取文件失败：", SystemError("read", source, errno)));
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.fd, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Fail(Error::WithPrefix("写入文件失败：", SystemError("write", target, errno)));
      done += w;
    }
  }
  if (int err = out.Close(); err != 0)
    return Fail(Error::WithPrefix("写入文件失败：", SystemError("close", target, err)));
  return target;
}

}  // namespace internal::helper
