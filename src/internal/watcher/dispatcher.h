#pragma once
// What the watcher does with the tree's events, on a bounded pool of
// workers: new folders join the watch (to their full depth), description
// files wait in the pool's timer queue until their size holds still and are
// then ingested once however many events named them. After the first walk,
// after a lost event queue and after the root's watch came back, a catch-up
// ingests every description file that the catalogue has never held.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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
  Status Watch(const std::string& rel);
  Status Walk(const std::string& rel, std::vector<std::string>* files);
  void HandlePath(const std::string& rel, bool created);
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
};

}  // namespace internal::watcher
