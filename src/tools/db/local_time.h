#pragma once
// Local wall times read back from the database, converted to Unix seconds.
#include <ctime>
#include <optional>

namespace tools::db {

// The Unix second of a local wall time in the zone TZ sets: the same answer
// as framework::tools::LocalToUnix, which it falls back on for days with a
// change of offset and for out-of-range fields. Other days are converted
// with arithmetic from that day's offset, kept per thread for the current
// TZ: the C library's conversion takes a lock and about 1.5 µs per value,
// and a list of courses reads several times per row.
std::optional<std::time_t> LocalWallToUnix(int year, int month, int day, int hour, int minute, int second);

}  // namespace tools::db
