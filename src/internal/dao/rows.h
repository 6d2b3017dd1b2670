#pragma once
// Column lists of the selects and the records read back from their rows.
#include <string_view>

#include "internal/model/model.h"
#include "tools/db/row.h"

namespace internal::dao::rows {

inline constexpr std::string_view kDeviceColumns =
    "id, name, ip, position, device_id, central_control_id, sub_id, type, username, password, created_at, "
    "updated_at, deleted_at";
inline constexpr std::string_view kBasicColumns = "id, name, logo, watermark, created_at, updated_at, deleted_at";
inline constexpr std::string_view kAuditLogColumns =
    "id, user_id, username, ip, action, description, payload, response, created_at, updated_at, deleted_at";
inline constexpr std::string_view kRecordColumns =
    "id, sn, teacher_sn, teacher_name, course_name, space_id, space_name, used_at, created_at, updated_at, "
    "deleted_at";
inline constexpr std::string_view kCourseColumns =
    "id, sn, name, grade, teacher_sn, teacher_name, json_path, duration, state, started_at, medias_count, "
    "media_duration, live_id, device_id, record_sn, space_id, space_name, classroom, status, created_at, "
    "updated_at, deleted_at";
inline constexpr std::string_view kMediaColumns =
    "id, course_sn, channel, path, size, duration, cover, started_at, status, failed_reason, created_at, "
    "updated_at, deleted_at";
inline constexpr std::string_view kUploadColumns =
    "id, fsid, net_path, media_id, user_id, created_at, updated_at, deleted_at";

model::Device ToDevice(const tools::db::Row& r);
model::Basic ToBasic(const tools::db::Row& r);
model::AuditLog ToAuditLog(const tools::db::Row& r);
model::Record ToRecord(const tools::db::Row& r);
model::Course ToCourse(const tools::db::Row& r);
model::Media ToMedia(const tools::db::Row& r);
model::Upload ToUpload(const tools::db::Row& r);

}  // namespace internal::dao::rows
