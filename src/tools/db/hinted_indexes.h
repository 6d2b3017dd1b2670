#pragma once
// The indexes that statements name in hints (MariaDB's IGNORE INDEX), in one
// place. The migrations create them; an index that a hint names and the
// schema lacks fails every statement that names it (MariaDB error 1176), so
// a test checks each one below against the migrated schema of both engines:
// renaming an index in a migration fails that test, not a user's search.
#include <array>
#include <string_view>

namespace tools::db {

struct HintedIndex {
  std::string_view table;
  std::string_view name;
};

// courses (state, deleted_at): the live courses of a state.
inline constexpr HintedIndex kCoursesStateLive{"courses", "idx_courses_state_live"};
// courses (state, deleted_at, started_at): the same by their start.
inline constexpr HintedIndex kCoursesStateStarted{"courses", "idx_courses_state_started"};

// Every index above; a new hint's index is added here too.
inline constexpr std::array kHintedIndexes = {kCoursesStateLive, kCoursesStateStarted};

}  // namespace tools::db
