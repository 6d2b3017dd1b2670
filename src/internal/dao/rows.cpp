#include "internal/dao/rows.h"

namespace internal::dao::rows {

model::Device ToDevice(const tools::db::Row& r) {
  model::Device d;
  d.ID = r.Int("id");
  d.Name = r.Text("name");
  d.IP = r.Text("ip");
  d.Position = r.Text("position");
  d.DeviceID = r.Text("device_id");
  d.CentralControlID = r.Text("central_control_id");
  d.SubID = r.Int("sub_id");
  d.Type = static_cast<std::int8_t>(r.Int("type"));
  d.Username = r.Text("username");
  d.Password = r.Text("password");
  d.CreatedAt = r.TimeAt("created_at");
  d.UpdatedAt = r.TimeAt("updated_at");
  d.DeletedAt = r.OptTime("deleted_at");
  return d;
}

model::Basic ToBasic(const tools::db::Row& r) {
  model::Basic b;
  b.ID = r.Uint("id");
  b.Name = r.Text("name");
  b.Logo = r.Text("logo");
  b.Watermark = r.Text("watermark");
  b.CreatedAt = r.TimeAt("created_at");
  b.UpdatedAt = r.TimeAt("updated_at");
  b.DeletedAt = r.OptTime("deleted_at");
  return b;
}

model::AuditLog ToAuditLog(const tools::db::Row& r) {
  model::AuditLog a;
  a.ID = r.Int("id");
  a.UserID = r.Int("user_id");
  a.Username = r.Text("username");
  a.IP = r.Text("ip");
  a.Action = r.Text("action");
  a.Description = r.Text("description");
  a.Payload = r.Text("payload");
  a.Response = r.Text("response");
  a.CreatedAt = r.TimeAt("created_at");
  a.UpdatedAt = r.TimeAt("updated_at");
  a.DeletedAt = r.OptTime("deleted_at");
  return a;
}

model::Record ToRecord(const tools::db::Row& r) {
  model::Record x;
  x.ID = r.Int("id");
  x.SN = r.Text("sn");
  x.TeacherSN = r.Text("teacher_sn");
  x.TeacherName = r.Text("teacher_name");
  x.CourseName = r.Text("course_name");
  x.SpaceID = r.Int("space_id");
  x.SpaceName = r.Text("space_name");
  x.UsedAt = r.OptTime("used_at");
  x.CreatedAt = r.TimeAt("created_at");
  x.UpdatedAt = r.TimeAt("updated_at");
  x.DeletedAt = r.OptTime("deleted_at");
  return x;
}

model::Course ToCourse(const tools::db::Row& r) {
  model::Course c;
  c.ID = r.Int("id");
  c.SN = r.Text("sn");
  c.Name = r.Text("name");
  c.Grade = r.Text("grade");
  c.TeacherSN = r.Text("teacher_sn");
  c.TeacherName = r.Text("teacher_name");
  c.JSONPath = r.Text("json_path");
  c.Duration = r.Int("duration");
  c.State = static_cast<std::int32_t>(r.Int("state"));
  c.StartedAt = r.TimeAt("started_at");
  c.MediasCount = static_cast<std::int32_t>(r.Int("medias_count"));
  c.MediaDuration = r.Int("media_duration");
  c.LiveID = r.Text("live_id");
  c.DeviceID = r.Text("device_id");
  c.RecordSN = r.Text("record_sn");
  c.SpaceID = r.Int("space_id");
  c.SpaceName = r.Text("space_name");
  c.Classroom = r.Text("classroom");
  c.Status = static_cast<std::int32_t>(r.Int("status"));
  c.CreatedAt = r.TimeAt("created_at");
  c.UpdatedAt = r.TimeAt("updated_at");
  c.DeletedAt = r.OptTime("deleted_at");
  return c;
}

model::Media ToMedia(const tools::db::Row& r) {
  model::Media m;
  m.ID = r.Int("id");
  m.CourseSN = r.Text("course_sn");
  m.Channel = r.Text("channel");
  m.Path = r.Text("path");
  m.Size = r.Int("size");
  m.Duration = r.Int("duration");
  m.Cover = r.Text("cover");
  m.StartedAt = r.TimeAt("started_at");
  m.Status = static_cast<std::int8_t>(r.Int("status"));
  m.FailedReason = r.Text("failed_reason");
  m.CreatedAt = r.TimeAt("created_at");
  m.UpdatedAt = r.TimeAt("updated_at");
  m.DeletedAt = r.OptTime("deleted_at");
  return m;
}

model::Upload ToUpload(const tools::db::Row& r) {
  model::Upload u;
  u.ID = r.Int("id");
  u.Fsid = r.Text("fsid");
  u.NetPath = r.Text("net_path");
  u.MediaID = r.Int("media_id");
  u.UserId = r.Int("user_id");
  u.CreatedAt = r.TimeAt("created_at");
  u.UpdatedAt = r.TimeAt("updated_at");
  u.DeletedAt = r.OptTime("deleted_at");
  return u;
}

}  // namespace internal::dao::rows
