#pragma once
// The course list's filter, and how a filter is read. The way is a pure
// function of the filter and the engine, so each filter's way is known
// without a database; each way is one function of Dao (course_list.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "internal/model/times.h"
#include "internal/protocol/record.h"
#include "tools/db/dialect.h"
#include "tools/db/paginate.h"
#include "tools/db/value.h"

namespace internal::dao {

// What one course list asks for, read once from the request and the user.
struct CourseFilter {
  std::uint64_t state = 0;  // 0 the catalogue, 1 the recycle bin
  // Parts of the texts (LIKE, escaped); empty: any.
  std::string course_name;
  std::string teacher_name;
  std::string space_name;
  std::string started_from;                   // "started_at >= ?" as sent; empty: open
  std::optional<model::Time> started_before;  // the end of the last day asked for
  // The user sees every course; else the courses of `user_sn`, and none
  // when it is empty.
  bool show_all = false;
  std::string user_sn;
  tools::db::Page page;

  bool HasText() const { return !course_name.empty() || !teacher_name.empty() || !space_name.empty(); }
  bool HasDates() const { return !started_from.empty() || started_before.has_value(); }
  bool ReachesNothing() const { return !show_all && user_sn.empty(); }
};

// The filter of a request; a "time_end" that is not a date (YYYY-MM-DD)
// fails.
framework::errors::Result<CourseFilter> CourseFilterOf(const protocol::RecordListRequest& req, bool show_all,
                                                       const std::string& user_sn);

enum class CoursePlan {
  // A user who reaches no course: nothing to read.
  kNothing,
  // No text and no dates: the page, with the total the triggers keep read
  // beside its rows.
  kKeptCount,
  // A teacher's courses by a part of their name alone: counted and paged
  // over the index of the short names.
  kOwnName,
  // A part of a text: the ids of every match read once, for the total and
  // the page.
  kTextMatches,
  // The same over a scan of the whole table: a search of every course
  // without dates on MariaDB, which would otherwise walk a (state,
  // deletion) index with a row read per entry, twice the cost.
  kTextScan,
  // Dates without a text: counted over the index of the dates, then paged
  // in the order that fits the range's size.
  kDates,
};

CoursePlan ChooseCoursePlan(const CourseFilter& filter, tools::db::EngineType engine);

// The list's condition ("WHERE ...") with its arguments in order. The
// name's part only `with_name`: the own-name plan matches it on its index.
struct CourseConditions {
  std::string where;
  std::vector<tools::db::Value> args;
};
CourseConditions CourseConditionsOf(const CourseFilter& filter, bool with_name);

}  // namespace internal::dao
