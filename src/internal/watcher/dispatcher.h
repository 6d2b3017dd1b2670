#pragma once
// What the watcher does with the tree's events, on a bounded pool of
// workers: new folders join the watch (to their full depth), description
// files wait in the pool's timer queue until their size holds still and are
// then ingested once however many events named them. After the first walk,
// after a lost event queue and after the root's watch came back, a catch-up
// ingests every description file that the catalogue has never held.
//
// Its parts, one file each: the walk (walk.cpp), the dispatch of events
// (dispatcher.cpp), the size-stable wait and ingest over the pending-ingest
// queue (ingest.cpp, pending_queue.h) and the recovery from a lost root or
// event queue with its scoped flags (recovery.cpp, scoped_flags.h).
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/tools/clock.h"
#include "internal/watcher/course_routes.h"
#include "internal/watcher/event_reader.h"
#include "internal/watcher/file_watcher.h"
#include "internal/watcher/pending_queue.h"
#include "internal/watcher/scoped_flags.h"
#include "internal/watcher/tree.h"
#include "internal/watcher/watch_table.h"
#include "internal/watcher/worker_pool.h"

namespace internal::watcher {

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  // `options.root` is the root as configured; `inotify_fd` the watch, which
  // the dispatcher owns (-1: none, for the routes alone). `clock` times the
  // waits that run on a caller's thread and the retries' due times.
  Dispatcher(const Options& options, int inotify_fd,
             std::shared_ptr<framework::tools::Clock> clock = framework::tools::DefaultClock());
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
  // The size-stable wait on this thread, then the ingest: the routes'
  // error, or the file's when it went during the wait. Nothing when the
  // file is already waiting or being ingested.
  Status IngestWhenSettled(const std::string& rel);

 private:
  // The walk.
  void Walked();
  // Adds a watch; past the watch limit (the kernel's or `max_watches`) it
  // fails with kWatchLimit, said once.
  Status Watch(const std::string& rel);
  Status Walk(const std::string& rel, std::vector<std::string>* files);
  void RememberRoot();

  // The dispatch.
  void HandlePath(const std::string& rel, bool created, const std::string& from);

  // The size-stable wait and ingest.
  // A description file joins the wait unless it is already waiting or
  // being ingested.
  void Track(const std::string& rel, Origin origin);
  // One reading of the wait on a worker: the next one is queued, or the
  // file is ingested.
  void Check(const std::string& rel);
  // Reads the size: whether the file holds still (an error: it went, and
  // its turn ended).
  Result<bool> Reading(const std::string& rel, PendingTurn& turn);
  Status Ingest(const std::string& rel);
  void CatchUp(const std::vector<std::string>& files);

  // The recovery.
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
  void Move(const std::string& from, const std::string& to);

  Options options_;
  std::shared_ptr<framework::tools::Clock> clock_;
  Tree tree_;
  int fd_;
  WatchTable table_;
  CourseRoutes routes_;
  WorkerPool pool_;
  PendingQueue queue_;
  std::atomic<bool> limit_said_{false};

  // The recovery's state.
  RunGate rewalk_;
  std::atomic<bool> root_lost_{false};
  std::atomic<bool> rescans_queued_{false};  // the periodic rescan runs
  std::mutex root_mu_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> root_id_;  // device and inode last watched
  // Held shared by each ingest, alone by a folder rename's catalogue update.
  std::shared_mutex move_mu_;
  // Folder renames the catalogue has not followed yet (full paths).
  std::mutex moves_mu_;
  std::vector<std::pair<std::string, std::string>> unmoved_;
};

}  // namespace internal::watcher
