#include "internal/protocol/record.h"

#include "framework/utils/json/json.h"

namespace internal::protocol {

using framework::json::Get;
using framework::json::Json;

void to_json(Json& j, const RecordIDRequest& v) { j = Json{{"record_id", v.RecordID}}; }
void from_json(const Json& j, RecordIDRequest& v) { Get(j, "record_id", v.RecordID); }

void to_json(Json& j, const RecordListRequest& v) {
  j = Json::object();
  j["name"] = v.Search;
  j["del"] = v.Del;
  j["course_name"] = v.CourseName;
  j["teacher_name"] = v.TeacherName;
  j["space_name"] = v.SpaceName;
  j["time_start"] = v.TimeStart;
  j["time_end"] = v.TimeEnd;
  j["page"] = v.Page;
  j["limit"] = v.Limit;
}
void from_json(const Json& j, RecordListRequest& v) {
  Get(j, "name", v.Search);
  Get(j, "del", v.Del);
  Get(j, "course_name", v.CourseName);
  Get(j, "teacher_name", v.TeacherName);
  Get(j, "space_name", v.SpaceName);
  Get(j, "time_start", v.TimeStart);
  Get(j, "time_end", v.TimeEnd);
  Get(j, "page", v.Page);
  Get(j, "limit", v.Limit);
}

void to_json(Json& j, const RecordListResponseItem& v) {
  j = Json::object();
  j["record_id"] = v.RecordID;
  j["live_id"] = v.LiveID;
  j["school"] = v.School;
  j["grade"] = v.Grade;
  j["teacher_sn"] = v.TeacherSn;
  j["teacher_name"] = v.TeacherName;
  j["title"] = v.Title;
  j["course_name"] = v.CourseName;
  j["course_time"] = v.CourseTime;
  j["space_name"] = v.SpaceName;
  j["course_duration"] = v.CourseDuration;
  j["media_num"] = v.MediaNum;
  j["media_duration"] = v.MediaDuration;
  j["upload_state"] = v.UploadState;
  j["del"] = v.Del;
  j["add_time"] = v.AddTime;
}
void from_json(const Json& j, RecordListResponseItem& v) {
  Get(j, "record_id", v.RecordID);
  Get(j, "live_id", v.LiveID);
  Get(j, "school", v.School);
  Get(j, "grade", v.Grade);
  Get(j, "teacher_sn", v.TeacherSn);
  Get(j, "teacher_name", v.TeacherName);
  Get(j, "title", v.Title);
  Get(j, "course_name", v.CourseName);
  Get(j, "course_time", v.CourseTime);
  Get(j, "space_name", v.SpaceName);
  Get(j, "course_duration", v.CourseDuration);
  Get(j, "media_num", v.MediaNum);
  Get(j, "media_duration", v.MediaDuration);
  Get(j, "upload_state", v.UploadState);
  Get(j, "del", v.Del);
  Get(j, "add_time", v.AddTime);
}

void to_json(Json& j, const RecordListResponse& v) {
  j = Json::object();
  j["count"] = v.Count;
  Json list = Json::array();
  for (const auto& i : v.List) list.push_back(i);
  j["list"] = v.List.empty() ? Json(nullptr) : list;
}
void from_json(const Json& j, RecordListResponse& v) {
  Get(j, "count", v.Count);
  Get(j, "list", v.List);
}

void to_json(Json& j, const RecordInfoResponseItem& v) {
  j = Json::object();
  j["channel"] = v.Channel;
  j["img_path"] = v.ImgPath;
  j["file_path"] = v.FilePath;
  j["file_size"] = v.FileSize;
  j["file_duration"] = v.FileDuration;
  j["start_time"] = v.StartTime;
  j["add_time"] = v.AddTime;
}
void from_json(const Json& j, RecordInfoResponseItem& v) {
  Get(j, "channel", v.Channel);
  Get(j, "img_path", v.ImgPath);
  Get(j, "file_path", v.FilePath);
  Get(j, "file_size", v.FileSize);
  Get(j, "file_duration", v.FileDuration);
  Get(j, "start_time", v.StartTime);
  Get(j, "add_time", v.AddTime);
}

void to_json(Json& j, const RecordModifyRequest& v) {
  j = Json::object();
  j["record_id"] = v.RecordID;
  j["teacher_name"] = v.TeacherName;
  j["course_name"] = v.CourseName;
}
void from_json(const Json& j, RecordModifyRequest& v) {
  Get(j, "record_id", v.RecordID);
  Get(j, "teacher_name", v.TeacherName);
  Get(j, "course_name", v.CourseName);
}

void to_json(Json& j, const RecordBatchRequest& v) {
  j = Json::object();
  j["record_ids"] = v.RecordIds;
  j["action"] = v.Action;
}
void from_json(const Json& j, RecordBatchRequest& v) {
  Get(j, "record_ids", v.RecordIds);
  Get(j, "action", v.Action);
}

void to_json(Json& j, const RecordDownloadRequest& v) {
  j = Json::object();
  j["record_id"] = v.RecordID;
  j["file_path"] = v.FilePath;
}
void from_json(const Json& j, RecordDownloadRequest& v) {
  Get(j, "record_id", v.RecordID);
  Get(j, "file_path", v.FilePath);
}

void to_json(Json& j, const ShareRecordReq& v) {
  j = Json::object();
  j["record_id"] = v.RecordID;
  j["expired_day"] = v.ExpiredDay;
}
void from_json(const Json& j, ShareRecordReq& v) {
  Get(j, "record_id", v.RecordID);
  Get(j, "expired_day", v.ExpiredDay);
}

void to_json(Json& j, const ShareRecordResp& v) {
  j = Json::object();
  if (!v.URL.empty()) j["url"] = v.URL;
  if (!v.Path.empty()) j["path"] = v.Path;
  if (!v.Code.empty()) j["code"] = v.Code;
  if (!v.Reason.empty()) j["reason"] = v.Reason;
  j["status"] = v.Status;
}
void from_json(const Json& j, ShareRecordResp& v) {
  Get(j, "url", v.URL);
  Get(j, "path", v.Path);
  Get(j, "code", v.Code);
  Get(j, "reason", v.Reason);
  Get(j, "status", v.Status);
}

}  // namespace internal::protocol
