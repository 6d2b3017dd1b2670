#pragma once
// The media of a page of courses, with one user's uploads of each media,
// read and attached to the courses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "internal/model/model.h"
#include "tools/db/executor.h"

namespace internal::dao {

// How the media (and uploads) of a page are read.
enum class MediaRead {
  kChunkedLists,  // keyed look-ups, the page's keys in IN lists of a chunk each
  kWholeTables,   // every live row of each table, the page's kept
};

// Values per IN list: below PostgreSQL's 65,535 values per statement, and
// large enough that MariaDB reads a list as one hashed subquery (it does so
// from 1,000 values on); ten lists of 1,000 cost it about twice one of
// 10,000.
inline constexpr std::size_t kInListChunk = 10000;

struct PreloadOptions {
  MediaRead read = MediaRead::kChunkedLists;
  std::size_t chunk = kInListChunk;  // values per IN list (at least 1)
};

// Whole tables for a page of at least 1,000 courses that holds at least
// half of the live courses: one sequential read costs the servers far less
// than a keyed look-up per value of lists that long, and reads at most about
// twice the rows needed. Keyed look-ups otherwise.
framework::errors::Result<MediaRead> ChooseMediaRead(tools::db::Executor& db, std::size_t page_courses);

// Attaches to each course its live media in id order and, when
// `uploads_of` is set, to each media that user's live uploads in id order.
// Serial numbers match exactly (the database may compare them without
// regard to case or trailing blanks); courses sharing a serial number each
// get the media.
framework::errors::Status PreloadMedias(tools::db::Executor& db, std::vector<model::Course>& courses,
                                        std::optional<std::int64_t> uploads_of, const PreloadOptions& options = {});

}  // namespace internal::dao
