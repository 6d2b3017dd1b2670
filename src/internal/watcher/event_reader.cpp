/*
 * Waits on the inotify descriptor and the wake descriptor together, cuts each read into single
 * records and hands the sink one event per entry of interest. The watch table gives the directory
 * behind a watch descriptor, so a record becomes a path below the root. A folder's move arrives as
 * two records with the same cookie: the first is kept in moves_ until its partner comes or its
 * deadline passes. The half-moves have no lock, since only the loop's own calls touch them.
 */
#include "internal/watcher/event_reader.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "framework/tools/errno_text.h"
#include "framework/utils/log/log.h"

namespace internal::watcher {

namespace log = framework::log::plain;
using SteadyClock = std::chrono::steady_clock;

std::uint32_t WatchMask(bool root) {
  // Entries created in or moved into a watched directory, and entries
  // moved away; the root also reports its own move (its watch would follow
  // the folder out of place).
  constexpr std::uint32_t kEntries = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM;
  return root ? kEntries | IN_MOVE_SELF : kEntries;
}

EventReader::EventReader(int inotify_fd, int wake, WatchTable& table, Sink sink, std::chrono::milliseconds move_wait)
    : fd_(inotify_fd), wake_(wake), table_(table), sink_(std::move(sink)), move_wait_(move_wait) {}

int EventReader::Timeout() const {
  // With no half-move pending, -1 lets poll sleep until a descriptor is ready. Otherwise the time
  // left is rounded up: 0.4 ms becomes 1, where rounding down would give 0 and make the loop spin
  // until the deadline.
  if (moves_.empty()) return -1;
  auto first = std::min_element(moves_.begin(), moves_.end(), [](auto& a, auto& b) { return a.until < b.until; });
  auto left = std::chrono::ceil<std::chrono::milliseconds>(first->until - SteadyClock::now()).count();
  return static_cast<int>(std::max<long>(left, 0));
}

void EventReader::Loop() {
  alignas(inotify_event) char buf[64 * 1024];
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, Timeout());
    if (ready < 0) {
      if (errno == EINTR) continue;
      log::Errorf("error:{}", framework::tools::ErrnoText(errno));
      return;
    }
    // Checked before the watch is read, so a wake ends the loop even when events are still queued.
    if (fds[1].revents != 0) return;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        log::Errorf("error:{}", framework::tools::ErrnoText(errno));
        return;
      }
      Decode(buf, n);
    }
    // Runs after the decode, so a partner read in this round is paired before its half can expire.
    ExpireMoves(false);
  }
}

void EventReader::Decode(const char* buf, long n) {
  for (long at = 0; at < n;) {
    inotify_event ev{};
    // The name is padded with NULs and ev.len counts the padding: a 16-byte header with len 16
    // advances by 32, while the string ends at the first NUL.
    std::copy_n(buf + at, sizeof ev, reinterpret_cast<char*>(&ev));
    const char* name = buf + at + sizeof ev;
    at += static_cast<long>(sizeof ev + ev.len);
    Event(ev.mask, ev.wd, ev.cookie, ev.len > 0 ? std::string(name) : std::string());
  }
}

void EventReader::Event(std::uint32_t mask, int wd, std::uint32_t cookie, const std::string& name) {
  // Comes before the table lookup because an overflow record belongs to no watch (its descriptor
  // is -1).
  if (mask & IN_Q_OVERFLOW) {
    log::Errorf("error:{}", "queue or buffer overflow");
    // Every half-move now stands alone: the partner may be among the lost.
    ExpireMoves(true);
    sink_({FsEvent::Op::Overflow, "", true});
    return;
  }
  // Read before Forget drops the entry; an empty path means the root.
  auto dir = table_.PathOf(wd);
  if (mask & IN_IGNORED) {
    table_.Forget(wd);
    if (dir && dir->empty()) sink_({FsEvent::Op::RootLost, "", true});
    return;
  }
  if (!dir) return;
  if (mask & IN_MOVE_SELF) {
    if (dir->empty()) sink_({FsEvent::Op::RootLost, "", true});
    return;
  }
  if (name.empty()) return;
  const std::string rel = dir->empty() ? name : *dir + "/" + name;
  const bool is_dir = (mask & IN_ISDIR) != 0;
  log::Debugf("file watcher: event: {{Name:{} Op:{}}}", rel, (mask & (IN_CREATE | IN_MOVED_TO)) ? "CREATE" : "RENAME");
  if (mask & IN_MOVED_FROM) {
    if (is_dir) moves_.push_back({cookie, rel, SteadyClock::now() + move_wait_});
    sink_({FsEvent::Op::MovedAway, rel, is_dir});
    return;
  }
  if (mask & IN_MOVED_TO) {
    std::string from;
    if (is_dir) {
      auto half = std::find_if(moves_.begin(), moves_.end(), [&](const HalfMove& m) { return m.cookie == cookie; });
      if (half != moves_.end()) {
        // The table is renamed before the sink hears of the move, so later records from watches
        // below the folder resolve to its new path.
        table_.Renamed(half->rel, rel);
        from = half->rel;
        moves_.erase(half);
      }
    }
    sink_({FsEvent::Op::MovedIn, rel, is_dir, from});
    return;
  }
  if (mask & IN_CREATE) sink_({FsEvent::Op::Created, rel, is_dir});
}

void EventReader::ExpireMoves(bool all) {
  const auto now = SteadyClock::now();
  for (auto it = moves_.begin(); it != moves_.end();) {
    if (!all && it->until > now) {
      ++it;
      continue;
    }
    // Moved out of the tree: its watches would report paths that no longer
    // name it.
    for (int wd : table_.TakeUnder(it->rel)) ::inotify_rm_watch(fd_, wd);
    log::Debugf("file watcher: folder left the tree: {}", it->rel);
    it = moves_.erase(it);
  }
}

}  // namespace internal::watcher
