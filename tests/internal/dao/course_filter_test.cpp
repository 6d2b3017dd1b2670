/*
 * Tests the steps from a course list request to its SQL conditions without a database.
 * CourseFilterOf reads and checks the request, ChooseCoursePlan picks a way to run the filter on
 * an engine, and CourseConditionsOf writes the WHERE text with its arguments. The first two tests
 * build filters by hand through FilterOf, the last starts from a request. Who is asking travels in
 * the filter itself, so the plan depends on the user as well as on the texts and dates.
 */
#include "internal/dao/course_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include "framework/tools/datetime.h"

namespace {

using internal::dao::ChooseCoursePlan;
using internal::dao::CourseConditionsOf;
using internal::dao::CourseFilter;
using internal::dao::CourseFilterOf;
using internal::dao::CoursePlan;
using tools::db::EngineType;

// A filter of texts and dates for a user: "*" sees every course, "" none,
// else the teacher's serial number.
CourseFilter FilterOf(std::string who, std::string course, std::string teacher = "", std::string space = "",
                      bool from = false, bool until = false) {
  CourseFilter f;
  f.show_all = who == "*";
  // With show_all false and user_sn empty the filter stands for nobody, and the cases below expect
  // kNothing for it even with a name or dates set.
  f.user_sn = f.show_all ? "" : who;
  f.course_name = std::move(course);
  f.teacher_name = std::move(teacher);
  f.space_name = std::move(space);
  if (from) f.started_from = "2026-03-01";
  if (until) f.started_before = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 20000);
  return f;
}

TEST(CoursePlanChoice, EachFilterHasItsPlanOnEachEngine) {
  struct Case {
    const char* what;
    CourseFilter filter;
    // The engines part in two rows only: a name or a teacher text over all courses with no date is
    // kTextScan on MySql and kTextMatches on Postgres. kOwnName needs a teacher's view and a
    // course name alone; a second text or a date turns it into kTextMatches. Dates without texts
    // give kDates.
    CoursePlan mysql, postgres;
  } cases[] = {
      {"nobody, plain", FilterOf("", ""), CoursePlan::kNothing, CoursePlan::kNothing},
      {"nobody, a name", FilterOf("", "math"), CoursePlan::kNothing, CoursePlan::kNothing},
      {"nobody, dates", FilterOf("", "", "", "", true, true), CoursePlan::kNothing, CoursePlan::kNothing},
      {"all, plain", FilterOf("*", ""), CoursePlan::kKeptCount, CoursePlan::kKeptCount},
      {"teacher, plain", FilterOf("t1", ""), CoursePlan::kKeptCount, CoursePlan::kKeptCount},
      {"teacher, a name", FilterOf("t1", "math"), CoursePlan::kOwnName, CoursePlan::kOwnName},
      {"teacher, a name and a teacher", FilterOf("t1", "math", "li"), CoursePlan::kTextMatches,
       CoursePlan::kTextMatches},
      {"teacher, a name and a room", FilterOf("t1", "math", "", "101"), CoursePlan::kTextMatches,
       CoursePlan::kTextMatches},
      {"teacher, a name from a date", FilterOf("t1", "math", "", "", true), CoursePlan::kTextMatches,
       CoursePlan::kTextMatches},
      {"teacher, a name until a date", FilterOf("t1", "math", "", "", false, true), CoursePlan::kTextMatches,
       CoursePlan::kTextMatches},
      {"teacher, a room", FilterOf("t1", "", "", "101"), CoursePlan::kTextMatches, CoursePlan::kTextMatches},
      {"all, a name", FilterOf("*", "math"), CoursePlan::kTextScan, CoursePlan::kTextMatches},
      {"all, a teacher", FilterOf("*", "", "li"), CoursePlan::kTextScan, CoursePlan::kTextMatches},
      {"all, a name from a date", FilterOf("*", "math", "", "", true), CoursePlan::kTextMatches,
       CoursePlan::kTextMatches},
      {"all, until a date", FilterOf("*", "", "", "", false, true), CoursePlan::kDates, CoursePlan::kDates},
      {"teacher, from a date", FilterOf("t1", "", "", "", true), CoursePlan::kDates, CoursePlan::kDates},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseCoursePlan(c.filter, EngineType::MySql), c.mysql) << c.what;
    EXPECT_EQ(ChooseCoursePlan(c.filter, EngineType::Postgres), c.postgres) << c.what;
    // The copy differs only in state, which must not change the plan.
    CourseFilter recycled = c.filter;
    recycled.state = 1;
    EXPECT_EQ(ChooseCoursePlan(recycled, EngineType::MySql), c.mysql) << c.what << ", recycle bin";
  }
}

// Every condition binds exactly its own arguments, in the order of its
// placeholders, with or without the name's part.
TEST(CourseConditions, EachPlaceholderHasItsArgumentInOrder) {
  // Six independent switches make 64 filters: bits 0 to 4 set name, teacher, room, start and end,
  // and bit 5 shows all courses. For example 33, binary 100001, is a course name over all courses.
  for (int bits = 0; bits < 64; ++bits) {
    auto on = [&](int bit) { return (bits >> bit & 1) != 0; };
    const std::string who = on(5) ? "*" : "t1";
    CourseFilter f = FilterOf(who, on(0) ? "m_1" : "", on(1) ? "li" : "", on(2) ? "101" : "", on(3), on(4));
    f.state = 1;
    for (bool with_name : {true, false}) {
      auto c = CourseConditionsOf(f, with_name);
      const auto marks = static_cast<std::size_t>(std::count(c.where.begin(), c.where.end(), '?'));
      // Checked before front() and back() are used: together with the "state = ?" checked next,
      // equal counts mean args is not empty.
      ASSERT_EQ(marks, c.args.size()) << c.where;
      ASSERT_TRUE(c.where.starts_with("WHERE deleted_at IS NULL AND state = ?")) << c.where;
      const auto* state = std::get_if<std::uint64_t>(&c.args.front().Get());
      ASSERT_TRUE(state) << c.where;
      EXPECT_EQ(*state, 1u) << c.where;
      const bool named = c.where.find(" AND name LIKE ? ESCAPE '!'") != std::string::npos;
      // With with_name false the name's part goes together with its argument, so the counts above
      // have to agree both times.
      EXPECT_EQ(named, with_name && on(0)) << c.where;
      // The name's part comes last, escaped: the own-name plan appends
      // its own match after the others.
      if (named) {
        const auto* pattern = std::get_if<std::string>(&c.args.back().Get());
        ASSERT_TRUE(pattern) << c.where;
        // The _ of m_1 is a LIKE wildcard, so it is escaped with !, and the % signs allow other
        // text on both sides.
        EXPECT_EQ(*pattern, "%m!_1%") << c.where;
      }
      const bool own = c.where.find("teacher_sn = ?") != std::string::npos;
      EXPECT_EQ(own, who != "*") << c.where;
    }
  }
}

TEST(CourseFilterOf, ReadsTheRequestAndRefusesAnEndThatIsNoDate) {
  internal::protocol::RecordListRequest req;
  req.Del = 1;
  req.CourseName = "math";
  req.TimeStart = "2026-03-01 08:00:00";
  req.Page = 2;
  auto f = CourseFilterOf(req, false, "t1");
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->state, 1u);
  EXPECT_EQ(f->started_from, "2026-03-01 08:00:00");
  EXPECT_FALSE(f->started_before);
  EXPECT_EQ(f->page.limit, 20);  // "limit" 0
  // Pages count from 0: page 2 of 20 rows skips 2 * 20 = 40.
  EXPECT_EQ(f->page.offset, 40);

  req.TimeEnd = "2026-03-01";
  f = CourseFilterOf(req, false, "t1");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->started_before);
  // A teacher's view with a name alone would be kOwnName; the dates make it kTextMatches.
  EXPECT_EQ(ChooseCoursePlan(*f, EngineType::Postgres), CoursePlan::kTextMatches);
  EXPECT_EQ(*f->started_before, framework::tools::LocalTime(2026, 3, 2, 0, 0));  // the end of the local day

  // A day that does not exist, a missing zero, missing dashes, a time part and plain letters. The
  // start accepts a time, as above; the end does not.
  for (const char* bad : {"2026-02-30", "2026-3-01", "20260301", "2026-03-01 00:00:00", "yyyy-mm-dd"}) {
    req.TimeEnd = bad;
    EXPECT_FALSE(CourseFilterOf(req, true, "")) << bad;
  }
}

}  // namespace
