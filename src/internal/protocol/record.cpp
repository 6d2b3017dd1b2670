/*
 * Holds the JSON key lists for the recording routes: list, details, edit, batch action, download
 * and sharing. Each list serves both directions, and the marks NullIfEmpty and OmitEmpty change
 * how empty values are written.
 */
#include "internal/protocol/record.h"

#include "framework/utils/json/fields.h"

namespace internal::protocol {

using framework::json::NullIfEmpty;
using framework::json::OmitEmpty;

FIELDS(RecordIDRequest) { f("record_id", v.RecordID); }
JSON_BOTH(RecordIDRequest)

FIELDS(RecordListRequest) {
  // The key "name" fills Search; course, teacher and room have filter keys of their own.
  f("name", v.Search);
  f("del", v.Del);
  f("course_name", v.CourseName);
  f("teacher_name", v.TeacherName);
  f("space_name", v.SpaceName);
  f("time_start", v.TimeStart);
  f("time_end", v.TimeEnd);
  f("page", v.Page);
  f("limit", v.Limit);
}
JSON_BOTH(RecordListRequest)

FIELDS(RecordListResponseItem) {
  f("record_id", v.RecordID);
  f("live_id", v.LiveID);
  f("school", v.School);
  f("grade", v.Grade);
  f("teacher_sn", v.TeacherSn);
  f("teacher_name", v.TeacherName);
  f("title", v.Title);
  f("course_name", v.CourseName);
  f("course_time", v.CourseTime);
  f("space_name", v.SpaceName);
  f("course_duration", v.CourseDuration);
  f("media_num", v.MediaNum);
  f("media_duration", v.MediaDuration);
  f("upload_state", v.UploadState);
  f("del", v.Del);
  f("add_time", v.AddTime);
}
JSON_BOTH(RecordListResponseItem)

FIELDS(RecordListResponse) {
  f("count", v.Count);
  // With no rows the list is written as null, so a client must accept null as well as an array.
  f("list", v.List, NullIfEmpty{});
}
JSON_BOTH(RecordListResponse)

FIELDS(RecordInfoResponseItem) {
  // The item carries no record id, so whoever handles it must know which recording it belongs to.
  f("channel", v.Channel);
  f("img_path", v.ImgPath);
  f("file_path", v.FilePath);
  f("file_size", v.FileSize);
  f("file_duration", v.FileDuration);
  f("start_time", v.StartTime);
  f("add_time", v.AddTime);
}
JSON_BOTH(RecordInfoResponseItem)

FIELDS(RecordModifyRequest) {
  // Besides the id, only the teacher and course names can be sent in this request.
  f("record_id", v.RecordID);
  f("teacher_name", v.TeacherName);
  f("course_name", v.CourseName);
}
JSON_BOTH(RecordModifyRequest)

FIELDS(RecordBatchRequest) {
  f("record_ids", v.RecordIds);
  f("action", v.Action);
}
JSON_BOTH(RecordBatchRequest)

FIELDS(RecordDownloadRequest) {
  f("record_id", v.RecordID);
  f("file_path", v.FilePath);
}
JSON_BOTH(RecordDownloadRequest)

FIELDS(ShareRecordReq) {
  f("record_id", v.RecordID);
  f("expired_day", v.ExpiredDay);
}
JSON_BOTH(ShareRecordReq)

FIELDS(ShareRecordResp) {
  // The four marked fields vanish from the output when empty, so a reply with only Reason filled
  // in has just "reason" and "status".
  f("url", v.URL, OmitEmpty{});
  f("path", v.Path, OmitEmpty{});
  f("code", v.Code, OmitEmpty{});
  f("reason", v.Reason, OmitEmpty{});
  // Carries no mark and is written whatever its value, which lets a client count on the key being
  // there.
  f("status", v.Status);
}
JSON_BOTH(ShareRecordResp)

}  // namespace internal::protocol
