// The tests run in the zone of the installations (and of PostgreSQL
// sessions), so local dates mean the same on both engines.
#include <cstdlib>
#include <ctime>

namespace {
const bool kZoneSet = [] {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  return true;
}();
}  // namespace
