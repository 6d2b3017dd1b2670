// Site settings, the logo upload, the audit log and the system information.
#include <fmt/format.h>

#include "internal/helper/form_file.h"
#include "internal/helper/helper.h"
#include "internal/helper/session_user.h"
#include "internal/model/times.h"

namespace internal::helper {

using framework::errors::Fail;

namespace {

// Local date as YYYY-MM-DD.
std::string LocalDate(std::chrono::system_clock::time_point t) { return model::LocalDateTime(t).substr(0, 10); }

}  // namespace

Result<model::Basic> RecordHelper::GetBasic(const tools::api::Context&) const { return store_.GetBasic(); }

Status RecordHelper::UpdateBasic(const tools::api::Context&, const std::string& name, const std::string& logo,
                                 const std::string& watermark) const {
  return store_.SaveBasic(name, logo, watermark);
}

// Fills the stored template with the site's name, the session's user and the time of this call, so
// the text is worked out anew on each request.
Result<std::string> RecordHelper::Watermark(const tools::api::Context& c) const {
  auto user = SessionUser(c);
  if (!user) return Fail(user.error());
  auto basic = store_.GetBasic();
  if (!basic) return Fail(basic.error());
  // No template means an empty text, not an error. The user is checked earlier, so a request
  // without one fails even when no watermark is set.
  if (basic->Watermark.empty()) return std::string();
  model::Watermark values;
  values.SchoolName = basic->Name;
  values.Username = (*user)->UserName;
  values.CurrentTime = model::LocalDateTime(Now());
  values.UserSN = (*user)->UserSn;
  return basic->WatermarkContent(values);
}

// Stores the file in a folder named after the local day and returns its address: a.png uploaded on
// 2024-05-01 lands in upload_path_/2024-05-01, and the address ends in /upload/2024-05-01/ plus
// the stored name.
Result<std::string> RecordHelper::Upload(const tools::api::Context&,
                                         const framework::server::kit::FormFile& file) const {
  // Taken once for both folder and address, so they still agree when midnight passes during the
  // copy.
  std::string date = LocalDate(Now());
  auto stored = CopyFormFile(file, upload_path_ + "/" + date);
  if (!stored) {
    // Only a rejected name gets its own message, quoting the name as sent; other steps report
    // their cause unchanged.
    if (stored.error().step == CopyStep::kName) return Fail(fmt::format("invalid file name: \"{}\"", file.filename));
    return Fail(stored.error().cause);
  }
  // The name comes from the stored path, not from the request, so the address follows the file as
  // it was written.
  return records_.backend() + "/upload/" + date + "/" + stored->filename().string();
}

// Converts the rows of the page only; the total is passed through as the store reported it.
Result<dao::ListPage<model::AuditLogListItem>> RecordHelper::LogList(const tools::api::Context&,
                                                                     const protocol::LogListRequest& req) const {
  auto page = store_.LogList(req);
  if (!page) return Fail(page.error());
  std::vector<model::AuditLogListItem> list;
  list.reserve(page->rows.size());
  for (const auto& entry : page->rows) list.push_back(entry.AsListItem());
  return dao::ListPage<model::AuditLogListItem>{std::move(list), page->total};
}

Status RecordHelper::SaveLog(const tools::api::Context&, model::AuditLog& entry) const { return store_.SaveLog(entry); }

// Appends the log count and the backup path after the system's own entries. A failure of either
// query fails the whole call instead of giving a partial list.
Result<std::vector<tools::system::KeyVal>> RecordHelper::SystemInfo(const tools::api::Context&) const {
  auto list = tools::system::SystemInfo(tools::request::Context::Background(), records_.host);
  if (!list) return Fail(list.error());
  auto count = store_.LogCount();
  if (!count) return Fail(count.error());
  list->push_back({"log_count", *count, "日志数量"});
  list->push_back({"database_backup", store_.BackupPath(), "数据库备份"});
  return list;
}

}  // namespace internal::helper
