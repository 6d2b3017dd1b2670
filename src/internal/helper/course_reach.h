#pragma once
// The course check of the operations that name one course, by the same rule
// as the course list and the record routes (internal/dao/course_reach.h):
// the business layer refuses another teacher's course itself, whoever calls.
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"
#include "internal/dao/dao.h"
#include "tools/api/context.h"

namespace internal::helper {

// Text and identity of the refusal.
inline constexpr std::string_view kCourseOutOfReach = "course out of reach";

// No error when the session's user reaches the course `sn` (or no such
// course is stored); "course out of reach" when not; "user not found"
// without a session user.
framework::errors::Status CheckCourseReach(dao::Dao& store, const tools::api::Context& c, const std::string& sn);

}  // namespace internal::helper
