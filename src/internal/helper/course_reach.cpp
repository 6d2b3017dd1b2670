/*
 * Passes the course to the store as a list of one and reads the answer backwards: what comes back
 * is out of reach, so an empty answer means the user may go on.
 */
#include "internal/helper/course_reach.h"

#include "internal/helper/session_user.h"

namespace internal::helper {

using framework::errors::Error;
using framework::errors::Fail;

framework::errors::Status CheckCourseReach(dao::Dao& store, const tools::api::Context& c, const std::string& sn) {
  auto user = SessionUser(c);
  if (!user) return Fail(user.error());
  auto outside = store.CoursesOutsideReach({sn}, (*user)->CanShowAllCourse(), (*user)->UserSn);
  if (!outside) return Fail(outside.error());
  if (!outside->empty()) return std::unexpected(Error(std::string(kCourseOutOfReach), std::string(kCourseOutOfReach)));
  return {};
}

}  // namespace internal::helper
