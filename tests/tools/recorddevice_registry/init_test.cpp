// Provisioning of a new device, as the exact list of requests the device
// receives.
#include "tools/recorddevice/init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/recorddevice/fake_device.h"
#include "framework/config/live.h"
#include "netns.h"
#include "tools/recorddevice/session.h"

namespace rd = tools::recorddevice;
using fakes::DeviceScript;
using fakes::FakeRecordDevice;
using ::testing::ElementsAreArray;

namespace {

// Resumes the search after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: an empty one matches at every position and the
// loop would not end.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// The result is compared as exact text, so key order, key spelling and the lack of spaces all
// count. Doubled braces come out as single ones, and idx is used twice, as channel_idx and as
// channel. ChannelBody(14, name, 1, 7, 1, 2) gives auto_cutid 1, monitor_chn 7, auto_connect 1 and
// camera_type 2.
std::string ChannelBody(int idx, const std::string& name, int cut, int monitor, int connect, int camera) {
  return fmt::format(
      R"({{"channel_idx":{0},"channel_type":2,"channel_name":"{1}","file_path":"","source_id":0,"com_method":0,)"
      R"("recycle":0,"type":11,"vga_mode":0,"interlaced":0,"source_fps":0,"source_width":0,"source_height":0,)"
      R"("raw_fps":0,"raw_width":0,"raw_height":0,"input_resolution_mode":0,"input_frameRatio_mode":0,"has_ptz":0,)"
      R"("enable_ptz":0,"auto_cutid":{2},"local_phy_chn_num":0,"input_type":0,"monitor_chn":{3},"source_fix":1,)"
      R"("is_ite6801":0,"is_ite7704":0,"video_input_src":[],"input_src_name":"","splice_width":0,"splice_hight":0,)"
      R"("auto_connect":{4},"m_protocol_type":1,"camera_type":{5},"camera_fiexd":0,)"
      R"("enable_comchn_resolution_4k":{{"chn_0":0,"chn_1":0,"chn_2":0}},"channel":{0},"token":"@T"}})",
      idx, name, cut, monitor, connect, camera);
}

// Steps 1 to 10 with a device name and both cameras.
std::vector<std::string> GoldenUpToDirector() {
  // Holds 15 requests in the format that Sent() builds. A request without a body ends in a space,
  // because the separator is added even when nothing follows. Raw strings with no comma between
  // them join into one entry; a stray comma would split a request in two.
  std::vector<std::string> g{
      R"(GET /sdk/SetSysHostName {"hostName":"Room 101","token":"@T"})",
      R"(POST /sdk/SetAudioConfig {"token":"@T","samplechannel":1,"samplerate":48000,"samplebit":16,"bitrate":128000})",
      "POST /sdk/OperateSoundCmd?token=@T&volumeIn=80 ",
      R"(POST /sdk/AddRemoteDevice {"protocol":1,"nodeId":3,"devId":0,"devMajorUrl":"rtsp://10.0.0.31:554/live/ch1","token":"@T"})",
      R"(POST /sdk/AddRemoteDevice {"protocol":1,"nodeId":3,"devId":0,"devMajorUrl":"rtsp://10.0.0.31:554/live/ch2","token":"@T"})",
      R"(POST /sdk/AddRemoteDevice {"protocol":1,"nodeId":3,"devId":0,"devMajorUrl":"rtsp://10.0.0.32:554/live/ch1","token":"@T"})",
      R"(POST /sdk/AddRemoteDevice {"protocol":1,"nodeId":3,"devId":0,"devMajorUrl":"rtsp://10.0.0.32:554/live/ch2","token":"@T"})",
      "POST /sdk/SetChannelBaseConfig " + ChannelBody(14, "老师特写", 1, 7, 1, 2),
      "POST /sdk/SetChannelBaseConfig " + ChannelBody(15, "老师全景", 2, 8, 0, 1),
      "POST /sdk/SetChannelBaseConfig " + ChannelBody(16, "学生特写", 3, 9, 0, 4),
      "POST /sdk/SetChannelBaseConfig " + ChannelBody(17, "学生全景", 4, 10, 1, 3),
      R"(POST /sdk/SetRecordConfig {"token":"@T","splitFile":1,"duration":240,"autoRecordStartingPgm":0,)"
      R"("autoRecordStartingPgm2":0,"autoRecordStartingRes":0,"recordArr":[{"channel":0,"enable":1},)"
      R"({"channel":4,"enable":1},{"channel":14,"enable":0},{"channel":15,"enable":1},{"channel":16,"enable":0},)"
      R"({"channel":17,"enable":1}]})",
      "POST /sdk/OperateAutotrackCmd?mode=1&token=@T ",
      "GET /sdk/OperateDivisionCmd?channel=0&mode=5&token=@T ",
      R"(POST /sdk/OperateDirectChannel {"token":"@T","target":0,"direct":[{"pos":0,"channel":10},)"
      R"({"pos":1,"channel":14},{"pos":2,"channel":16}]})",
  };
  return g;
}

// Gives each test its own fake device and a client already logged in to it, with the request log
// emptied, so that the log starts with the first request of rd::Init.
class InitTest : public ::testing::Test {
 protected:
  // Runs once before the first test, so the default login is in place before SetUp calls Login
  // with an empty argument.
  static void SetUpTestSuite() {
    ASSERT_EQ(testnet::BringLoopbackUp(), "");
    tools::recorddevice::SetDefaultLogin(framework::config::Live<std::string>::Fixed("admin"));
  }

  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    device_ = rd::NewRecordDevice(fake_.Address());
    auto login = device_->Login({});
    ASSERT_TRUE(login) << login.error().Text();
    // Drops the login traffic; otherwise the exact lists and the request counts below would be
    // off.
    fake_.ClearLog();
  }

  // "METHOD target body" of every request since the login, token as @T
  // (the encoder's closing line feed left out).
  std::vector<std::string> Sent() const {
    // The token is read from the device at the time of this call, so the match relies on it being
    // the one the requests carried.
    std::vector<std::string> out;
    for (const auto& r : fake_.Requests()) {
      std::string body = r.body;
      if (!body.empty() && body.back() == '\n') body.pop_back();
      // Replaces over the whole line, since some requests carry the token in the query and others
      // in the JSON body.
      out.push_back(Replace(r.method + " " + r.target + " " + body, device_->Token(), "@T"));
    }
    return out;
  }

  FakeRecordDevice fake_;
  // Declared after fake_, so this reference is released before the fake is destroyed.
  std::shared_ptr<rd::RecordDevice> device_;
};

TEST_F(InitTest, SendsEveryStepInOrderAndMovesToTheNewAddress) {
  rd::NetworkConfig net;
  net.dhcp = 0;
  net.ip = "10.0.0.99";
  net.mask = "255.255.255.0";
  net.gateway = "10.0.0.1";
  // The text "ignored" appears in none of the expected requests, which pins that this argument
  // does not reach the device.
  auto st = rd::Init(*device_, {}, "ignored", "Room 101", net, "10.0.0.31", "10.0.0.32");
  ASSERT_TRUE(st) << st.error().Text();

  auto golden = GoldenUpToDirector();
  golden.push_back(R"(POST /sdk/SetNetworkConfig {"token":"@T","type":0,"ipv4":{"dhcp":0,"ip":"10.0.0.99",)"
                   R"("mask":"255.255.255.0","gateway":"10.0.0.1"},"ipv6":{"dhcp":0}})");
  EXPECT_THAT(Sent(), ElementsAreArray(golden));
  // The client takes over the configured address once the network step succeeds, so this step has
  // to come last: later requests would no longer go to the fake.
  EXPECT_EQ(rd::IP(*device_), "10.0.0.99");
}

// The missing address is found only when the network step is reached. The 15 earlier requests have
// been sent by then and are not undone, and the client keeps its old address.
TEST_F(InitTest, DhcpWithoutAddressStopsBeforeTheNetworkStep) {
  rd::NetworkConfig net;
  net.dhcp = 1;
  auto st = rd::Init(*device_, {}, "", "Room 101", net, "10.0.0.31", "10.0.0.32");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "network config ip is empty");
  EXPECT_THAT(Sent(), ElementsAreArray(GoldenUpToDirector()));
  EXPECT_EQ(rd::IP(*device_), fake_.Address());
}

TEST_F(InitTest, EmptyNameAndCamerasSkipTheirSteps) {
  rd::NetworkConfig net;
  net.ip = fake_.Address();  // stays reachable
  ASSERT_TRUE(rd::Init(*device_, {}, "", "", net, "", ""));
  std::vector<std::string> paths;
  // Compares paths without query or body, as only the choice and order of steps matter here. Of
  // the 16 requests of a full run, the empty name drops one and the two empty cameras drop four,
  // which leaves 11.
  for (const auto& r : fake_.Requests()) paths.push_back(r.path);
  EXPECT_THAT(paths, ElementsAreArray<std::string>(
                         {"/sdk/SetAudioConfig", "/sdk/OperateSoundCmd", "/sdk/SetChannelBaseConfig",
                          "/sdk/SetChannelBaseConfig", "/sdk/SetChannelBaseConfig", "/sdk/SetChannelBaseConfig",
                          "/sdk/SetRecordConfig", "/sdk/OperateAutotrackCmd", "/sdk/OperateDivisionCmd",
                          "/sdk/OperateDirectChannel", "/sdk/SetNetworkConfig"}));
}

TEST_F(InitTest, FirstFailureEndsTheSequenceWithItsStepText) {
  struct Case {
    std::string path;
    std::string text;
    // Counts single requests, not steps. A failure at the first SetChannelBaseConfig gives 8:
    // three single requests, four AddRemoteDevice and the failed one. The other three channel
    // requests are then not sent.
    std::size_t sent;  // requests made, the failed one included
  };
  for (const auto& c : std::vector<Case>{
           {"/sdk/SetSysHostName", "set system hostname failed: result: 0, errMsg: busy", 1},
           {"/sdk/SetAudioConfig", "set audio config failed: result: 0, errMsg: busy", 2},
           {"/sdk/OperateSoundCmd", "operate sound cmd failed: result: 0, errMsg: busy", 3},
           {"/sdk/AddRemoteDevice", "add remote device failed: result: 0, errMsg: busy", 4},
           {"/sdk/SetChannelBaseConfig",
            "set channel base failed: set channel base config failed: result: 0, errMsg: busy", 8},
           {"/sdk/SetRecordConfig", "set record config failed: result: 0, errMsg: busy", 12},
           {"/sdk/OperateAutotrackCmd", "operate autotrack cmd failed: result: 0, errMsg: busy", 13},
           {"/sdk/OperateDivisionCmd", "operate division cmd failed: result: 0, errMsg: busy", 14},
           {"/sdk/OperateDirectChannel", "operate direct channel failed: result: 0, errMsg: busy", 15},
           {"/sdk/SetNetworkConfig", "set network config failed: result: 0, errMsg: busy", 16},
       }) {
    // The device is shared by all cases, so the script of the previous case must go, or its step
    // would fail again first. The log is emptied so that each count starts at zero.
    fake_.ClearScripts();
    fake_.ClearLog();
    DeviceScript busy;
    busy.result = 0;
    busy.err_msg = "busy";
    busy.apply = false;
    fake_.Script(c.path, busy);
    rd::NetworkConfig net;
    // Needs to be non-empty, or Init would stop with the empty ip error before sending request 16,
    // which the last case expects to fail.
    net.ip = fake_.Address();
    auto st = rd::Init(*device_, {}, "", "Room 101", net, "10.0.0.31", "10.0.0.32");
    ASSERT_FALSE(st) << c.path;
    EXPECT_EQ(st.error().Text(), c.text);
    ASSERT_NE(st.error().Cause(), nullptr) << c.path;  // the cause stays attached
    EXPECT_EQ(fake_.Requests().size(), c.sent) << c.path;
  }
}

}  // namespace
