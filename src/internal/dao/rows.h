#pragma once
// Column lists of the selects and the records read back from their rows.
#include <string_view>
#include <vector>

#include "internal/model/model.h"
#include "tools/db/row.h"
#include "tools/db/value.h"

namespace internal::dao::rows {

inline constexpr std::string_view kDeviceColumns = model::kColumnList<model::Device>;
inline constexpr std::string_view kBasicColumns = model::kColumnList<model::Basic>;
inline constexpr std::string_view kAuditLogColumns = model::kColumnList<model::AuditLog>;
inline constexpr std::string_view kRecordColumns = model::kColumnList<model::Record>;
inline constexpr std::string_view kCourseColumns = model::kColumnList<model::Course>;
inline constexpr std::string_view kMediaColumns = model::kColumnList<model::Media>;
inline constexpr std::string_view kUploadColumns = model::kColumnList<model::Upload>;

// The values of the written columns of T in their order: the arguments of
// an INSERT of model::kWrittenColumnList<T>, or of model::kUpdateByIDStatement<T>
// before the id.
std::vector<tools::db::Value> InsertArgs(const model::Device& d);
std::vector<tools::db::Value> InsertArgs(const model::AuditLog& a);
std::vector<tools::db::Value> InsertArgs(const model::Course& c);
std::vector<tools::db::Value> InsertArgs(const model::Media& m);

model::Device ToDevice(const tools::db::Row& r);
model::Basic ToBasic(const tools::db::Row& r);
model::AuditLog ToAuditLog(const tools::db::Row& r);
model::Record ToRecord(const tools::db::Row& r);
model::Course ToCourse(const tools::db::Row& r);
model::Media ToMedia(const tools::db::Row& r);
model::Upload ToUpload(const tools::db::Row& r);

// The records of every row of one result, in row order. The columns are
// looked up once for the result and the texts are moved out of the rows,
// which are left without them.
std::vector<model::Course> TakeCourses(std::vector<tools::db::Row>& rows);
std::vector<model::Media> TakeMedias(std::vector<tools::db::Row>& rows);
std::vector<model::Upload> TakeUploads(std::vector<tools::db::Row>& rows);

}  // namespace internal::dao::rows
