// Task payloads in the task log lines: every field by name, token values
// left empty whatever they hold.
#include "internal/tasks/payload_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using internal::tasks::PayloadText;

// Each sample's token values contain the word "secret", so one search of the rendered text can
// prove that none leaked, while the exact comparison proves that the field names stay.
TEST(PayloadText, FieldsByNameWithTokensLeftEmpty) {
  internal::protocol::RefreshTokenPayload refresh{.RefreshToken = "rt-secret", .UserId = 9};

  internal::protocol::SiteLoginResponse session;
  session.Token = "site-secret";
  session.Expire = 1700000000;
  session.Datetime = "2026-12-17 08:00:00";
  session.Url = "http://sso/x";
  // The text values with blanks and a comma, such as "9001, 9005" and "a b", come out unquoted and
  // unescaped in the expected line; the nested user is a second pair of braces inside the
  // session's.
  session.User = {.ID = 3,
                  .BasicToken = "bt-secret",
                  .Privilege = "9001, 9005",
                  .Priority = -1,
                  .IsSuper = 1,
                  .IcCard = "IC",
                  .Phone = "138",
                  .UnionID = "U",
                  .UserDesc = "a b",
                  .UserName = "Li",
                  .UserSn = "S1",
                  .UserType = 2,
                  .UpdatePwdTime = "2026-01-01"};

  // The status prints as its number, 4, not as a name. The second path holds a blank, so in the
  // expected list a blank does not always mark the start of a new entry.
  internal::model::ShareDatum share{.Status = internal::model::kShareFailed,
                                    .Reason = "quota",
                                    .AccessToken = "at-secret",
                                    .RecordSN = "R1",
                                    .UserId = 4,
                                    .Medias = {{.ID = 1, .Path = "/m/1.mp4"}, {.ID = 2, .Path = "/m/2 b.mp4"}},
                                    .JobID = "j1"};

  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  // The unset cases pin the empty form: numbers print 0, texts print nothing after the colon, and
  // a list without entries prints as []. An unset token therefore reads the same as a hidden one,
  // as in "{RefreshToken: UserId:0}" against "{RefreshToken: UserId:9}".
  const Case cases[] = {
      {"refresh", PayloadText(refresh), "{RefreshToken: UserId:9}"},
      {"refresh unset", PayloadText(internal::protocol::RefreshTokenPayload{}), "{RefreshToken: UserId:0}"},
      {"session", PayloadText(session),
       "{Token: Expire:1700000000 Datetime:2026-12-17 08:00:00 Url:http://sso/x User:{ID:3 BasicToken: "
       "Privilege:9001, 9005 Priority:-1 IsSuper:1 IcCard:IC Phone:138 UnionID:U UserDesc:a b UserName:Li UserSn:S1 "
       "UserType:2 UpdatePwdTime:2026-01-01}}"},
      {"session unset", PayloadText(internal::protocol::SiteLoginResponse{}),
       "{Token: Expire:0 Datetime: Url: User:{ID:0 BasicToken: Privilege: Priority:0 IsSuper:0 IcCard: Phone: "
       "UnionID: UserDesc: UserName: UserSn: UserType:0 UpdatePwdTime:}}"},
      {"share", PayloadText(share),
       "{Status:4 Reason:quota AccessToken: RecordSN:R1 UserId:4 Medias:[{ID:1 Path:/m/1.mp4} {ID:2 Path:/m/2 "
       "b.mp4}] JobID:j1}"},
      {"share without medias", PayloadText(internal::model::ShareDatum{}),
       "{Status:0 Reason: AccessToken: RecordSN: UserId:0 Medias:[] JobID:}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
    // Repeats the token check apart from the wanted text, so a wrong edit of an expected line that
    // let a token in would still fail here.
    EXPECT_EQ(c.got.find("secret"), std::string::npos) << c.name;
  }
}

}  // namespace
