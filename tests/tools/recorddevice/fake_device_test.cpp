// The fake device is as strict as a device, so that tests of the layers above
// cannot pass with a request that a device would refuse.
#include "fakes/recorddevice/fake_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "framework/tools/md5.h"
#include "framework/utils/json/json.h"
#include "tools/recorddevice/record_device.h"
#include "tools/request/request.h"

namespace {

namespace json = framework::json;
using json::Json;
using tools::request::Request;

// Sends hand-built requests past the RecordDevice layer and checks three kinds of refusal: 405 for
// a wrong method, 404 for an unknown path, and 200 with result -50 when the token is not where the
// operation carries it. Afterwards the fake's state shows which requests took effect.
TEST(FakeDeviceProtocol, WrongMethodAndMisplacedTokenAreRefused) {
  fakes::FakeRecordDevice fake;
  ASSERT_TRUE(fake.Start());
  tools::recorddevice::RecordDevice dev(fake.Address(), framework::tools::Md5("admin"), framework::tools::Md5("admin"),
                                        tools::request::NewClient());
  // A real login supplies a valid token, so a -50 below comes from where the token was put and not
  // from its value.
  ASSERT_TRUE(dev.Login({}));
  const std::string token = dev.Token();
  const std::string base = "http://" + fake.Address();
  auto cli = tools::request::NewClient();
  const tools::request::Values query_token{{"token", {token}}};

  struct Case {
    std::string name;
    // The request is built when its case runs; the table holds just the recipe.
    std::function<Request()> make;
    int status;
    // Left empty for 405 and 404, where the body is not parsed as an envelope.
    std::optional<std::int64_t> result;  // of the envelope, when 200
  };
  // The method does not tell where the token goes: StartRecord is a GET with the token in the
  // query, SetSysHostName a GET with it in a JSON body, and OperateSoundCmd a POST with it in the
  // query.
  const std::vector<Case> cases = {
      // Wrong methods.
      {"login by GET", [&] { return cli.Get(base + "/sdk/LoginSystem"); }, 405, {}},
      {"version by POST", [&] { return cli.Post(base + "/sdk/GetSysVersion").Query(query_token); }, 405, {}},
      {"host name by POST",
       [&] {
         return cli.Post(base + "/sdk/SetSysHostName").JSON(Json{{"hostName", "x"}, {"token", token}});
       },
       405,
       {}},
      {"autotrack by GET",
       [&] {
         return cli.Get(base + "/sdk/OperateAutotrackCmd").Query({{"token", {token}}, {"mode", {"1"}}});
       },
       405,
       {}},
      {"upload config by PUT",
       [&] {
         return cli.Put(base + "/sdk/SetUploadConfig").JSON(Json{{"token", token}});
       },
       405,
       {}},
      // The token anywhere but where the operation carries it.
      {"query operation, token in the body",
       [&] {
         return cli.Get(base + "/sdk/StartRecord").JSON(Json{{"token", token}});
       },
       200, -50},
      {"body operation, token in the query",
       [&] {
         return cli.Post(base + "/sdk/SetAudioConfig").Query(query_token).JSON(Json{{"samplerate", 48000}});
       },
       200, -50},
      {"GET with a body, token in the query",
       [&] {
         return cli.Get(base + "/sdk/SetSysHostName").Query(query_token).JSON(Json{{"hostName", "x"}});
       },
       200, -50},
      {"query POST, token in the body",
       [&] {
         return cli.Post(base + "/sdk/OperateSoundCmd").Query({{"volumeIn", {"80"}}}).JSON(Json{{"token", token}});
       },
       200, -50},
      {"form operation, token in the query",
       [&] { return cli.Post(base + "/sdk/file/upload").Query(query_token).FileWithBytes("filename", "a.bin", "x"); },
       200, -50},
      // As the protocol says.
      {"version", [&] { return cli.Get(base + "/sdk/GetSysVersion").Query(query_token); }, 200, 1},
      {"host name",
       [&] {
         return cli.Get(base + "/sdk/SetSysHostName").JSON(Json{{"hostName", "room-9"}, {"token", token}});
       },
       200, 1},
      {"unknown path", [&] { return cli.Get(base + "/sdk/Nothing").Query(query_token); }, 404, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = c.make();
    // Makes ToString hand back the body of a 405 or 404 too, which the assertion on body below
    // relies on.
    req.WithResponseWhenFail();
    auto body = req.ToString();
    ASSERT_TRUE(body) << body.error().Text();
    ASSERT_NE(req.Response(), nullptr);
    EXPECT_EQ(req.Response()->status_code, c.status);
    if (c.result) {
      auto env = json::Parse(*body);
      ASSERT_TRUE(env) << *body;
      EXPECT_EQ((*env)["result"], *c.result) << *body;
    }
  }
  // Refused requests changed nothing; the one proper call did.
  EXPECT_EQ(fake.HostName(), "room-9");
  // Still 0 because the StartRecord with a misplaced token was refused; likewise the audio
  // settings stay null and no firmware is stored.
  EXPECT_EQ(fake.State("recordStatus")["recordStatus"], 0);
  EXPECT_TRUE(fake.State("audio").is_null());
  EXPECT_TRUE(fake.Firmware().empty());

  // A script cannot hide a refusal.
  fakes::DeviceScript ok;
  ok.result = 1;
  ok.apply = false;
  // The script would answer StopRecord with success. The two requests below must still get the 405
  // and the -50, which means the method and token checks come before the script.
  fake.Script("/sdk/StopRecord", ok);
  EXPECT_EQ(cli.Post(base + "/sdk/StopRecord").Query(query_token).WithResponseWhenFail().ToString(),
            "405 method not allowed");
  // This refusal travels with status 200, so the body is returned without WithResponseWhenFail.
  auto misplaced = cli.Get(base + "/sdk/StopRecord").JSON(Json{{"token", token}}).ToString();
  ASSERT_TRUE(misplaced);
  EXPECT_EQ((*json::Parse(*misplaced))["result"], -50);
}

}  // namespace
