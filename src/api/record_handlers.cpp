// Handlers of "/record", and the course check they share: a user acts only
// on the courses the list shows them.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/audit.h"
#include "api/web_server.h"
#include "framework/utils/json/json.h"
#include "internal/dao/not_found.h"
#include "internal/helper/course_reach.h"
#include "internal/helper/media_path.h"
#include "internal/protocol/record.h"
#include "internal/util/ftp_path.h"
#include "tools/api/lengths.h"

namespace api {

using framework::json::Json;
using internal::protocol::RecordBatchRequest;
using internal::protocol::RecordDownloadRequest;
using internal::protocol::RecordIDRequest;
using internal::protocol::RecordListRequest;
using internal::protocol::RecordModifyRequest;
using internal::protocol::ShareRecordReq;
using tools::api::BindJSON;

namespace {

// Gives the text Batch logs once the store has accepted the action. No number is refused here: 2
// gives "恢复", while 7 falls to the default and gives "未知操作（7）".
std::string BatchLabel(std::int32_t action) {
  switch (action) {
    case 1:
      return "删除";
    case 2:
      return "恢复";
    case 3:
      return "彻底删除";
    default:
      return fmt::format("未知操作（{}）", action);
  }
}

// A course or media the request names that does not exist.
bool IsMissing(const framework::errors::Error& e) {
  // The first test matches an error by identity, the second by its whole text, so a media error
  // with anything added to kMediaNotFound no longer counts as missing.
  return e.Is(internal::dao::NotFound()) || e.Text() == internal::helper::kMediaNotFound;
}

// A failure of the business layer: its own course check refuses as the
// route's check does; anything else is an internal error.
tools::api::Error Refusal(const framework::errors::Error& e) {
  if (e.Is(internal::helper::kCourseOutOfReach)) return tools::api::WithForbiddenError();
  return tools::api::WithInternalError(e);
}

}  // namespace

// An empty optional means the handler may go on; a value is the error it must return at once.
// Without a session the answer is unauthorized, and a failed lookup is an internal error, not a
// refusal.
std::optional<tools::api::Error> WebServer::checkCourseAccess(const Context& c,
                                                              const std::vector<std::string>& sns) const {
  const auto* user = SessionUser(c);
  if (user == nullptr) return tools::api::WithUnauthorizedError();
  auto outside = Store().CoursesOutsideReach(sns, user->CanShowAllCourse(), user->UserSn);
  if (!outside) return tools::api::WithInternalError(outside.error());
  // One course out of reach refuses the whole request: for courses A and B with only B outside,
  // the list holds B and neither is touched.
  if (!outside->empty()) return tools::api::WithForbiddenError();
  return std::nullopt;
}

// The one handler here without checkCourseAccess: which courses are listed is left to RecordList,
// which gets the request's context.
Reply WebServer::courseList(Context c) {
  auto req = BindJSON<RecordListRequest>(c);
  if (!req) return req.error();
  req->Limit = PageSize(req->Limit);
  // The request is moved into the call, so the page size must be set before this line and req not
  // read after it.
  auto list = helper_->RecordList(c, std::move(*req));
  if (!list) return tools::api::WithInternalError(list.error());
  return Json(*list);
}

Reply WebServer::mediaList(Context c) {
  auto req = BindJSON<RecordIDRequest>(c);
  if (!req) return req.error();
  // The braces make a list of one course. This has to come before the helper call, so that a
  // refused user learns nothing of the course.
  if (auto refused = checkCourseAccess(c, {req->RecordID})) return *refused;
  auto medias = helper_->MediaList(c, *req);
  // Refusal keeps the helper's own course check visible as forbidden; WithInternalError alone
  // would report it as a server fault.
  if (!medias) return Refusal(medias.error());
  return Json(*medias);
}

Reply WebServer::detail(Context c) {
  auto req = BindJSON<RecordIDRequest>(c);
  if (!req) return req.error();
  if (auto refused = checkCourseAccess(c, {req->RecordID})) return *refused;
  auto item = helper_->RecordDetail(c, *req);
  if (!item) return Refusal(item.error());
  return Json(*item);
}

Reply WebServer::modifyCourse(Context c) {
  auto req = BindJSON<RecordModifyRequest>(c);
  if (!req) return req.error();
  // Both names are measured before the course check and the write, so an overlong one changes
  // nothing.
  if (auto bad = tools::api::CheckLengths({{"course_name", req->CourseName, tools::api::kNameChars},
                                           {"teacher_name", req->TeacherName, tools::api::kNameChars}})) {
    return *bad;
  }
  if (auto refused = checkCourseAccess(c, {req->RecordID})) return *refused;
  if (auto st = helper_->ModifyCourse(c, *req); !st) return Refusal(st.error());
  // Reached only when the change succeeded: a refused or failed one returns earlier and adds no
  // such line.
  c.AddLog("课程 ID：" + req->RecordID, "课程名称：" + req->CourseName, "老师姓名：" + req->TeacherName);
  return {};
}

Reply WebServer::shareCourse(Context c) {
  auto req = BindJSON<ShareRecordReq>(c);
  if (!req) return req.error();
  if (auto refused = checkCourseAccess(c, {req->RecordID})) return *refused;
  auto job = helper_->ShareCourse(c, *req);
  if (!job) return Refusal(job.error());
  c.AddLog("课程 ID：" + req->RecordID);
  // The answer is the job ShareCourse returns; shareStatus takes the same course ID to answer with
  // a job again.
  return Json(*job);
}

Reply WebServer::shareStatus(Context c) {
  auto req = BindJSON<RecordIDRequest>(c);
  if (!req) return req.error();
  if (auto refused = checkCourseAccess(c, {req->RecordID})) return *refused;
  auto job = helper_->ShareStatus(c, *req);
  if (!job) return Refusal(job.error());
  return Json(*job);
}

tools::api::FileReply WebServer::downloadMedia(Context c) {
  // Both query values are plain texts: reading them cannot fail.
  RecordDownloadRequest req{c.Query("record_id"), c.Query("file_path")};
  if (auto refused = checkCourseAccess(c, {req.RecordID})) return *refused;
  auto file = helper_->DownloadMedia(c, req);
  if (!file) {
    // Must be asked before Refusal, which knows only the course refusal and would turn a missing
    // course or file into an internal error.
    if (IsMissing(file.error())) return tools::api::NewError(tools::api::kNotFound);
    return Refusal(file.error());
  }
  c.AddLog("课程 ID：" + req.RecordID, "文件名：" + file->name);
  // The reply is a file, not JSON, so the audit record is given its name as the response text.
  SetAuditTexts(c, {.payload = std::nullopt, .response = file->name});
  // Checked again once opened: a folder swapped for a link since the
  // check above must not lead out of the FTP tree.
  return tools::api::Download{file->name, file->path, internal::util::FtpPathParser().Path()};
}

Reply WebServer::deleteCourse(Context c) {
  auto req = BindJSON<RecordIDRequest>(c);
  if (!req) return req.error();
  if (auto refused = checkCourseAccess(c, {req->RecordID})) return *refused;
  // Calls the store directly, not the helper, so checkCourseAccess above is the only course check
  // this handler makes; the same holds for backCourse, Batch and removeMedias.
  if (auto st = Store().DeleteCourse(req->RecordID); !st) return tools::api::WithInternalError(st.error());
  c.AddLog("课程 ID：" + req->RecordID);
  return {};
}

Reply WebServer::backCourse(Context c) {
  auto req = BindJSON<RecordIDRequest>(c);
  if (!req) return req.error();
  if (auto refused = checkCourseAccess(c, {req->RecordID})) return *refused;
  if (auto st = Store().BackCourse(req->RecordID); !st) return tools::api::WithInternalError(st.error());
  c.AddLog("课程 ID：" + req->RecordID);
  return {};
}

Reply WebServer::Batch(Context c) {
  auto req = BindJSON<RecordBatchRequest>(c);
  if (!req) return req.error();
  // The full list is checked before the store sees any of it, so a mixed list is not carried out
  // in part.
  if (auto refused = checkCourseAccess(c, req->RecordIds)) return *refused;
  if (auto st = Store().BatchAction(req->RecordIds, req->Action); !st) {
    return tools::api::WithInternalError(st.error());
  }
  c.AddLog("批量操作：" + BatchLabel(req->Action), fmt::format("课程 ID：{}", fmt::join(req->RecordIds, ",")));
  return {};
}

Reply WebServer::removeMedias(Context c) {
  auto req = BindJSON<RecordIDRequest>(c);
  if (!req) return req.error();
  if (auto refused = checkCourseAccess(c, {req->RecordID})) return *refused;
  // The store's batch call is used with a list of one; the ID names a course, not a single media.
  if (auto st = Store().BatchRemoveMedias({req->RecordID}); !st) return tools::api::WithInternalError(st.error());
  c.AddLog("课程 ID：" + req->RecordID);
  return {};
}

}  // namespace api
