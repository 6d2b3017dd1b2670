#pragma once
// Request and response records of the recording routes.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace internal::protocol {

struct RecordIDRequest {
  std::string RecordID;  // "record_id": the course's serial number
};

struct RecordListRequest {
  std::string Search;       // "name": passed along, no filter uses it
  std::uint64_t Del = 0;    // "del": 0 catalogue, 1 recycle bin
  std::string CourseName;   // "course_name"
  std::string TeacherName;  // "teacher_name"
  std::string SpaceName;    // "space_name"
  std::string TimeStart;    // "time_start": earliest start, compared as sent
  std::string TimeEnd;      // "time_end": last day of the start, YYYY-MM-DD
  std::uint64_t Page = 0;   // "page", from 0
  std::uint64_t Limit = 0;  // "limit"; 0 means 20
};

struct RecordListResponseItem {
  std::string RecordID;             // "record_id"
  std::string LiveID;               // "live_id"
  std::string School;               // "school"
  std::string Grade;                // "grade"
  std::string TeacherSn;            // "teacher_sn"
  std::string TeacherName;          // "teacher_name"
  std::string Title;                // "title"
  std::string CourseName;           // "course_name"
  std::string CourseTime;           // "course_time"
  std::string SpaceName;            // "space_name"
  std::int64_t CourseDuration = 0;  // "course_duration"
  std::int32_t MediaNum = 0;        // "media_num"
  std::int64_t MediaDuration = 0;   // "media_duration"
  std::int64_t UploadState = 0;     // "upload_state"
  std::int32_t Del = 0;             // "del"
  std::string AddTime;              // "add_time"
  std::string UpdateTime;           // never written
};

struct RecordListResponse {
  std::int64_t Count = 0;                    // "count"
  std::vector<RecordListResponseItem> List;  // "list"
};

struct RecordInfoResponseItem {
  std::string Channel;            // "channel"
  std::string ImgPath;            // "img_path"
  std::string FilePath;           // "file_path"
  std::int64_t FileSize = 0;      // "file_size"
  std::int64_t FileDuration = 0;  // "file_duration"
  std::string StartTime;          // "start_time"
  std::string AddTime;            // "add_time"
  std::string StorePathJson;      // never written
};

struct RecordModifyRequest {
  std::string RecordID;     // "record_id"
  std::string TeacherName;  // "teacher_name"
  std::string CourseName;   // "course_name"
};

struct RecordBatchRequest {
  std::vector<std::string> RecordIds;  // "record_ids"
  std::int32_t Action = 0;             // "action": 1 recycle, 2 restore, 3 remove for good
};

// The query values of the media download.
struct RecordDownloadRequest {
  std::string RecordID;  // "record_id"
  std::string FilePath;  // "file_path"
};

struct ShareRecordReq {
  std::string RecordID;         // "record_id"
  std::int64_t ExpiredDay = 0;  // "expired_day": accepted, unused
};

// The texts are left out when empty; "status" is always written.
struct ShareRecordResp {
  std::string URL;          // "url"
  std::string Path;         // "path"
  std::string Code;         // "code"
  std::string Reason;       // "reason"
  std::int64_t Status = 0;  // "status": as in ShareDatum, 0 when there is no job
};

void to_json(nlohmann::ordered_json& j, const RecordIDRequest& v);
void from_json(const nlohmann::ordered_json& j, RecordIDRequest& v);
void to_json(nlohmann::ordered_json& j, const RecordListRequest& v);
void from_json(const nlohmann::ordered_json& j, RecordListRequest& v);
void to_json(nlohmann::ordered_json& j, const RecordListResponseItem& v);
void from_json(const nlohmann::ordered_json& j, RecordListResponseItem& v);
void to_json(nlohmann::ordered_json& j, const RecordListResponse& v);
void from_json(const nlohmann::ordered_json& j, RecordListResponse& v);
void to_json(nlohmann::ordered_json& j, const RecordInfoResponseItem& v);
void from_json(const nlohmann::ordered_json& j, RecordInfoResponseItem& v);
void to_json(nlohmann::ordered_json& j, const RecordModifyRequest& v);
void from_json(const nlohmann::ordered_json& j, RecordModifyRequest& v);
void to_json(nlohmann::ordered_json& j, const RecordBatchRequest& v);
void from_json(const nlohmann::ordered_json& j, RecordBatchRequest& v);
void to_json(nlohmann::ordered_json& j, const RecordDownloadRequest& v);
void from_json(const nlohmann::ordered_json& j, RecordDownloadRequest& v);
void to_json(nlohmann::ordered_json& j, const ShareRecordReq& v);
void from_json(const nlohmann::ordered_json& j, ShareRecordReq& v);
void to_json(nlohmann::ordered_json& j, const ShareRecordResp& v);
void from_json(const nlohmann::ordered_json& j, ShareRecordResp& v);

}  // namespace internal::protocol
