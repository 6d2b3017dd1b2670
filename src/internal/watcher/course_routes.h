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

// The error of a meta file path with fewer than three parts, logged.
framework::errors::Error InvalidFileName(const std::vector<std::string>& parts);

// Every path here is relative to the tree's root.
class CourseRoutes {
 public:
  // Uses the options' space, save and now.
  CourseRoutes(Options options, const Tree& tree);

  // The file has stopped growing: the course file or the meta file route.
  // Too large a file gives one warning and no course.
  Status Ingest(const std::string& rel, IngestOutcome* outcome = nullptr);
  // The course file route.
  Status IngestCourseFile(const std::string& rel, IngestOutcome* outcome = nullptr);
  // The meta file route up to the save: (record serial number, course).
  Result<std::pair<std::string, model::Course>> MetaCourse(const std::string& rel);
  // Reads and decodes a meta file, then makes its recording readable.
  Result<protocol::WatcherFileMetaFile> ReadMetaFile(const std::string& rel);

 private:
  // The recording's chmod: mode 0644 for the media files and preview images
  // the meta file names, in its folder `folder` (nothing for the root).
  Status MakeMediaReadable(const std::string& folder, const protocol::WatcherFileMetaFile& meta) const;

  Options options_;
  const Tree& tree_;
};

}  // namespace internal::watcher
