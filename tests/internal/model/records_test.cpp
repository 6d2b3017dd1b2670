/*
 * Pins the records' SQL text, JSON form and time text against strings written out in full, without
 * a database. The SQL lists derive from each type's kColumns, while the JSON comes from separate
 * encoders; one test compares the two, so a key added, renamed or moved on one side alone fails.
 * The expected texts hold local times, so the fixture sets the process's time zone before each
 * test, and nearly all times derive from one fixed instant. The goldens compare key order too, so
 * moving a field breaks them just as renaming it does.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/json/json.h"
#include "internal/model/model.h"

namespace {

using framework::json::Decode;
using framework::json::Dump;
using framework::json::Json;
using namespace internal::model;
using namespace std::chrono;

// Every test here reads and writes local times in the platform's zone.
class Records : public ::testing::Test {
 protected:
  // Runs before each test, which also undoes the switch to UTC that the TimeText test makes. tzset
  // makes the C library take up the changed variable.
  void SetUp() override {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
};

// 2024-05-06 07:08:09.123 in UTC+8.
Time At(int ms = 123) {
  // sys_days starts at midnight UTC, so the local hour is shifted by 8: hours(7 - 8) is -1, which
  // gives 2024-05-05 23:08:09 UTC. Pass 0 for a time without a fraction.
  return Time(sys_days(year(2024) / May / 6) + hours(7 - 8) + minutes(8) + seconds(9) + milliseconds(ms));
}

// Returns the keys in the object's own order, so comparing two results checks the order as well as
// the names.
std::vector<std::string> Keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

template <typename T>
std::vector<std::string> JsonColumns() {
  // Collects the JSON names in column order and leaves out columns with an empty one, such as the
  // state of Course or the watermark of Basic, which are stored but not encoded.
  std::vector<std::string> out;
  for (const Column& c : T::kColumns)
    if (!c.json.empty()) out.emplace_back(c.json);
  return out;
}

// The statements' column lists come from kColumns: every column for a
// select; all but the key and the soft-delete mark for an insert, with one
// placeholder each, and for an update by id.
TEST_F(Records, ColumnListsFollowTheColumns) {
  struct Case {
    std::string_view got, want;
  };
  // The order matters to whoever binds values. An insert into courses takes 20 values, from sn to
  // updated_at; the update takes the same 20 and then the id as the 21st.
  const Case cases[] = {
      {kColumnList<Basic>, "id, name, logo, watermark, created_at, updated_at, deleted_at"},
      {kWrittenColumnList<Basic>, "name, logo, watermark, created_at, updated_at"},
      {kWrittenPlaceholders<Basic>, "?, ?, ?, ?, ?"},
      {kColumnList<Upload>, "id, fsid, net_path, media_id, user_id, created_at, updated_at, deleted_at"},
      {kWrittenColumnList<AuditLog>,
       "user_id, username, ip, action, description, payload, response, created_at, updated_at"},
      {kWrittenColumnList<Device>,
       "name, ip, position, device_id, central_control_id, sub_id, type, username, password, created_at, "
       "updated_at"},
      {kWrittenAssignments<Basic>, "name = ?, logo = ?, watermark = ?, created_at = ?, updated_at = ?"},
      {kInsertStatement<Course>,
       "INSERT INTO courses (sn, name, grade, teacher_sn, teacher_name, json_path, duration, state, started_at, "
       "medias_count, media_duration, live_id, device_id, record_sn, space_id, space_name, classroom, status, "
       "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"},
      {kUpdateByIDStatement<Course>,
       "UPDATE courses SET sn = ?, name = ?, grade = ?, teacher_sn = ?, teacher_name = ?, json_path = ?, "
       "duration = ?, state = ?, started_at = ?, medias_count = ?, media_duration = ?, live_id = ?, device_id = ?, "
       "record_sn = ?, space_id = ?, space_name = ?, classroom = ?, status = ?, created_at = ?, updated_at = ? "
       "WHERE id = ? AND deleted_at IS NULL"},
      {kInsertStatement<Media>,
       "INSERT INTO medias (course_sn, channel, path, size, duration, cover, started_at, status, failed_reason, "
       "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"},
      {kUpdateByIDStatement<Media>,
       "UPDATE medias SET course_sn = ?, channel = ?, path = ?, size = ?, duration = ?, cover = ?, started_at = ?, "
       "status = ?, failed_reason = ?, created_at = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL"},
      // Without soft delete, an update matches the id alone.
      {kUpdateByIDStatement<Device>,
       "UPDATE devices SET name = ?, ip = ?, position = ?, device_id = ?, central_control_id = ?, sub_id = ?, "
       "type = ?, username = ?, password = ?, created_at = ?, updated_at = ? WHERE id = ?"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(Records, TableNames) {
  EXPECT_EQ(Device::TableName(), "devices");
  EXPECT_EQ(Record::TableName(), "records");
  EXPECT_EQ(Course::TableName(), "courses");
  EXPECT_EQ(Media::TableName(), "medias");
  EXPECT_EQ(Upload::TableName(), "uploads");
  EXPECT_EQ(Basic::TableName(), "basics");
  EXPECT_EQ(AuditLog::TableName(), "audit_logs");
  // Device is the only one of these types without soft delete, which is why its update above has
  // no deleted_at condition.
  EXPECT_FALSE(Device::kSoftDelete);
  EXPECT_TRUE(Course::kSoftDelete && Media::kSoftDelete && Upload::kSoftDelete && Record::kSoftDelete &&
              Basic::kSoftDelete && AuditLog::kSoftDelete);
  // Positions count from 0 with id first, so json_path, the sixth written column of Course, is at
  // 6. A column inserted before one of these shifts it and fails here.
  EXPECT_EQ(Course::kColumns[6].name, "json_path");
  EXPECT_EQ(Course::kColumns[16].name, "space_name");
  EXPECT_EQ(Device::kColumns[5].name, "central_control_id");
}

TEST_F(Records, DeviceListItemHidesCredentials) {
  Device d;
  d.ID = 7;
  d.Name = "101";
  d.IP = "10.0.0.5";
  d.Position = "floor 1";
  d.DeviceID = "DEV-1";
  d.CentralControlID = "cc";
  d.SubID = 3;
  d.Type = 2;
  d.Username = "admin";
  d.Password = "secret";
  d.CreatedAt = At();
  // Becomes 08:08:09 in the list, while CreatedAt loses its 123 milliseconds there.
  d.UpdatedAt = At(0) + hours(1);
  // The argument is not a field of Device; it comes out as the last key, "status".
  Json m = d.ListItem(1);
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"id", "name", "ip", "dev_id", "central_control_id", "type", "sub_id",
                                               "position", "created_at", "updated_at", "status"}));
  EXPECT_EQ(
      Dump(m),
      R"({"id":7,"name":"101","ip":"10.0.0.5","dev_id":"DEV-1","central_control_id":"cc","type":2,"sub_id":3,)"
      R"("position":"floor 1","created_at":"2024-05-06 07:08:09","updated_at":"2024-05-06 08:08:09","status":1})");
  // Searches the whole text, so the password cannot slip in under some other key either.
  EXPECT_EQ(Dump(m).find("secret"), std::string::npos);
  EXPECT_TRUE(m["type"].is_number_integer());
}

TEST_F(Records, AuditListItemAndBasicResponse) {
  AuditLog a;
  a.ID = 9;
  a.IP = "1.2.3.4";
  a.Action = "删除课程";
  a.Description = "line";
  a.Payload = "{}";
  a.Response = "ok";
  a.CreatedAt = At();
  // The list uses its own keys: action becomes type, description becomes detail, response becomes
  // result and created_at becomes at. The payload is left out, and an unset user name is written
  // as an empty string, whereas the encoder drops that key.
  EXPECT_EQ(Dump(a.AsListItem()),
            R"({"id":9,"at":"2024-05-06 07:08:09","ip":"1.2.3.4","result":"ok","type":"删除课程","detail":"line",)"
            R"("user_name":""})");

  Basic b;
  b.ID = 1;
  b.Name = "一中";
  b.Logo = "/upload/x.png";
  b.Watermark = "{{.SchoolName}}";
  // The response carries no watermark, although one is set.
  EXPECT_EQ(Dump(b.ToResponse()), R"({"id":1,"name":"一中","logo":"/upload/x.png"})");
}

TEST_F(Records, BeforeCreateNumbersByLocalTime) {
  Record r;
  // The number is the local date and time as 14 digits; the milliseconds are dropped.
  r.BeforeCreate(At());
  EXPECT_EQ(r.SN, "20240506070809");
  r.BeforeCreate(At() + hours(20));  // a given number stays
  EXPECT_EQ(r.SN, "20240506070809");
  Record late;
  // 15:59:59 UTC is 23:59:59 local time, the last second of the year. A number built from UTC
  // would read 20231231155959.
  late.BeforeCreate(Time(sys_days(year(2023) / December / 31) + hours(23 - 8) + minutes(59) + seconds(59)));
  EXPECT_EQ(late.SN, "20231231235959");
  Record now;
  // Without an argument the current time is used, so only the length can be checked.
  now.BeforeCreate();
  EXPECT_EQ(now.SN.size(), 14u);
}

TEST_F(Records, TimeText) {
  // The fraction appears only when it is not zero, as the next line shows.
  EXPECT_EQ(TimeText(At()), "2024-05-06T07:08:09.123+08:00");
  EXPECT_EQ(TimeText(At(0)), "2024-05-06T07:08:09+08:00");
  EXPECT_EQ(LocalDateTime(At()), "2024-05-06 07:08:09");
  EXPECT_EQ(*ParseTimeText("2024-05-06T07:08:09.123+08:00"), At());
  EXPECT_EQ(*ParseTimeText("2024-05-05T23:08:09.123Z"), At());
  // 18:08:09 at five hours behind UTC is 23:08:09 UTC, so this text and the two above name one
  // instant.
  EXPECT_EQ(*ParseTimeText("2024-05-05T18:08:09.123-05:00"), At());
  // Refused are, in turn: no text, no time, a space for the T, a day that does not exist, hour 24,
  // an offset without its colon, a point without digits, and text after the end.
  for (const char* bad : {"", "2024-05-06", "2024-05-06 07:08:09", "2024-02-30T00:00:00Z", "2024-05-06T24:00:00Z",
                          "2024-05-06T07:08:09+0800", "2024-05-06T07:08:09.Z", "2024-05-06T07:08:09Zx"})
    EXPECT_FALSE(ParseTimeText(bad).has_value()) << bad;
  // The zone is taken up when the text is made, not once at start. With no offset the text ends in
  // Z.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(TimeText(At()), "2024-05-05T23:08:09.123Z");
}

TEST_F(Records, JsonGoldens) {
  Device d;
  d.ID = 1;
  d.DeviceID = "D";
  d.Type = 1;
  d.Username = "u";
  d.Password = "p";
  d.CreatedAt = d.UpdatedAt = At();
  d.DeletedAt = At();  // no JSON key
  // The encoder writes the user name and password, which ListItem leaves out, so the two forms are
  // not interchangeable.
  EXPECT_EQ(Dump(Json(d)),
            R"({"id":1,"name":"","ip":"","position":"","dev_id":"D","central_control_id":"","sub_id":0,"type":1,)"
            R"("username":"u","password":"p","created_at":"2024-05-06T07:08:09.123+08:00",)"
            R"("updated_at":"2024-05-06T07:08:09.123+08:00"})");

  Record r;
  r.SN = "20240506070809";
  r.SpaceID = 5;
  r.CreatedAt = r.UpdatedAt = At(0);
  // An unset UsedAt is written as null; the key stays.
  EXPECT_EQ(Dump(Json(r)),
            R"({"id":0,"sn":"20240506070809","teacher_sn":"","teacher_name":"","course_name":"","space_id":5,)"
            R"("space_name":"","used_at":null,"created_at":"2024-05-06T07:08:09+08:00",)"
            R"("updated_at":"2024-05-06T07:08:09+08:00"})");
  r.UsedAt = At(0);
  EXPECT_NE(Dump(Json(r)).find(R"("used_at":"2024-05-06T07:08:09+08:00")"), std::string::npos);

  Upload u;
  u.ID = 3;
  u.Fsid = "123456789012";
  u.NetPath = "/apps/a.mp4";
  u.MediaID = 2;
  u.UserId = 8;
  u.CreatedAt = u.UpdatedAt = At(0);
  // Fsid goes out under the key "fsis". Upload is also the one type here whose JSON shows
  // deleted_at, as null while it is unset.
  const std::string upload_json =
      R"({"id":3,"fsis":"123456789012","net_path":"/apps/a.mp4","media_id":2,"user_id":8,)"
      R"("created_at":"2024-05-06T07:08:09+08:00","updated_at":"2024-05-06T07:08:09+08:00","deleted_at":null})";
  EXPECT_EQ(Dump(Json(u)), upload_json);

  Media m;
  m.ID = 2;
  m.CourseSN = "C1";
  m.Channel = "teacher";
  m.Path = "/ftp/a.mp4";
  m.Size = 1024;
  m.Duration = 60;
  m.StartedAt = m.CreatedAt = m.UpdatedAt = At(0);
  m.Uploads = {u};
  // CourseSN is written as "course_id". This golden embeds the upload's, and the course's embeds
  // this one, so a change to the upload's JSON shows in all three.
  const std::string media_json =
      R"({"id":2,"course_id":"C1","channel":"teacher","path":"/ftp/a.mp4","size":1024,"duration":60,"cover":"",)"
      R"("started_at":"2024-05-06T07:08:09+08:00","status":0,"failed_reason":"",)"
      R"("created_at":"2024-05-06T07:08:09+08:00","updated_at":"2024-05-06T07:08:09+08:00","uploads":[)" +
      upload_json + "]}";
  EXPECT_EQ(Dump(Json(m)), media_json);

  Course c;
  c.ID = 4;
  c.SN = "C1";
  c.Name = "数学";
  c.JSONPath = "/ftp/x/course.json";
  c.State = 1;  // no JSON key
  c.SpaceName = "101";
  c.StartedAt = c.CreatedAt = c.UpdatedAt = At(0);
  c.Medias = {m};
  // SpaceName goes out as "space_location", while its column is space_name.
  EXPECT_EQ(Dump(Json(c)),
            R"({"id":4,"sn":"C1","name":"数学","grade":"","teacher_sn":"","teacher_name":"",)"
            R"("json_path":"/ftp/x/course.json","duration":0,"started_at":"2024-05-06T07:08:09+08:00",)"
            R"("medias_count":0,"media_duration":0,"live_id":"","device_id":"","record_sn":"","space_id":0,)"
            R"("space_location":"101","classroom":"","status":0,"created_at":"2024-05-06T07:08:09+08:00",)"
            R"("updated_at":"2024-05-06T07:08:09+08:00","medias":[)" +
                media_json + "]}");

  Basic b;
  b.ID = 1;
  b.Name = "n";
  b.Watermark = "{{.UserSN}}";
  EXPECT_EQ(Dump(Json(b)), R"({"id":1,"name":"n","logo":""})");

  AuditLog a;
  a.ID = 5;
  a.CreatedAt = a.UpdatedAt = At(0);
  // The part that both forms of the entry share. Only user_id and username vary: they are dropped
  // while zero or empty, and come right after the id once set.
  const std::string tail = R"("ip":"","action":"a","description":"","payload":"","response":"",)"
                           R"("created_at":"2024-05-06T07:08:09+08:00","updated_at":"2024-05-06T07:08:09+08:00"})";
  a.Action = "a";
  EXPECT_EQ(Dump(Json(a)), R"({"id":5,)" + tail);
  a.UserID = 6;
  a.Username = "bob";
  EXPECT_EQ(Dump(Json(a)), R"({"id":5,"user_id":6,"username":"bob",)" + tail);
}

// The column lists name the same JSON keys, in the same order, as the encoders.
TEST_F(Records, ColumnListsMatchEncoders) {
  // Takes the object by value, so the erasing touches a copy. It removes the nested lists, which
  // are encoded but have no column of their own.
  auto keys_without = [](Json j, std::initializer_list<const char*> drop) {
    for (const char* k : drop) j.erase(k);
    return Keys(j);
  };
  EXPECT_EQ(Keys(Json(Device{})), JsonColumns<Device>());
  EXPECT_EQ(Keys(Json(Record{})), JsonColumns<Record>());
  EXPECT_EQ(keys_without(Json(Course{}), {"medias"}), JsonColumns<Course>());
  EXPECT_EQ(keys_without(Json(Media{}), {"uploads"}), JsonColumns<Media>());
  EXPECT_EQ(Keys(Json(Upload{})), JsonColumns<Upload>());
  EXPECT_EQ(Keys(Json(Basic{})), JsonColumns<Basic>());
  // Both fields need a value here, or the encoder would omit their keys and the lists would
  // differ.
  AuditLog a;
  a.UserID = 1;
  a.Username = "x";
  EXPECT_EQ(Keys(Json(a)), JsonColumns<AuditLog>());
}

TEST_F(Records, DecodeRoundTripAndErrors) {
  Course c;
  c.SN = "C9";
  c.SpaceName = "room";
  c.StartedAt = At();
  Media m;
  m.CourseSN = "C9";
  // A negative status has to survive the round trip.
  m.Status = -3;
  Upload u;
  u.Fsid = "42";
  // Five milliseconds check that the fraction keeps its leading zeros, .005 and not .5.
  u.DeletedAt = At(5);
  m.Uploads = {u};
  c.Medias = {m};
  auto back = Decode<Course>(Dump(Json(c)));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->SpaceName, "room");
  EXPECT_EQ(back->StartedAt, At());
  ASSERT_EQ(back->Medias.size(), 1u);
  EXPECT_EQ(back->Medias[0].Status, -3);
  ASSERT_EQ(back->Medias[0].Uploads.size(), 1u);
  EXPECT_EQ(back->Medias[0].Uploads[0].Fsid, "42");
  EXPECT_EQ(back->Medias[0].Uploads[0].DeletedAt, At(5));

  // Keys may be missing from the input, null leaves UsedAt empty, and a UTC text decodes to the
  // same instant as its local form.
  auto rec = Decode<Record>(R"({"sn":"1","used_at":null,"created_at":"2024-05-05T23:08:09.123Z"})");
  ASSERT_TRUE(rec.has_value());
  EXPECT_FALSE(rec->UsedAt.has_value());
  EXPECT_EQ(rec->CreatedAt, At());

  // A value out of range is an error; it is not wrapped, which would turn 300 into 44.
  EXPECT_FALSE(Decode<Device>(R"({"type":300})").has_value());  // 8-bit
  EXPECT_FALSE(Decode<Device>(R"({"created_at":"yesterday"})").has_value());
  EXPECT_FALSE(Decode<Basic>(R"({"id":-1})").has_value());  // unsigned
  // A number given as a string is not converted.
  EXPECT_FALSE(Decode<AuditLog>(R"({"user_id":"6"})").has_value());
}

}  // namespace
