#pragma once
// Which courses a user reaches: the one rule of the course list, of every
// route that names a course and of the files served below /ftp/. A user who
// sees every course reaches each one; any other user reaches the courses
// whose teacher's serial number is theirs, and none without one.
#include <string>
#include <vector>

#include "tools/db/value.h"

namespace internal::dao {

// The rule as a condition on `courses` ("1 = 1" when every course is
// reached) with the values it binds.
struct ReachCondition {
  std::string sql;
  std::vector<tools::db::Value> args;
};
ReachCondition CourseReachCondition(bool show_all, const std::string& user_sn);

}  // namespace internal::dao
