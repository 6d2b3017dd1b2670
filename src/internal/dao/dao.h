#pragma once
// The data-access object: the one way to the stores. Every SQL statement,
// every Redis key (the share-job key is built by the caller) and every
// background-task enqueue of the program goes through it.
//
//   internal::dao::InitDao(sql, redis, options);    // once, at start (the entry)
//   auto* d = internal::dao::GetDao();
//   auto dev = d->GetDeviceByIP("10.0.0.5");
//   if (!dev && dev.error().Is(internal::dao::kRecordNotFound)) { ... }
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "internal/dao/credentials.h"
#include "internal/dao/list_page.h"
#include "internal/dao/media_preload.h"
#include "internal/dao/redis_keys.h"
#include "internal/dao/share_claim.h"
#include "internal/dao/task_enqueuer.h"
#include "internal/model/model.h"
#include "internal/model/share.h"
#include "internal/protocol/log.h"
#include "internal/protocol/record.h"
#include "internal/protocol/session.h"
#include "tools/db/database_config.h"
#include "tools/db/redis_config.h"
#include "tools/db/value.h"
#include "tools/netdisk/records.h"

namespace tools::db {
class Engine;
class RedisClient;
struct Page;
}  // namespace tools::db

namespace internal::dao {

struct RecordingFolderPath;
struct CourseFilter;
struct CourseConditions;

using framework::errors::Result;
using framework::errors::Status;

// A file of the FTP tree for one user: of no course in the catalogue, of
// courses all out of the user's reach, or of one within it.
enum class FileReach { kNoCourse, kOutside, kWithin };

// Identity and text of a missing row.
inline constexpr std::string_view kRecordNotFound = "record not found";

// Everything outside the stores that the object uses, injectable for tests.
struct DaoOptions {
  // Device login names and passwords are stored encrypted with this.
  std::shared_ptr<CredentialCipher> cipher;
  // Where the key is read (or made) when `cipher` is not given.
  std::filesystem::path key_file;
  // The FTP root that recording folders must lie inside; nullopt: the
  // process's (internal::util::FtpPathParser).
  std::optional<std::string> ftp_root;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // Values per IN list when the media of a page are looked up by key.
  std::size_t media_chunk = kInListChunk;
  // A list filtered by a part of a text takes its total and its pages from
  // the ids of its matches when there are at most this many (one read of
  // the candidates instead of two; 50,000 ids hold 2.4 MB (MariaDB) or
  // 4.4 MB (PostgreSQL) as read, 400 kB kept); past that it counts and
  // pages apart.
  std::size_t most_matched_ids = 50000;
  // How long a share job lives after its last save or lease renewal.
  std::chrono::seconds share_job_lease = kShareRecordTTL;
};

class Dao {
 public:
  Dao(std::shared_ptr<tools::db::Engine> db, std::shared_ptr<tools::db::RedisClient> rdb,
      std::shared_ptr<TaskEnqueuer> queue, DaoOptions options);

  tools::db::Engine& DB() const { return *db_; }
  tools::db::RedisClient& Redis() const { return *rdb_; }

  // Closes Redis, then the SQL pool; the first failure is answered.
  Status Close();
  // The name of the newest dump file; "" when there is none or it fails.
  std::string BackupPath() const;
  // Reads the device-login key, making it when there is none. A missing key
  // file while devices hold sealed logins is logged as an error; those
  // values stay as stored.
  Status LoadCredentialKey();

  // ---- Settings (first row of basics) ----
  Result<model::Basic> GetBasic();
  Status SaveBasic(const std::string& name, const std::string& logo, const std::string& watermark);

  // ---- Devices (hard delete; credentials encrypted at rest) ----
  // Insert; on the same (device_id, ip) sets name, position, username and
  // password of that row instead. The row's id is set in `device`.
  Status CreateDevice(model::Device& device);
  // Plain insert; the new id is set in `device`.
  Status AddMorvaleDevice(model::Device& device);
  // One statement; on conflict sets name, username and password (not
  // position). No devices: an error, no SQL.
  Status UpsertDevices(const std::vector<model::Device>& devices);
  Status UpdateDevice(std::int64_t id, const model::Device& device);
  Status UpdateDeviceIP(std::int64_t id, const std::string& ip);
  // What a device report carries, and only that: the other columns (an
  // edit made meanwhile, sealed logins) stay as stored.
  Status UpdateReportedDevice(std::int64_t id, const std::string& ip, const std::string& name,
                              const std::string& position);
  Result<model::Device> GetDeviceByID(std::int64_t id);
  Result<model::Device> GetDeviceByIP(const std::string& ip);
  Result<model::Device> GetDeviceByCentralControlId(const std::string& central_control_id);
  Result<model::Device> GetDeviceByDeviceID(std::int64_t device_id);
  Result<bool> ExistDeviceByIP(const std::string& ip);
  Result<bool> ExistDeviceByDeviceID(const std::string& device_id);
  Status DeleteDevice(std::int64_t id);
  // Filters by address and name parts (LIKE, bound) and ids; paged by id.
  Result<ListPage<model::Device>> DeviceList(const std::string& ip, const std::string& name, std::int64_t page,
                                             std::int64_t page_size, const std::vector<std::int64_t>& ids = {});
  // Every device when `all`, else those with the ids (none: no device).
  Result<std::vector<model::Device>> CurrentDeviceList(const std::vector<std::int64_t>& ids, bool all);

  // ---- Audit log ----
  // Inserts when ID is 0 (the id is set), else overwrites the row.
  Status SaveLog(model::AuditLog& entry);
  // A page newest first.
  Result<ListPage<model::AuditLog>> LogList(const protocol::LogListRequest& req);
  Result<std::int64_t> LogCount();
  // Rebuilds the live-row counters (courses per teacher and state, audit
  // entries and their days) from the rows, for what bypassed the triggers
  // (a TRUNCATE on MariaDB, a bulk load without triggers). The unfiltered
  // audit list and the course list without a text or time condition call
  // it when their kept total contradicts their page.
  Status RecountCounters();

  // ---- Recording registrations, courses and media ----
  Result<std::string> CreateRecord(const std::string& teacher_sn, const std::string& teacher_name,
                                   const std::string& course_name, const std::string& space_name,
                                   std::int64_t space_id);
  // A page of courses with media and this user's uploads.
  // Without `show_all` only the courses of `user_sn`; none when it is empty.
  Result<ListPage<model::Course>> RecordList(const protocol::RecordListRequest& req, bool show_all,
                                             std::int64_t user_id, const std::string& user_sn);
  // Which of `sns` a user may not act on, by the list's rule: nothing when
  // the user sees every course; every one of them when the user has no
  // serial number (such a user lists none); else the stored courses
  // (whatever their state) of other teachers.
  Result<std::vector<std::string>> CoursesOutsideReach(const std::vector<std::string>& sns, bool show_all,
                                                       const std::string& user_sn);
  // The live courses among `sns` that the user reaches, by the same rule
  // (course_reach.h).
  Result<std::set<std::string>> CoursesWithinReach(const std::set<std::string>& sns, bool show_all,
                                                   const std::string& user_sn);
  Result<model::Course> RecordDetail(const std::string& sn);
  Result<model::Course> RecordDetailWithUpload(std::int64_t user_id, const std::string& sn);
  // Registers `record_sn` (when given) and saves the course with its media
  // in one transaction; ids are set in `course`.
  Status SaveCourse(const std::string& record_sn, model::Course& course);
  // Whether a course, soft-deleted ones included, came from the description
  // file at `json_path` (the watcher's catch-up never ingests one twice).
  Result<bool> CourseJSONPathKnown(const std::string& json_path);
  // Which of `paths` are description files of courses, soft-deleted ones
  // included (exact paths, looked up by their indexed hash).
  Result<std::set<std::string>> KnownCourseJSONPaths(const std::vector<std::string>& paths);
  // A recording folder renamed from `from` to `to` (full paths): every
  // course's description file and every media file and cover below it
  // follows, removed ones included.
  Status MoveCourseFolder(const std::string& from, const std::string& to);
  // Only the columns "name" and "teacher_name" are accepted.
  Status ModifyCourse(const std::string& sn, const std::map<std::string, std::string>& columns);
  Status DeleteCourse(const std::string& sn);
  Status BackCourse(const std::string& sn);
  // 1 recycle bin, 2 catalogue, 3 remove for good; others do nothing.
  Status BatchAction(const std::vector<std::string>& sns, std::int32_t action);
  // Soft-deletes the rows, then removes the recycle-bin courses' folders.
  Status BatchRemoveMedias(const std::vector<std::string>& sns);
  Status RemoveMedias(const std::string& sn);
  // Removes the folder holding `path`: only a folder strictly below the FTP
  // root, reached without links, that holds no folder and into which no
  // live course points but those of the description file `path` (else it
  // stays, no error).
  Status RemoveDirByChild(const std::string& path);
  // The download name (without extension) of one media file of a course.
  Result<std::string> DownloadMedia(const std::string& sn, const std::string& path);
  Result<std::vector<model::Media>> MediaList(const protocol::RecordIDRequest& req);
  // Whether the user reaches a file of the FTP tree: a live media file or
  // cover at exactly this local path of at least one course within reach.
  Result<FileReach> MediaFileReach(const std::string& path, bool show_all, const std::string& user_sn);

  // ---- Uploads ----
  Status SaveUpload(model::Upload& upload);
  // Which of the media have an upload row of the user.
  Result<std::set<std::int64_t>> UploadedMedia(std::int64_t user_id, const std::vector<std::int64_t>& media_ids);

  // ---- Sessions (Redis) ----
  Result<protocol::SiteLoginResponseUser> GetUserByToken(const std::string& token);
  // Makes a token when empty, stores the user for 3600 s, enqueues the refresh.
  Status SetUserToken(protocol::SiteLoginResponse& session);
  // Rewrites the session of session.Token for 3600 s only while its key
  // exists (a log-out in between wins) and then enqueues the next refresh;
  // answers whether the key was written.
  Result<bool> ReplaceUserToken(protocol::SiteLoginResponse& session);
  Status AddTokenExpiredTime(const std::string& token);
  Status DelUserToken(const std::string& token);

  // ---- Cloud-drive tokens ----
  // Stores the binding for its lifetime and queues its refresh (a lead
  // before the end, within the refresh floor and ceiling).
  Status SetBaiduToken(std::int64_t user_id, const tools::netdisk::Oauth2Response& token);
  // The refresh's store: writes `token` only while the binding still carries
  // `held_refresh_token` (an unbind or a new binding in between wins);
  // answers whether it was written.
  Result<bool> ReplaceBaiduToken(std::int64_t user_id, const std::string& held_refresh_token,
                                 const tools::netdisk::Oauth2Response& token);
  Result<tools::netdisk::Oauth2Response> GetBaiduToken(std::int64_t user_id);
  Status DelBaiduToken(std::int64_t user_id);

  // ---- Device status ----
  Status UpdateDeviceState(std::int64_t id, std::int64_t status);
  // -1 when there is none.
  std::int64_t GetDeviceState(std::int64_t id);
  // The states of many devices in one round trip, in the order of `ids`;
  // each as GetDeviceState would give it (-1 for all when Redis fails).
  std::vector<std::int64_t> GetDeviceStates(const std::vector<std::int64_t>& ids);

  // ---- Share jobs (under ShareJobKey) and upload tasks ----
  // Overwrites the job for the lease (7200 s).
  Status SaveShareRecord(const std::string& key, const model::ShareDatum& datum);
  // Stores a new job for the lease only when the key holds none, giving it
  // an id when it has none; answers whether it did (two clicks make one job).
  Result<bool> CreateShareRecord(const std::string& key, model::ShareDatum& datum);
  // A missing key: `out` empty and no error. A finished job (3 or 4) is
  // taken away in the same step, so exactly one read sees it. A value that
  // does not decode: `out` holds what did decode and the error is answered.
  Status GetShareRecord(const std::string& key, std::optional<model::ShareDatum>& out);
  // Stores `datum` at status 2 for the upload task `task_id` when the job is
  // queued, or when it is uploading under that same task (run again after a
  // failure or a shutdown); any other job is left alone, so no second task
  // uploads beside the one running and a finished job stays finished.
  // Only the job with `datum`'s id is claimed: a later job of the same
  // course and user is not this task's.
  Result<ShareClaim> ClaimShareRecord(const std::string& key, const model::ShareDatum& datum,
                                      const std::string& task_id);
  // Renews the lease of `datum`'s job and of its runner while it uploads
  // under `task_id`; answers whether it did.
  Result<bool> RenewShareLease(const std::string& key, const model::ShareDatum& datum, const std::string& task_id);
  // Stores the job's end (status 3 or 4) only over the same job uploading
  // under `task_id`, or where the key holds no job; answers whether it did.
  Result<bool> FinishShareRecord(const std::string& key, const model::ShareDatum& datum, const std::string& task_id);
  std::chrono::seconds ShareJobLease() const { return options_.share_job_lease; }
  Status CreateUploadTask(const model::ShareDatum& datum);

  // The task queue's own enqueue.
  TaskEnqueuer& Queue() const { return *queue_; }

 private:
  // A page of the course list with its media and `user_id`'s uploads.
  Result<ListPage<model::Course>> WithMedias(ListPage<model::Course> page, std::int64_t user_id);
  std::chrono::system_clock::time_point Now() const { return options_.now(); }
  // The course list's plans (course_filter.h), each a page without media.
  // No text and no dates: the page with the kept total, recounted when the
  // two contradict each other.
  Result<ListPage<model::Course>> KeptCountCourses(const CourseFilter& filter);
  // That page and the kept total read in its statement.
  Result<ListPage<model::Course>> KeptCountCoursePage(const CourseFilter& filter, const CourseConditions& conditions);
  // A teacher's courses by a part of their name alone.
  Result<ListPage<model::Course>> OwnNameCourses(const CourseFilter& filter);
  // A part of a text: every match's id read by `ids_of` (followed by the
  // condition), else counted and paged apart.
  Result<ListPage<model::Course>> TextMatchCourses(const CourseFilter& filter, std::string_view ids_of);
  // The page of `all` (every match's id, newest first) and its total.
  Result<ListPage<model::Course>> MatchedCourses(const std::vector<std::int64_t>& all, const tools::db::Page& page);
  // Counted, then paged in the order that fits the filter.
  Result<ListPage<model::Course>> CountedCourses(const CourseFilter& filter, const CourseConditions& conditions);
  // The unfiltered audit list's page with its kept total.
  Result<ListPage<model::AuditLog>> KeptCountPage(const std::string& where, const tools::db::Page& page);
  std::string ShareLeaseText() const;
  Result<CredentialCipher*> Cipher();
  void WarnIfSealedRowsOrphaned(const std::filesystem::path& key_file);
  Status SealCredentials(model::Device& d);
  Status OpenCredentials(model::Device& d);
  void WarnUnreadableCredentials(const model::Device& d, const framework::errors::Error& cause);
  Result<model::Device> OneDevice(std::string_view sql, const std::vector<tools::db::Value>& args);
  Result<std::vector<model::Device>> Devices(std::string_view sql, const std::vector<tools::db::Value>& args);
  Status LoadMedias(std::vector<model::Course>& courses, std::optional<std::int64_t> uploads_of,
                    MediaRead read = MediaRead::kChunkedLists);
  Result<model::Course> Detail(const std::string& sn, std::optional<std::int64_t> uploads_of);
  Result<std::string> FtpRoot() const;
  Status SetCourseState(const std::string& sn, int state);
  // Removes the recording folder of `json_path` unless a live course (other
  // than the rows of the description file `leaving`) points into it.
  Status RemoveRecordingFolderOf(const std::string& json_path, const std::optional<std::string>& leaving);
  Result<bool> FolderHoldsLiveCourse(const RecordingFolderPath& folder, const std::optional<std::string>& leaving);

  std::shared_ptr<tools::db::Engine> db_;
  std::shared_ptr<tools::db::RedisClient> rdb_;
  std::shared_ptr<TaskEnqueuer> queue_;
  DaoOptions options_;
  std::mutex unreadable_mu_;
  std::set<std::string> unreadable_warned_;
};

// Creates the process's Dao on the first call from the decoded database and
// Redis settings; a store that cannot be opened ends the process. Later
// calls do nothing.
void InitDao(const tools::db::DatabaseConfig& sql, const tools::db::RedisConfig& redis, DaoOptions options = {});
// The process's Dao; nullptr before InitDao.
Dao* GetDao();

}  // namespace internal::dao
