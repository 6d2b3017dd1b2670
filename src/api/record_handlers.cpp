// Handlers of "/record", and the course check they share: a user acts only
// on the courses the list shows them.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/web_server.h"
#include "internal/protocol/record.h"

namespace api {

using internal::protocol::RecordBatchRequest;
using internal::protocol::RecordIDRequest;
using tools::api::BindJSON;

namespace {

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

}  // namespace

std::optional<tools::api::Error> WebServer::checkCourseAccess(const Context& c,
                                                              const std::vector<std::string>& sns) const {
  const auto* user = SessionUser(c);
  if (user == nullptr) return tools::api::WithUnauthorizedError();
  auto outside = Store().CoursesOutsideReach(sns, user->CanShowAllCourse(), user->UserSn);
  if (!outside) return tools::api::WithInternalError(outside.error());
  if (!outside->empty()) return tools::api::WithForbiddenError();
  return std::nullopt;
}

Reply WebServer::deleteCourse(Context c) {
  auto req = BindJSON<RecordIDRequest>(c);
  if (!req) return req.error();
  if (auto refused = checkCourseAccess(c, {req->RecordID})) return *refused;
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
  if (auto st = Store().BatchRemoveMedias({req->RecordID}); !st) return tools::api::WithInternalError(st.error());
  c.AddLog("课程 ID：" + req->RecordID);
  return {};
}

}  // namespace api
