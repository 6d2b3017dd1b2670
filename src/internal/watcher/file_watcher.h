#pragma once
// The recording-folder watcher (service id 4): watches the FTP tree, adds
// new folders as they appear, waits until a new description file stops
// growing, turns it into a course with its media and stores it.
//
//   watcher::Initialize(app->RegSrvFunc(), helper);   // the entry
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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
  // Starts the first walk and the per-event threads.
  framework::middleware::Spawner spawn;
};

class FileWatcher : public framework::app::Service, public std::enable_shared_from_this<FileWatcher> {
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
  // Closes the watch, which ends the event loop.
  Status Close();

  // Adds a watch to a directory and, recursively, to every directory below.
  Status addDirs(const std::string& dir);
  // Size-stable wait, then the course file or the meta file route.
  Status onCreate(const std::string& path);
  Status onInfoFileCreated(const std::string& path);
  // The meta file route up to the save: (record serial number, course).
  Result<std::pair<std::string, model::Course>> path2Course(const std::vector<std::string>& parts);
  Result<protocol::WatcherFileMetaFile> parseMetaFile(const std::vector<std::string>& parts);

  // For tests: whether a directory is watched under that path.
  bool Watching(const std::string& dir) const;
  const std::string& Root() const;

  struct State;

 private:
  std::shared_ptr<State> st_;
  std::thread loop_;
};

// Builds the service holding the shared business layer and registers it.
void Initialize(const framework::app::RegisterFunc& reg, const std::shared_ptr<helper::Helper>& helper);

}  // namespace internal::watcher
