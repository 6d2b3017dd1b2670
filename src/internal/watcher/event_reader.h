#pragma once
// The loop that reads the inotify descriptor and turns its raw events into
// the watcher's own: entries created or moved in, entries moved away, a lost
// queue, a lost root. It pairs the two halves of a directory move (the watch
// table then follows the folder), and gives up the watches of a folder moved
// out of the tree once its half finds no partner.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "internal/watcher/watch_table.h"

namespace internal::watcher {

struct FsEvent {
  enum class Op {
    Created,    // a new entry in a watched directory
    MovedIn,    // an entry moved into a watched directory
    MovedAway,  // an entry moved away (its old path)
    Overflow,   // the kernel's queue overflowed: events were lost
    RootLost,   // the root's own watch went away
  };
  Op op;
  std::string rel;  // below the root
  bool dir = false;
  // MovedIn of a folder renamed inside the tree: its old path.
  std::string from = {};
};

// The mask every watch is added with.
std::uint32_t WatchMask(bool root);

class EventReader {
 public:
  using Sink = std::function<void(const FsEvent&)>;

  // `wake`: a descriptor whose becoming readable ends the loop.
  EventReader(int inotify_fd, int wake, WatchTable& table, Sink sink,
              std::chrono::milliseconds move_wait = std::chrono::milliseconds(200));
  // Until woken or the descriptor fails.
  void Loop();

 private:
  void Decode(const char* buf, long n);
  void Event(std::uint32_t mask, int wd, std::uint32_t cookie, const std::string& name);
  // Half-moves that found no partner in time: their folders left the tree.
  void ExpireMoves(bool all);
  int Timeout() const;

  int fd_;
  int wake_;
  WatchTable& table_;
  Sink sink_;
  std::chrono::milliseconds move_wait_;
  struct HalfMove {
    std::uint32_t cookie;
    std::string rel;
    std::chrono::steady_clock::time_point until;
  };
  std::vector<HalfMove> moves_;
};

}  // namespace internal::watcher
