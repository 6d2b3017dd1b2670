#pragma once
// The media of a page of courses, with one user's uploads of each media,
// read and attached to the courses.
#include <cstdint>
#include <optional>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "internal/model/model.h"
#include "tools/db/executor.h"

namespace internal::dao {

// Attaches to each course its live media in id order and, when
// `uploads_of` is set, to each media that user's live uploads in id order.
// Serial numbers match exactly (the database may compare them without
// regard to case or trailing blanks); courses sharing a serial number each
// get the media.
framework::errors::Status PreloadMedias(tools::db::Executor& db, std::vector<model::Course>& courses,
                                        std::optional<std::int64_t> uploads_of);

}  // namespace internal::dao
