#pragma once
// The recording-folder watcher (service id 4): watches the FTP tree, adds
// new folders as they appear, waits until a new description file stops
// growing, turns it into a course with its media and stores it.
//
//   watcher::Initialize(app->RegSrvFunc(), helper);   // the entry
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/app/service.h"
#include "framework/middleware/background.h"
#include "framework/utils/errors/errors.h"
#include "internal/model/course.h"
#include "internal/protocol/description_file.h"

namespace internal::helper {
class Helper;
}

namespace internal::watcher {

using framework::errors::Result;
using framework::errors::Status;

inline constexpr framework::app::ServiceID kServiceID = 4;

// What the watcher uses outside itself; empty members take the program's own.
struct Options {
  // The FTP root as configured; empty: "ftp.path" of the process-wide pair.
  std::string root;
  // One step of the size-stable wait (two steps per pass).
  std::chrono::milliseconds settle{1000};
  // The classroom of a device id (a failure stores an empty classroom).
  std::function<Result<std::string>(const std::string& device_id)> space;
  // Stores a course with its media under a recording registration.
  std::function<Status(const std::string& record_sn, model::Course& course)> save;
  std::function<std::chrono::system_clock::time_point()> now;
  // Whether the catalogue holds a course from the description file at this
  // full path, removed ones included (the catch-up's last check).
  std::function<Result<bool>(const std::string& json_path)> known;
  // Which of these full paths the catalogue holds (the catch-up asks in
  // batches).
  std::function<Result<std::set<std::string>>(const std::vector<std::string>& json_paths)> known_among;
  // A folder of the tree renamed (full paths): its courses' paths follow.
  std::function<Status(const std::string& from, const std::string& to)> moved;
  // How often the whole tree is walked again for what no event reported
  // (folders past the watch limit, lost events, a root mounted over), and
  // every description file the catalogue lacks is tried again.
  std::chrono::milliseconds rescan{std::chrono::minutes(5)};
  // The first wait before a description file that could not be stored is
  // tried again; it doubles with each try, up to an hour.
  std::chrono::milliseconds retry{std::chrono::seconds(10)};
  // Watches the watcher adds at most (0: as many as the kernel allows);
  // folders past it are found by the rescan.
  std::size_t max_watches = 0;
  // Starts the first walk and the workers.
  framework::middleware::Spawner spawn;
  // Workers that add new folders and wait for and ingest description files.
  std::size_t workers = 16;
  // The first wait before a lost root is watched again (it doubles).
  std::chrono::milliseconds root_retry{1000};
  // Resolve paths with openat2 where the kernel has it; off: the
  // per-component walk that older kernels get.
  bool openat2 = true;
};

class Dispatcher;

class FileWatcher : public framework::app::Service {
 public:
  FileWatcher(const std::shared_ptr<helper::Helper>& helper, Options options = {});
  ~FileWatcher() override;

  bool Init() override;
  std::string Name() override { return "file watcher"; }
  void Run() override;
  // While the event loop runs (an error it cannot pass ends it).
  bool Ready() override { return Alive(); }
  bool Alive() override;

  std::string Type() const { return "file-watcher"; }
  std::string Address() const { return ""; }
  void Handle() {}
  Status Stop() { return {}; }
  bool IsStopped() const { return false; }
  // Closes the watch, which ends the event loop and the workers.
  Status Close();

  // Adds a watch to a directory and, recursively, to every directory below.
  Status addDirs(const std::string& dir);
  // Size-stable wait, then the course file or the meta file route.
  Status onCreate(const std::string& path);
  Status onInfoFileCreated(const std::string& path);
  // The meta file route up to the save: (record serial number, course).
  Result<std::pair<std::string, model::Course>> path2Course(const std::vector<std::string>& parts);
  Result<protocol::WatcherFileMetaFile> parseMetaFile(const std::vector<std::string>& parts);

  // For tests: whether a directory (full path) is watched; whether no
  // event, walk or description file is waiting or being handled.
  bool Watching(const std::string& dir) const;
  bool Idle() const;
  const std::string& Root() const;

 private:
  Options options_;
  // Whether the event loop runs; shared with the loop's thread.
  std::shared_ptr<std::atomic<bool>> looping_ = std::make_shared<std::atomic<bool>>(false);
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::shared_ptr<Dispatcher> dispatcher_;
  std::thread loop_;
};

// Builds the service holding the shared business layer and registers it.
void Initialize(const framework::app::RegisterFunc& reg, const std::shared_ptr<helper::Helper>& helper);

}  // namespace internal::watcher
