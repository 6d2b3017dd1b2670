#include "internal/dao/media_preload.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/dao/rows.h"

namespace internal::dao {

using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;
using tools::db::Executor;
using tools::db::Value;

namespace {

// Values per IN list: below PostgreSQL's 65,535 values per statement, and
// large enough that MariaDB reads a list as one hashed subquery (it does so
// from 1,000 values on); ten lists of 1,000 cost it about twice one of
// 10,000.
constexpr size_t kInListChunk = 10000;
// Unordered: the chunks' rows are put in id order once, in memory.
constexpr std::string_view kMediasOfCourses = "WHERE course_sn IN (?) AND deleted_at IS NULL";
constexpr std::string_view kUploadsOfMedias = "WHERE media_id IN (?) AND user_id = ? AND deleted_at IS NULL";

// A page of at least this many courses that holds at least half of the
// live courses reads every live media, and every live upload of the user,
// in one statement per table and keeps those of the page: one sequential
// read costs the servers far less than a keyed look-up per value of lists
// that long, and reads at most about twice the rows needed.
constexpr size_t kWholeTablesFrom = 1000;
constexpr std::string_view kLiveCourseCount = "SELECT COUNT(*) AS n FROM courses WHERE deleted_at IS NULL";
constexpr std::string_view kLiveMedias = "WHERE deleted_at IS NULL ORDER BY id";
constexpr std::string_view kLiveUploadsOfUser = "WHERE user_id = ? AND deleted_at IS NULL ORDER BY id";

std::string SelectMedias(std::string_view tail) {
  return fmt::format("SELECT {} FROM medias {}", rows::kMediaColumns, tail);
}
std::string SelectUploads(std::string_view tail) {
  return fmt::format("SELECT {} FROM uploads {}", rows::kUploadColumns, tail);
}

Result<bool> ReadWholeTables(Executor& db, size_t page_courses) {
  if (page_courses < kWholeTablesFrom) return false;
  auto live = db.QueryRow(kLiveCourseCount);
  if (!live) return std::unexpected(live.error());
  std::int64_t n = *live ? (**live).Int("n") : 0;
  return static_cast<std::int64_t>(page_courses) * 2 >= n;
}

// The rows of `sql` run once per chunk of `keys` (bound in place of the
// first "?", then `more`), appended to `out`.
template <typename Key, typename Record>
Status QueryInChunks(Executor& db, const std::string& sql, const std::vector<Key>& keys, const std::vector<Value>& more,
                     std::vector<Record> (*take)(std::vector<tools::db::Row>&), std::vector<Record>& out) {
  for (size_t at = 0; at < keys.size(); at += kInListChunk) {
    size_t end = std::min(keys.size(), at + kInListChunk);
    std::vector<Value> args{Value::In(std::vector<Key>(keys.begin() + static_cast<std::ptrdiff_t>(at),
                                                       keys.begin() + static_cast<std::ptrdiff_t>(end)))};
    args.insert(args.end(), more.begin(), more.end());
    auto found = db.Query(sql, args);
    if (!found) return std::unexpected(found.error());
    auto records = take(*found);
    out.insert(out.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  }
  return {};
}

template <typename Record>
void SortByID(std::vector<Record>& records) {
  auto by_id = [](const Record& a, const Record& b) { return a.ID < b.ID; };
  if (!std::is_sorted(records.begin(), records.end(), by_id)) std::sort(records.begin(), records.end(), by_id);
}

}  // namespace

Status PreloadMedias(Executor& db, std::vector<model::Course>& courses, std::optional<std::int64_t> uploads_of) {
  if (courses.empty()) return {};
  // Matched through hash maps: a page may hold any number of courses.
  std::unordered_map<std::string_view, std::vector<model::Course*>> by_sn;
  by_sn.reserve(courses.size());
  std::vector<std::string> sns;
  sns.reserve(courses.size());
  for (auto& c : courses) {
    auto& same = by_sn[c.SN];
    if (same.empty()) sns.push_back(c.SN);
    same.push_back(&c);
  }
  auto whole = ReadWholeTables(db, courses.size());
  if (!whole) return Fail(whole.error());

  std::vector<model::Media> medias;
  if (*whole) {
    auto found = db.Query(SelectMedias(kLiveMedias));
    if (!found) return Fail(found.error());
    medias = rows::TakeMedias(*found);
  } else if (auto st = QueryInChunks(db, SelectMedias(kMediasOfCourses), sns, {}, rows::TakeMedias, medias); !st) {
    return st;
  }
  // Each course's media in id order, as one ordered query would give them.
  SortByID(medias);
  // Only the media of the page's courses stay, each with its courses.
  std::vector<const std::vector<model::Course*>*> owners;
  owners.reserve(medias.size());
  size_t kept = 0;
  for (size_t i = 0; i < medias.size(); ++i) {
    auto it = by_sn.find(medias[i].CourseSN);
    if (it == by_sn.end()) continue;
    if (kept != i) medias[kept] = std::move(medias[i]);
    owners.push_back(&it->second);
    ++kept;
  }
  medias.erase(medias.begin() + static_cast<std::ptrdiff_t>(kept), medias.end());

  if (uploads_of && !medias.empty()) {
    std::vector<model::Upload> uploads;
    if (*whole) {
      auto found = db.Query(SelectUploads(kLiveUploadsOfUser), {*uploads_of});
      if (!found) return Fail(found.error());
      uploads = rows::TakeUploads(*found);
    } else {
      std::vector<std::int64_t> ids;
      ids.reserve(medias.size());
      for (const auto& m : medias) ids.push_back(m.ID);
      auto st = QueryInChunks(db, SelectUploads(kUploadsOfMedias), ids, {*uploads_of}, rows::TakeUploads, uploads);
      if (!st) return st;
    }
    SortByID(uploads);
    // The media are in id order: each upload finds its media by halving.
    for (auto& u : uploads) {
      auto it = std::lower_bound(medias.begin(), medias.end(), u.MediaID,
                                 [](const model::Media& m, std::int64_t id) { return m.ID < id; });
      if (it != medias.end() && it->ID == u.MediaID) it->Uploads.push_back(std::move(u));
    }
  }

  // Room for each course's media first: a vector growing one media at a
  // time would move them again at every doubling.
  std::vector<size_t> count(courses.size(), 0);
  for (const auto* same : owners) {
    for (const auto* c : *same) ++count[static_cast<size_t>(c - courses.data())];
  }
  for (size_t i = 0; i < courses.size(); ++i) courses[i].Medias.reserve(courses[i].Medias.size() + count[i]);
  for (size_t i = 0; i < medias.size(); ++i) {
    const auto& same = *owners[i];
    for (size_t k = 0; k + 1 < same.size(); ++k) same[k]->Medias.push_back(medias[i]);
    same.back()->Medias.push_back(std::move(medias[i]));
  }
  return {};
}

}  // namespace internal::dao
