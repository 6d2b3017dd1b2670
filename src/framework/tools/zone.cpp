// Compiled with the time-zone database's definitions (USE_OS_TZDB: the
// system's zone files, read by the date library once per zone).
#include "framework/tools/zone.h"

#include <date/tz.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <variant>

namespace framework::tools {

namespace {
namespace chr = std::chrono;

// Beyond about ±31,000 years the calendar's year no longer fits.
constexpr std::int64_t kMaxSeconds = 1'000'000'000'000;
constexpr int kMaxYear = 30'000;
}  // namespace

// A database zone (owned by the database, which lives as long as the
// process), or one fixed offset.
struct Zone::Rules {
  std::string name;
  std::variant<const date::time_zone*, chr::seconds> zone;

  chr::seconds OffsetAt(date::sys_seconds t) const {
    if (const auto* fixed = std::get_if<chr::seconds>(&zone)) return *fixed;
    return std::get<const date::time_zone*>(zone)->get_info(t).offset;
  }
  // Unique, ambiguous (the earlier reading) and skipped (the offset before
  // the change) wall times all take the first period's offset.
  chr::seconds OffsetOfWall(date::local_seconds t) const {
    if (const auto* fixed = std::get_if<chr::seconds>(&zone)) return *fixed;
    return std::get<const date::time_zone*>(zone)->get_info(t).first.offset;
  }
};

namespace {

// A POSIX rule with one offset and no daylight saving, "CST-8" or "UTC0"
// (three or more letters, then hours west of UTC with optional minutes and
// seconds): local minus UTC, or nullopt.
std::optional<chr::seconds> FixedRule(std::string_view rule) {
  std::size_t i = 0;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  while (i < rule.size() && letter(rule[i])) ++i;
  if (i < 3) return std::nullopt;
  int sign = -1;  // POSIX counts hours west, so "-8" is eight hours east
  if (i < rule.size() && (rule[i] == '+' || rule[i] == '-')) sign = rule[i++] == '-' ? 1 : -1;
  // hh[:mm[:ss]]
  auto number = [&](int most) -> std::optional<int> {
    int value = 0, digits = 0;
    while (i < rule.size() && rule[i] >= '0' && rule[i] <= '9' && digits < 2)
      value = value * 10 + (rule[i++] - '0'), ++digits;
    if (digits == 0 || value > most) return std::nullopt;
    return value;
  };
  auto hours = number(24);
  if (!hours) return std::nullopt;
  std::int64_t total = std::int64_t{*hours} * 3600;
  for (int scale : {60, 1}) {
    if (i == rule.size() || rule[i] != ':') break;
    ++i;
    auto part = number(59);
    if (!part) return std::nullopt;
    total += std::int64_t{*part} * scale;
  }
  if (i != rule.size()) return std::nullopt;
  return chr::seconds(sign * total);
}

}  // namespace

errors::Result<Zone> Zone::Named(std::string_view name) {
  if (name.empty()) return errors::Fail("empty time zone name");
  try {
    return Zone(std::make_shared<const Rules>(Rules{std::string(name), date::locate_zone(name)}));
  } catch (const std::exception&) {
    // Not in the database: a POSIX rule, perhaps.
  }
  if (auto fixed = FixedRule(name)) return Zone(std::make_shared<const Rules>(Rules{std::string(name), *fixed}));
  return errors::Fail("unknown time zone \"" + std::string(name) + "\"");
}

Zone Zone::Utc() {
  // No zone file needed: UTC is there even without the database.
  static const Zone utc(std::make_shared<const Rules>(Rules{"UTC", chr::seconds(0)}));
  return utc;
}

const std::string& Zone::Name() const { return rules_->name; }

std::int64_t Zone::OffsetAt(std::int64_t unix_seconds) const {
  if (unix_seconds > kMaxSeconds) unix_seconds = kMaxSeconds;
  if (unix_seconds < -kMaxSeconds) unix_seconds = -kMaxSeconds;
  return rules_->OffsetAt(date::sys_seconds(chr::seconds(unix_seconds))).count();
}

std::optional<WallTime> Zone::ToWall(std::int64_t unix_seconds) const {
  if (unix_seconds > kMaxSeconds || unix_seconds < -kMaxSeconds) return std::nullopt;
  const date::local_seconds local(chr::seconds(unix_seconds + OffsetAt(unix_seconds)));
  const auto day = chr::floor<date::days>(local);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<chr::seconds> clock(local - day);
  return WallTime{static_cast<int>(ymd.year()),
                  static_cast<int>(static_cast<unsigned>(ymd.month())),
                  static_cast<int>(static_cast<unsigned>(ymd.day())),
                  static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count())};
}

std::optional<std::int64_t> Zone::ToUnix(const WallTime& wall) const {
  // Months carry into years and the rest into days, as mktime does.
  const std::int64_t months = std::int64_t{wall.year} * 12 + (wall.month - 1);
  const std::int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
  if (year > kMaxYear || year < -kMaxYear) return std::nullopt;
  const auto month = static_cast<unsigned>(months - year * 12 + 1);
  const date::local_days first{date::year(static_cast<int>(year)) / date::month(month) / 1};
  const date::local_seconds local =
      first + chr::seconds(std::int64_t{wall.day - 1} * 86400 + std::int64_t{wall.hour} * 3600 +
                           std::int64_t{wall.minute} * 60 + wall.second);
  return (local.time_since_epoch() - rules_->OffsetOfWall(local)).count();
}

namespace {

// What identifies /etc/localtime's present version.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t mtime_ns = -1;
  std::int64_t ctime_ns = -1;
  bool operator==(const FileId&) const = default;
};

constexpr const char* kSystemZoneLink = "/etc/localtime";

FileId LinkId() {
  struct stat st {};
  if (::lstat(kSystemZoneLink, &st) != 0) return {};
  return FileId{st.st_dev, st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

Zone SystemZone() {
  try {
    const date::time_zone* zone = date::current_zone();
    if (auto named = Zone::Named(zone->name())) return *named;
  } catch (const std::exception&) {
    // No link or an unknown one: UTC, as the C library does.
  }
  return Zone::Utc();
}

struct LocalState {
  std::mutex mu;
  std::optional<Zone> zone;
  bool from_tz = false;
  FileId seen;
  chr::steady_clock::time_point checked;
};

}  // namespace

Zone LocalZone() {
  static LocalState state;
  std::lock_guard lock(state.mu);
  if (!state.zone) {
    if (const char* tz = std::getenv("TZ"); tz != nullptr) {  // NOLINT(concurrency-mt-unsafe): read once, here
      std::string_view name(tz);
      if (name.starts_with(':')) name.remove_prefix(1);
      auto named = name.empty() ? Zone::Utc() : Zone::Named(name).value_or(Zone::Utc());
      state.zone = named;
      state.from_tz = true;
      return *state.zone;
    }
  }
  if (state.from_tz) return *state.zone;
  // The system's zone: looked at again at most once a second.
  const auto now = chr::steady_clock::now();
  if (!state.zone || now - state.checked >= chr::seconds(1)) {
    state.checked = now;
    FileId id = LinkId();
    if (!state.zone || !(id == state.seen)) {
      state.seen = id;
      state.zone = SystemZone();
    }
  }
  return *state.zone;
}

}  // namespace framework::tools
