/*
 * Fixes the JSON form of the session, share, device and record messages, together with a few rules
 * computed from their fields. Most tests encode a record and compare the full text, so key names,
 * key order and omitted fields all count; some decode the text again to check the way back. The
 * last test builds the FTP settings from a configuration section, which has its own conversion
 * rules. The tests share no state beyond the Enc helper.
 */
#include <gtest/gtest.h>

#include "framework/config/config.h"
#include "framework/utils/json/json.h"
#include "internal/model/ftp_config.h"
#include "internal/model/share.h"
#include "internal/protocol/device.h"
#include "internal/protocol/log.h"
#include "internal/protocol/record.h"
#include "internal/protocol/session.h"

namespace {

using framework::json::Decode;
using framework::json::Dump;
using framework::json::Json;
using namespace internal::protocol;
using internal::model::ShareDatum;

// The conversion to Json picks the writer that belongs to T, so the tests go through the same
// mapping as real messages.
template <typename T>
std::string Enc(const T& v) {
  Json j = v;
  return Dump(j);
}

TEST(Privileges, CanShowAllCourse) {
  struct Case {
    const char* list;
    bool want;
  } cases[] = {
      {"5003, 9005", true}, {"90011", false}, {" 9001 ", true},    {"", false},
      {"9006,5003", false}, {"9001", true},   {"1,,9005\t", true}, {"9 001", false},
  };
  for (const auto& c : cases) {
    // Entries are compared whole after trimming: " 9001 " counts, "90011" and "9 001" do not, and
    // empty entries as in "1,,9005" are passed over. 9001 or 9005 grants the view, whereas 5003
    // does not, as "9006,5003" shows.
    SiteLoginResponseUser u;
    u.Privilege = c.list;
    EXPECT_EQ(u.CanShowAllCourse(), c.want) << "'" << c.list << "'";
  }
}

TEST(Channels, NamesAndUnknown) {
  const std::pair<int, const char*> cases[] = {{1, "PC"},       {2, "文件通道"}, {3, "教师全景"},
                                               {4, "教师特写"}, {5, "学生全景"}, {6, "学生特写"},
                                               {0, "未知通道"}, {7, "未知通道"}, {-1, "未知通道"}};
  // Channels 1 to 6 have names; 0, 7 and -1 probe both edges and must give the fallback, not an
  // error.
  for (auto [ch, name] : cases) {
    PicturePosition p;
    p.Channel = ch;
    EXPECT_EQ(p.GetChannelName(), name) << ch;
  }
}

TEST(SessionRecords, UserAlwaysWritesAllThirteenKeysInOrder) {
  SiteLoginResponseUser u;
  u.ID = 7;
  u.UserName = "张三";
  // Empty texts and zeros are written too, and some keys differ from the field names: UserName
  // goes out as "name", Privilege as "privilege_list".
  EXPECT_EQ(Enc(u), R"({"id":7,"basic_token":"","privilege_list":"","priority":0,"is_super":0,"ic_card":"","phone":"",)"
                    R"("union_id":"","desc":"","name":"张三","sn":"","user_type":0,"update_pwd_time":""})");
}

TEST(SessionRecords, SessionRoundTripsAndDecodesKeysWithoutRegardToCase) {
  SiteLoginResponse s;
  s.Token = "tok";
  s.Expire = 1700000000;
  s.Datetime = "2026-01-02 03:04:05";
  s.Url = "http://x/";
  s.User.ID = 3;
  s.User.Privilege = "9001";
  auto back = Decode<SiteLoginResponse>(Enc(s));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Token, "tok");
  EXPECT_EQ(back->Expire, 1700000000);
  EXPECT_EQ(back->User.Privilege, "9001");

  // Key case is ignored, the unknown "extra" is skipped, and the missing "key" stays empty, as the
  // encoding below shows.
  auto req = Decode<SiteLoginRequest>(R"({"UserName":"a","PASSWORD":"p","verify_code":"12","extra":1})");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Username, "a");
  EXPECT_EQ(req->Password, "p");
  EXPECT_EQ(req->VerifyCode, "12");
  EXPECT_EQ(Enc(*req), R"({"username":"a","password":"p","key":"","verify_code":"12"})");

  // Range checks: a 32-bit field refuses a value that does not fit.
  EXPECT_FALSE(Decode<DeviceListReq>(R"({"page": 4294967296})"));
  EXPECT_FALSE(Decode<RecordListRequest>(R"({"del": -1})"));
  // A number in quotes is refused here, not converted, unlike the quoted port in the FTP section
  // below.
  EXPECT_FALSE(Decode<LogListRequest>(R"({"page": "1"})"));

  RefreshTokenPayload p{"r", 9};
  EXPECT_EQ(Enc(p), R"({"refresh_token":"r","user_id":9})");
}

TEST(ShareRecords, EmptyTextsLeftOutAndMediasNullWhenNone) {
  ShareDatum d;
  d.Status = 1;
  d.RecordSN = "abc";
  d.UserId = 2;
  // Empty texts vanish, but an empty media list is written as null, neither left out nor written
  // as [].
  EXPECT_EQ(Enc(d), R"({"status":1,"record_sn":"abc","user_id":2,"medias":null})");
  d.Reason = "x";
  d.AccessToken = "t";
  d.Medias.push_back({5, "/a/b.mp4"});
  EXPECT_EQ(Enc(d), R"({"status":1,"reason":"x","access_token":"t","record_sn":"abc","user_id":2,)"
                    R"("medias":[{"id":5,"path":"/a/b.mp4"}]})");
  auto back = Decode<ShareDatum>(Enc(d));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Medias.size(), 1u);
  EXPECT_EQ(back->Medias[0].Path, "/a/b.mp4");

  ShareRecordResp r;
  // Status has no omission rule: it is written even when zero, while the empty url and reason are
  // dropped.
  EXPECT_EQ(Enc(r), R"({"status":0})");
  r.URL = "u";
  r.Reason = "why";
  r.Status = 4;
  EXPECT_EQ(Enc(r), R"({"url":"u","reason":"why","status":4})");
}

TEST(DeviceRecords, InitDeviceReqEmbedsNetworkSettingsAtTheTop) {
  InitDeviceReq r;
  r.Network.dhcp = 1;
  r.ID = 4;
  r.TeacherIP = "10.0.0.2";
  // The network fields sit beside "id" without an object of their own. Empty network texts are
  // left out, but the record's own empty student_ip is written.
  EXPECT_EQ(Enc(r), R"({"dhcp":1,"id":4,"teacher_ip":"10.0.0.2","student_ip":""})");

  auto in = Decode<InitDeviceReq>(
      R"({"dhcp":0,"ip":"10.0.0.9","mask":"255.255.255.0","gateway":"10.0.0.1","subNet":{"ip":"1.2.3.4","mask":"255.0.0.0"},"id":3,"student_ip":"s"})");
  ASSERT_TRUE(in) << in.error().Text();
  EXPECT_EQ(in->Network.ip, "10.0.0.9");
  EXPECT_EQ(in->Network.gateway, "10.0.0.1");
  // "subNet" is optional, so its presence is checked before it is dereferenced.
  ASSERT_TRUE(in->Network.sub_net.has_value());
  EXPECT_EQ(in->Network.sub_net->ip, "1.2.3.4");
  EXPECT_EQ(in->ID, 3);
  EXPECT_EQ(in->StudentIP, "s");
  std::string out = Enc(*in);
  // The input had no "dns", so encoding must not invent the key.
  EXPECT_EQ(out.find("\"dns\""), std::string::npos) << out;
}

TEST(DeviceRecords, PilotAndModifyKeys) {
  PilotReq p;
  p.IDs = {1, 2};
  p.Config.PilotMode = 1;
  p.Config.PicturePositions.push_back({3, 1, "教师全景"});
  // Config is flattened into the request, so its keys stand next to "ids" and the decoder has to
  // collect them from the top level again.
  EXPECT_EQ(Enc(p), R"({"ids":[1,2],"pilot_mode":1,"picture_mode":0,"picture_channel":0,)"
                    R"("picture_positions":[{"channel":3,"position":1,"channel_name":"教师全景"}]})");
  auto back = Decode<PilotReq>(Enc(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Config.PicturePositions.at(0).ChannelName, "教师全景");

  ModifyDeviceReq m;
  m.ID = 2;
  EXPECT_EQ(Enc(m), R"({"id":2,"ip":"","name":"","dev_id":"","position":"","username":"","password":""})");
}

TEST(RecordRecords, ListItemKeysAndUpdateTimeNeverWritten) {
  RecordListResponseItem i;
  i.RecordID = "r";
  // A distinctive value, so that searching the output finds a leak under whatever key it might be
  // written.
  i.UpdateTime = "secret-ish";
  std::string s = Enc(i);
  EXPECT_EQ(s.find("secret-ish"), std::string::npos);
  EXPECT_EQ(s, R"({"record_id":"r","live_id":"","school":"","grade":"","teacher_sn":"","teacher_name":"","title":"",)"
               R"("course_name":"","course_time":"","space_name":"","course_duration":0,"media_num":0,)"
               R"("media_duration":0,"upload_state":0,"del":0,"add_time":""})");
  RecordInfoResponseItem m;
  m.StorePathJson = "/x.json";
  EXPECT_EQ(Enc(m).find("x.json"), std::string::npos);
  // Invalid UTF-8 in a text is replaced when written.
  RecordModifyRequest mod{"r", std::string("a\xff", 2), "c"};
  EXPECT_NE(Enc(mod).find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(FtpConfig, FromSectionWithoutRegardToCase) {
  framework::config::Store store;
  ASSERT_TRUE(store.LoadText(
      "ftp_server:\n  HOST: 10.0.0.1\n  port: \"21\"\n  username: u\n  password: p\n  Auto_Upload: true\n"
      "  time_upload: 1\n  time_start: \"08:00\"\n  time_end: \"18:30\"\n"));
  // Conversion is lenient here: the quoted "21" becomes a number, 1 counts as true, keys match in
  // any case, and the absent LoadHistory stays false.
  auto c = internal::model::NewFTPConfig(store.GetSection("ftp_server"));
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Host, "10.0.0.1");
  EXPECT_EQ(c->Port, 21);
  EXPECT_TRUE(c->AutoUpload);
  EXPECT_TRUE(c->TimeUpload);
  EXPECT_FALSE(c->LoadHistory);
  EXPECT_EQ(c->TimeEnd, "18:30");

  ASSERT_TRUE(store.LoadText("ftp_server:\n  port: abc\n"));
  // A port that is no number makes the whole conversion fail; no default takes its place.
  EXPECT_FALSE(internal::model::NewFTPConfig(store.GetSection("ftp_server")));
}

}  // namespace
