#pragma once
// The description-file routes: a new ".json" file in a recording folder,
// once it has stopped growing, becomes a course with its media, which is
// stored with its classroom.
#include <string>
#include <utility>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "internal/model/course.h"
#include "internal/protocol/description_file.h"
#include "internal/watcher/file_watcher.h"

namespace internal::watcher {

class CourseRoutes {
 public:
  // Uses the options' root, settle, space, save and now.
  explicit CourseRoutes(Options options);
  void SetRoot(std::string root) { root_ = std::move(root); }

  // Size-stable wait, then the course file or the meta file route.
  Status onCreate(const std::string& path);
  Status onInfoFileCreated(const std::string& path);
  // The meta file route up to the save: (record serial number, course).
  Result<std::pair<std::string, model::Course>> path2Course(const std::vector<std::string>& parts);
  Result<protocol::WatcherFileMetaFile> parseMetaFile(const std::vector<std::string>& parts);

 private:
  bool InsideRoot(const std::string& dir) const;

  Options options_;
  std::string root_;
};

}  // namespace internal::watcher
