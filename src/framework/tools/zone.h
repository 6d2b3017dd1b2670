#pragma once
// Time zones: Unix seconds to the wall time a zone shows and back, through
// the date library's zone database (the system's zone files), which is safe
// to use from any number of threads. Nothing here reads or changes TZ after
// the first look, and nothing calls the C library's mktime or localtime.
//
//   auto shanghai = framework::tools::Zone::Named("Asia/Shanghai");
//   auto t = shanghai->ToUnix({2026, 3, 1, 8, 0, 0});
//   auto local = framework::tools::LocalZone();   // the process's zone
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace framework::tools {

// A wall time's fields; month and day count from 1.
struct WallTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const WallTime&) const = default;
};

class Zone {
 public:
  // A zone of the database ("Asia/Shanghai", "UTC") or a POSIX rule of one
  // offset ("CST-8", "UTC0"); an error for anything else (a POSIX rule with
  // daylight saving included: name the zone instead).
  static errors::Result<Zone> Named(std::string_view name);
  static Zone Utc();

  // The name it was made from.
  const std::string& Name() const;
  // Local minus UTC at that instant, in seconds.
  std::int64_t OffsetAt(std::int64_t unix_seconds) const;
  // nullopt past the years the calendar holds.
  std::optional<WallTime> ToWall(std::int64_t unix_seconds) const;
  // The instant a wall time names. Fields out of range carry over as the
  // C library's normalisation does (day 32 is the next month's first, hour
  // 24 the next day's midnight); a wall time that occurs twice gives the
  // earlier instant, one that a change of offset skips is read with the
  // offset before the change (02:30 on a spring-forward night at +1 is
  // 01:30 UTC). nullopt past the years the calendar holds.
  std::optional<std::int64_t> ToUnix(const WallTime& wall) const;

 private:
  struct Rules;
  explicit Zone(std::shared_ptr<const Rules> rules) : rules_(std::move(rules)) {}
  std::shared_ptr<const Rules> rules_;
};

// The process's zone: the zone TZ named when it was first asked for (a
// leading ':' ignored, empty for UTC, an unknown name UTC as with the C
// library), else the system's (/etc/localtime), looked at again when that
// link changes (at most once a second). UTC when the system names none.
Zone LocalZone();

}  // namespace framework::tools
