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

// How one ingest ended: a failed one (unreadable, not parsable yet, refused
// by the store) is tried again later; one that stores nothing by its
// content (no course name, too large) is not.
struct IngestOutcome {
  enum class Kind { kStored, kNothing, kFailed };
  Kind kind = Kind::kNothing;
  std::string why;
};

class CourseRoutes {
 public:
  // Uses the options' settle, space, save and now.
  CourseRoutes(Options options, const Tree& tree);

  // Size-stable wait on this thread, then Ingest (full path).
  Status onCreate(const std::string& path);
  // The file has stopped growing: the course file or the meta file route
  // (relative path). Too large a file gives one warning and no course.
  Status Ingest(const std::string& rel, IngestOutcome* outcome = nullptr);
  Status onInfoFileCreated(const std::string& path, IngestOutcome* outcome = nullptr);
  // The meta file route up to the save: (record serial number, course).
  Result<std::pair<std::string, model::Course>> path2Course(const std::vector<std::string>& parts);
  Result<protocol::WatcherFileMetaFile> parseMetaFile(const std::vector<std::string>& parts);

 private:
  Result<std::string> Below(const std::string& full) const;
  // Mode 0644 for the media files and preview images the meta file names,
  // in its folder `folder` (relative; nothing for the root).
  Status MakeMediaReadable(const std::string& folder, const protocol::WatcherFileMetaFile& meta) const;

  Options options_;
  const Tree& tree_;
};

}  // namespace internal::watcher
