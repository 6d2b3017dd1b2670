// The catalogue of recordings: pages of courses, one course, its media
// files, the change of its names and the media download.
#include <filesystem>
#include <map>

#include "internal/helper/course_reach.h"
#include "internal/helper/helper.h"
#include "internal/helper/media_path.h"
#include "internal/helper/session_user.h"
#include "internal/model/times.h"
#include "tools/file_ext.h"

namespace internal::helper {

using framework::errors::Fail;

namespace {
constexpr std::uint64_t kDefaultPageSize = 20;

// 0 when no media file has an upload of the user (or there are none), 2 when
// every one has, 1 otherwise.
std::int64_t UploadState(const std::vector<model::Media>& medias) {
  std::size_t uploaded = 0;
  for (const auto& m : medias) {
    if (!m.Uploads.empty()) ++uploaded;
  }
  // Has to come before the comparison below: for an empty list that would be 0 == 0 and answer 2.
  // With three files, two of them uploaded, the result is 1.
  if (uploaded == 0) return 0;
  return uploaded == medias.size() ? 2 : 1;
}
}  // namespace

protocol::RecordListResponseItem RecordHelper::courseToResp(const model::Course& course) {
  protocol::RecordListResponseItem item;
  item.RecordID = course.SN;
  item.LiveID = course.LiveID;
  item.School = course.Classroom;
  item.Grade = course.Grade;
  item.TeacherSn = course.TeacherSN;
  item.TeacherName = course.TeacherName;
  item.CourseName = course.Name;
  item.CourseTime = model::LocalDateTime(course.StartedAt);
  item.SpaceName = course.SpaceName;
  item.CourseDuration = course.Duration;
  item.MediaNum = course.MediasCount;
  item.MediaDuration = course.MediaDuration;
  // Counts over the loaded Medias, while MediaNum above comes from the stored MediasCount; the two
  // need not agree when the media were not loaded.
  item.UploadState = UploadState(course.Medias);
  item.Del = course.State;
  item.AddTime = model::LocalDateTime(course.CreatedAt);
  item.UpdateTime = model::LocalDateTime(course.UpdatedAt);
  return item;
}

Result<protocol::RecordListResponse> RecordHelper::RecordList(const tools::api::Context& c,
                                                              protocol::RecordListRequest req) const {
  auto user = SessionUser(c);
  if (!user) return Fail(user.error());
  // Only 0 is replaced; any other limit goes to the store as the client sent it.
  if (req.Limit == 0) req.Limit = kDefaultPageSize;
  // Courses are not checked one by one with CheckCourseReach here. The user's right to see all
  // courses, the ID and the UserSn go into the query instead, so the store has to do the
  // narrowing.
  auto page = store_.RecordList(req, (*user)->CanShowAllCourse(), (*user)->ID, (*user)->UserSn);
  if (!page) return Fail(page.error());
  protocol::RecordListResponse resp;
  // The store's total, not the number of rows in this page: with 45 matches and a limit of 20,
  // Count is 45 and List holds 20.
  resp.Count = page->total;
  resp.List.reserve(page->rows.size());
  for (const auto& course : page->rows) resp.List.push_back(courseToResp(course));
  return resp;
}

Result<protocol::RecordListResponseItem> RecordHelper::RecordDetail(const tools::api::Context& c,
                                                                    const protocol::RecordIDRequest& req) const {
  // Comes first so that a course outside the user's reach is never loaded. The error is wrapped
  // again because a Status cannot be returned as this Result.
  if (auto st = CheckCourseReach(store_, c, req.RecordID); !st) return Fail(st.error());
  auto course = store_.RecordDetail(req.RecordID);
  if (!course) return Fail(course.error());
  return courseToResp(*course);
}

Result<std::vector<protocol::RecordInfoResponseItem>> RecordHelper::MediaList(
    const tools::api::Context& c, const protocol::RecordIDRequest& req) const {
  if (auto st = CheckCourseReach(store_, c, req.RecordID); !st) return Fail(st.error());
  auto medias = store_.MediaList(req);
  if (!medias) return Fail(medias.error());
  const auto& ftp = Ftp();
  std::vector<protocol::RecordInfoResponseItem> list;
  list.reserve(medias->size());
  for (const auto& m : *medias) {
    protocol::RecordInfoResponseItem item;
    item.Channel = m.Channel;
    // Cover and file are both turned from stored paths into request paths. DownloadMedia reverses
    // this with FromRequestPath, so the two mappings must stay a pair or listed files can no
    // longer be downloaded.
    item.ImgPath = ftp.GetRequestPath(m.Cover);
    item.FilePath = ftp.GetRequestPath(m.Path);
    item.FileSize = m.Size;
    item.FileDuration = m.Duration;
    item.StartTime = model::LocalDateTime(m.StartedAt);
    item.AddTime = model::LocalDateTime(m.CreatedAt);
    list.push_back(std::move(item));
  }
  return list;
}

Status RecordHelper::ModifyCourse(const tools::api::Context& c, const protocol::RecordModifyRequest& req) const {
  // The check must stay ahead of the write, since the store call is given no user and could not
  // refuse on that ground.
  if (auto st = CheckCourseReach(store_, c, req.RecordID); !st) return st;
  return store_.ModifyCourse(req.RecordID, {{"teacher_name", req.TeacherName}, {"name", req.CourseName}});
}

Result<RecordHelper::MediaDownload> RecordHelper::DownloadMedia(const tools::api::Context& c,
                                                                const protocol::RecordDownloadRequest& req) const {
  if (auto st = CheckCourseReach(store_, c, req.RecordID); !st) return Fail(st.error());
  const auto& ftp = Ftp();
  // The client's path is mapped back to a local one and only then looked up. The lookup uses this
  // unresolved form, because resolving links first could change the text that is compared with the
  // stored path.
  std::string local = ftp.FromRequestPath(req.FilePath);
  auto name = store_.DownloadMedia(req.RecordID, local);
  if (!name) return Fail(name.error());
  // A stored row alone is not enough: the row's path may lead out of the tree through a link, so
  // the file is resolved and checked too.
  auto resolved = MediaInsideRoot(ftp.Path(), local);
  if (!resolved) return Fail(resolved.error());
  // The extension of the file's own name: a dotted folder must not lend one.
  std::string ext = tools::GetFileExt(std::filesystem::path(local).filename().string());
  // For a course named Maths and a file ch1.mp4 the browser is offered "Maths.mp4". The path
  // handed out is the resolved one, so the caller opens the file that was checked and not the link
  // to it.
  return MediaDownload{*name + "." + ext, std::move(*resolved)};
}

Status RecordHelper::SaveCourse(const std::string& record_sn, model::Course& course) const {
  return store_.SaveCourse(record_sn, course);
}

Result<std::string> RecordHelper::SaveRecord(const std::string& teacher_sn, const std::string& teacher_name,
                                             const std::string& course_name, const std::string& space_name,
                                             std::int64_t space_id) const {
  return store_.CreateRecord(teacher_sn, teacher_name, course_name, space_name, space_id);
}

Status RecordHelper::DeleteCourse(const std::string& sn) const { return store_.DeleteCourse(sn); }
Status RecordHelper::BackCourse(const std::string& sn) const { return store_.BackCourse(sn); }
Status RecordHelper::RemoveMedias(const std::string& sn) const { return store_.RemoveMedias(sn); }
// The action number is passed on unchecked; its meaning and its valid range are the store's
// matter.
Status RecordHelper::BatchAction(const std::vector<std::string>& sns, std::int32_t action) const {
  return store_.BatchAction(sns, action);
}

}  // namespace internal::helper
