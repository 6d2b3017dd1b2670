#pragma once
// What the watcher does with the tree's events, on a bounded pool of
// workers: new folders join the watch (to their full depth), description
// files wait in the pool's timer queue until their size holds still and are
// then ingested once however many events named them. After the first walk,
// after a lost event queue and after the root's watch came back, a catch-up
// ingests every description file that the catalogue has never held.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/watcher/course_routes.h"
#include "internal/watcher/event_reader.h"
#include "internal/watcher/file_watcher.h"
#include "internal/watcher/tree.h"
#include "internal/watcher/watch_table.h"
#include "internal/watcher/worker_pool.h"

namespace internal::watcher {

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  // `options.root` is the root as configured; `inotify_fd` the watch, which
  // the dispatcher owns (-1: none, for the routes alone).
  Dispatcher(const Options& options, int inotify_fd);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  int fd() const { return fd_; }

  const Tree& tree() const { return tree_; }
  WatchTable& table() { return table_; }
  CourseRoutes& routes() { return routes_; }

  // Starts the workers.
  Status Start();
  // Drops queued work; workers end after their current task.
  void Stop();

  // Watches the whole tree, then catches up with what arrived unwatched
  // (on a worker).
  void FirstWalk();
  // No event, walk or description file is waiting or being handled.
  bool Idle() const { return pool_.Idle(); }
  // One decoded event (on the reader's thread; the work goes to the pool).
  void Handle(const FsEvent& ev);
  // Watches `rel` and every directory below it; with `files`, collects the
  // description files found on the way. A subdirectory that cannot be
  // watched is logged and skipped; its siblings are walked all the same.
  Status AddDirs(const std::string& rel, std::vector<std::string>* files = nullptr);

 private:
  void Walked();
  // Adds a watch; past the watch limit (the kernel's or `max_watches`) it
  // fails with kWatchLimit, said once.
  Status Watch(const std::string& rel);
  Status Walk(const std::string& rel, std::vector<std::string>* files);
  void HandlePath(const std::string& rel, bool created, const std::string& from);
  // A description file joins the size-stable wait unless it is already
  // waiting or being ingested.
  void Track(const std::string& rel, bool catch_up);
  void Check(const std::string& rel, bool catch_up, bool second, std::int64_t first_size);
  void Ingest(const std::string& rel, bool catch_up);
  void Release(const std::string& rel);
  void CatchUp(const std::vector<std::string>& files);
  // Walks and catches up again; one at a time, a request meanwhile runs
  // once more afterwards.
  void Rewalk();
  void RetryRoot(std::chrono::milliseconds delay);
  // The root's watch is gone or names another folder: every watch goes,
  // and the root is watched again (with a catch-up) until it can be.
  void LoseRoot();
  // The periodic walk: a root mounted over or swapped is watched anew;
  // folder moves whose catalogue update failed are tried again; then the
  // tree is walked and caught up with. The next one is queued however
  // this one ends.
  void Rescan();
  void QueueRescan();
  void RememberRoot();
  // A description file that could not be stored waits in `failed_` and is
  // tried again after its backoff.
  void Failed(const std::string& rel, const std::string& why);
  // Whether the catch-up leaves a file to its coming retry (or, after the
  // last try, until it changes).
  bool Waiting(const std::string& rel);
  void Move(const std::string& from, const std::string& to);

  // Releases a pending path when it goes, unless the path was handed on to
  // a next step (queued, or ingested under that step's own release).
  class PendingHold {
   public:
    PendingHold(Dispatcher& d, const std::string& rel) : d_(d), rel_(rel) {}
    ~PendingHold() {
      if (!handed_on_) d_.Release(rel_);
    }
    PendingHold(const PendingHold&) = delete;
    PendingHold& operator=(const PendingHold&) = delete;
    void HandedOn() { handed_on_ = true; }

   private:
    Dispatcher& d_;
    const std::string& rel_;
    bool handed_on_ = false;
  };

  Options options_;
  Tree tree_;
  int fd_;
  WatchTable table_;
  CourseRoutes routes_;
  WorkerPool pool_;
  std::mutex pending_mu_;
  std::set<std::string> pending_;  // description files waiting or being ingested
  std::mutex rewalk_mu_;
  bool rewalking_ = false;
  bool rewalk_again_ = false;
  std::atomic<bool> root_lost_{false};
  std::atomic<bool> limit_said_{false};
  std::atomic<bool> rescans_queued_{false};  // the periodic rescan runs

  // The pending-ingest queue: description files whose ingest failed.
  struct PendingIngest {
    std::string why;              // the last failure
    std::int64_t last_size = -1;  // the size it had then
    int tries = 0;
    std::chrono::steady_clock::time_point next;  // not tried before
  };
  std::mutex failed_mu_;
  std::map<std::string, PendingIngest> failed_;

  std::mutex root_mu_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> root_id_;  // device and inode last watched
  // Held shared by each ingest, alone by a folder rename's catalogue update.
  std::shared_mutex move_mu_;
  // Folder renames the catalogue has not followed yet (full paths).
  std::mutex moves_mu_;
  std::vector<std::pair<std::string, std::string>> unmoved_;
};

}  // namespace internal::watcher
