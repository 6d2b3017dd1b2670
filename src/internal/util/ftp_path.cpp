/*
 * Keeps one process-wide pair of path prefixes behind an atomic pointer and translates paths by
 * swapping one prefix text for the other. The pointer leaves null once and its pair is never
 * freed, so references from FtpPathParser stay valid.
 */
#include "internal/util/ftp_path.h"

#include <atomic>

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

bool SetFtpPath(FTPPath path) {
  // Lives until the process ends, like every other single instance.
  auto* set = new FTPPath(std::move(path));
  const FTPPath* none = nullptr;
  // The exchange succeeds only while the pointer is null, so one of several racing callers wins.
  // Its release pairs with the acquire load in FtpPathParser, which makes both strings visible
  // with the pointer.
  if (g_ftp_path.compare_exchange_strong(none, set, std::memory_order_acq_rel)) return true;
  delete set;
  return false;
}

const FTPPath& FtpPathParser() {
  // With both strings empty a translation returns its text unchanged.
  static const FTPPath kUnset("", "");
  const FTPPath* p = g_ftp_path.load(std::memory_order_acquire);
  return p != nullptr ? *p : kUnset;
}

}  // namespace internal::util
