/*
 * Raises the soft descriptor limit to the hard one where the system allows it, and works out how
 * many connections a given soft limit can carry.
 */
#include "framework/app/open_files.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

#include "framework/tools/errno_text.h"

namespace framework::app {

errors::Result<OpenFileLimit> RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return errors::Fail("getrlimit: " + tools::ErrnoText(errno));
  if (lim.rlim_cur != lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  auto value = [](rlim_t v) { return v == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(v); };
  return OpenFileLimit{value(lim.rlim_cur), value(lim.rlim_max)};
}

std::size_t ConnectionsThatFit(std::uint64_t soft, std::size_t wanted) {
  // The comparison keeps the unsigned subtraction from wrapping. A limit of 1024 leaves (1024 -
  // 512) / 2 = 256 connections; 512 or less leaves 0, which the clamp lifts to 1.
  const std::uint64_t room = soft > kReservedFiles ? (soft - kReservedFiles) / 2 : 0;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(room, 1, std::max<std::size_t>(wanted, 1)));
}

}  // namespace framework::app
