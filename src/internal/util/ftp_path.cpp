#include "internal/util/ftp_path.h"

#include <atomic>

#include "framework/config/config.h"
#include "internal/util/sync_once.h"

namespace internal::util {
namespace {
std::atomic<const FTPPath*> g_ftp_path{nullptr};
}  // namespace

std::string ReplaceFirst(std::string_view text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() - from.size() + to.size());
  out.append(text.substr(0, at)).append(to).append(text.substr(at + from.size()));
  return out;
}

std::string FTPPath::GetRequestPath(std::string_view local_path) const {
  return ReplaceFirst(local_path, path_, request_path_);
}

std::string FTPPath::FromRequestPath(std::string_view request_path) const {
  return ReplaceFirst(request_path, request_path_, path_);
}

const FTPPath& FtpPathParser() {
  if (const FTPPath* p = g_ftp_path.load(std::memory_order_acquire)) return *p;
  static SyncOnce once;
  (void)once.Do([]() -> framework::errors::Status {
    // Lives until the process ends, like every other single instance.
    g_ftp_path.store(
        new FTPPath(framework::config::GetString("ftp.path"), framework::config::GetString("ftp.requestPath")),
        std::memory_order_release);
    return {};
  });
  return *g_ftp_path.load(std::memory_order_acquire);
}

}  // namespace internal::util
