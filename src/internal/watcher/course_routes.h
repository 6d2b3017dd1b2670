#pragma once
// The description-file routes: a ".json" file in a recording folder, once
// it has stopped growing, becomes a course with its media, which is stored
// with its classroom. Files are reached through the tree only.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "internal/model/course.h"
#include "internal/protocol/description_file.h"
#include "internal/watcher/file_watcher.h"
#include "internal/watcher/tree.h"

namespace internal::watcher {

// Real description files are a few KiB; anything larger is no recording's.
inline constexpr std::size_t kMaxDescriptionSize = 4 << 20;

class CourseRoutes {
 public:
  // Uses the options' settle, space, save and now.
  CourseRoutes(Options options, const Tree& tree);

  // Size-stable wait on this thread, then Ingest (full path).
  Status onCreate(const std::string& path);
  // The file has stopped growing: the course file or the meta file route
  // (relative path). Too large a file gives one warning and no course.
  Status Ingest(const std::string& rel);
  Status onInfoFileCreated(const std::string& path);
  // The meta file route up to the save: (record serial number, course).
  Result<std::pair<std::string, model::Course>> path2Course(const std::vector<std::string>& parts);
  Result<protocol::WatcherFileMetaFile> parseMetaFile(const std::vector<std::string>& parts);

 private:
  Result<std::string> Below(const std::string& full) const;

  Options options_;
  const Tree& tree_;
};

}  // namespace internal::watcher
