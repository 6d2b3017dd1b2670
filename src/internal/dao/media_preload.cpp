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

// Unordered: the chunks' rows are put in id order once, in memory.
constexpr std::string_view kMediasOfCourses = "WHERE course_sn IN (?) AND deleted_at IS NULL";
constexpr std::string_view kUploadsOfMedias = "WHERE media_id IN (?) AND user_id = ? AND deleted_at IS NULL";
constexpr std::size_t kWholeTablesFrom = 1000;
// Kept in step by the database's triggers.
constexpr std::string_view kLiveCourseCount = "SELECT COALESCE(SUM(n), 0) AS n FROM course_counts";
constexpr std::string_view kLiveMedias = "WHERE deleted_at IS NULL ORDER BY id";
constexpr std::string_view kLiveUploadsOfUser = "WHERE user_id = ? AND deleted_at IS NULL ORDER BY id";

std::string SelectMedias(std::string_view tail) {
  return fmt::format("SELECT {} FROM medias {}", rows::kMediaColumns, tail);
}
std::string SelectUploads(std::string_view tail) {
  return fmt::format("SELECT {} FROM uploads {}", rows::kUploadColumns, tail);
}

// The rows of `sql` run once per chunk of `keys` (bound in place of the
// first "?", then `more`), appended to `out`.
template <typename Key, typename Record>
Status QueryInChunks(Executor& db, const std::string& sql, const std::vector<Key>& keys, std::size_t chunk,
                     const std::vector<Value>& more, std::vector<Record> (*take)(std::vector<tools::db::Row>&),
                     std::vector<Record>& out) {
  chunk = std::max<std::size_t>(chunk, 1);
  for (size_t at = 0; at < keys.size(); at += chunk) {
    size_t end = std::min(keys.size(), at + chunk);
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

// The page's courses by serial number (matched through hash maps: a page
// may hold any number of courses), and the distinct serial numbers.
struct PageIndex {
  std::unordered_map<std::string_view, std::vector<model::Course*>> by_sn;
  std::vector<std::string> sns;
};

PageIndex IndexBySN(std::vector<model::Course>& courses) {
  PageIndex index;
  index.by_sn.reserve(courses.size());
  index.sns.reserve(courses.size());
  for (auto& c : courses) {
    auto& same = index.by_sn[c.SN];
    if (same.empty()) index.sns.push_back(c.SN);
    same.push_back(&c);
  }
  return index;
}

// The live media the strategy reads, in id order (as one ordered query
// would give each course's).
Result<std::vector<model::Media>> ReadMedias(Executor& db, const PageIndex& index, const PreloadOptions& o) {
  std::vector<model::Media> medias;
  if (o.read == MediaRead::kWholeTables) {
    auto found = db.Query(SelectMedias(kLiveMedias));
    if (!found) return Fail(found.error());
    medias = rows::TakeMedias(*found);
  } else if (auto st =
                 QueryInChunks(db, SelectMedias(kMediasOfCourses), index.sns, o.chunk, {}, rows::TakeMedias, medias);
             !st) {
    return Fail(st.error());
  }
  SortByID(medias);
  return medias;
}

// Drops the media of courses outside the page; answers each kept media's
// courses, in the media's order.
std::vector<const std::vector<model::Course*>*> KeepPageMedias(const PageIndex& index,
                                                               std::vector<model::Media>& medias) {
  std::vector<const std::vector<model::Course*>*> owners;
  owners.reserve(medias.size());
  size_t kept = 0;
  for (size_t i = 0; i < medias.size(); ++i) {
    auto it = index.by_sn.find(medias[i].CourseSN);
    if (it == index.by_sn.end()) continue;
    if (kept != i) medias[kept] = std::move(medias[i]);
    owners.push_back(&it->second);
    ++kept;
  }
  medias.erase(medias.begin() + static_cast<std::ptrdiff_t>(kept), medias.end());
  return owners;
}

// Attaches the user's live uploads to the media (in id order).
Status AttachUploads(Executor& db, std::int64_t user_id, std::vector<model::Media>& medias, const PreloadOptions& o) {
  if (medias.empty()) return {};
  std::vector<model::Upload> uploads;
  if (o.read == MediaRead::kWholeTables) {
    auto found = db.Query(SelectUploads(kLiveUploadsOfUser), {user_id});
    if (!found) return Fail(found.error());
    uploads = rows::TakeUploads(*found);
  } else {
    std::vector<std::int64_t> ids;
    ids.reserve(medias.size());
    for (const auto& m : medias) ids.push_back(m.ID);
    auto st = QueryInChunks(db, SelectUploads(kUploadsOfMedias), ids, o.chunk, {user_id}, rows::TakeUploads, uploads);
    if (!st) return st;
  }
  SortByID(uploads);
  // The media are in id order: each upload finds its media by halving.
  for (auto& u : uploads) {
    auto it = std::lower_bound(medias.begin(), medias.end(), u.MediaID,
                               [](const model::Media& m, std::int64_t id) { return m.ID < id; });
    if (it != medias.end() && it->ID == u.MediaID) it->Uploads.push_back(std::move(u));
  }
  return {};
}

// Hands each media to its courses (a copy each, the last one moved).
void HandOutMedias(std::vector<model::Course>& courses, std::vector<model::Media>& medias,
                   const std::vector<const std::vector<model::Course*>*>& owners) {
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
}

}  // namespace

Result<MediaRead> ChooseMediaRead(Executor& db, std::size_t page_courses) {
  if (page_courses < kWholeTablesFrom) return MediaRead::kChunkedLists;
  auto live = db.QueryRow(kLiveCourseCount);
  if (!live) return Fail(live.error());
  std::int64_t n = *live ? (**live).Int("n") : 0;
  return static_cast<std::int64_t>(page_courses) * 2 >= n ? MediaRead::kWholeTables : MediaRead::kChunkedLists;
}

Status PreloadMedias(Executor& db, std::vector<model::Course>& courses, std::optional<std::int64_t> uploads_of,
                     const PreloadOptions& options) {
  if (courses.empty()) return {};
  PageIndex index = IndexBySN(courses);
  auto medias = ReadMedias(db, index, options);
  if (!medias) return Fail(medias.error());
  auto owners = KeepPageMedias(index, *medias);
  if (uploads_of) {
    if (auto st = AttachUploads(db, *uploads_of, *medias, options); !st) return st;
  }
  HandOutMedias(courses, *medias, owners);
  return {};
}

}  // namespace internal::dao
