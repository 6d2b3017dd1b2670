/*
 * Brings a device to a fixed classroom setup by sending a series of settings over one session.
 * Init drives the sequence, and a failing step returns at once with a prefix naming it, so the
 * steps behind it are not sent. The channel settings come from JSON templates kept in the code,
 * while cameras, host name and network come from the caller. The network step stands last because
 * it makes the session talk to another address. Tokens need no care in Init: the session's methods
 * add them to what they send.
 */
#include "tools/recorddevice/init.h"

#include <array>
#include <string_view>

#include "framework/utils/json/json.h"

namespace tools::recorddevice {

using framework::errors::Error;
using framework::errors::Fail;

namespace {

// The channel templates as the devices' web console writes them.
constexpr std::string_view kTeacherCloseUp =
    R"json({"channel_idx":14,"channel_name":"老师特写","channel_type":2,"file_path":"","source_id":0,"com_method":0,"recycle":0,"type":11,"vga_mode":0,"interlaced":0,"source_fps":0,"source_width":0,"source_height":0,"raw_fps":0,"raw_width":0,"raw_height":0,"input_resolution_mode":0,"input_frameRatio_mode":0,"has_ptz":0,"enable_ptz":0,"auto_cutid":1,"local_phy_chn_num":0,"input_type":0,"monitor_chn":7,"source_fix":1,"is_ite6801":0,"is_ite7704":0,"video_input_src":[],"input_src_name":"","splice_width":0,"splice_hight":0,"auto_connect":1,"m_protocol_type":1,"camera_type":2,"camera_fiexd":0,"enable_comchn_resolution_4k":{"chn_0":0,"chn_1":0,"chn_2":0},"channel":14})json";
// Channel 15. Beside the numbers and the name, it differs from channel 14 in auto_connect, 0 here
// and 1 there, and in camera_type.
constexpr std::string_view kTeacherPanorama =
    R"json({"channel_idx":15,"channel_name":"老师全景","channel_type":2,"file_path":"","source_id":0,"com_method":0,"recycle":0,"type":11,"vga_mode":0,"interlaced":0,"source_fps":0,"source_width":0,"source_height":0,"raw_fps":0,"raw_width":0,"raw_height":0,"input_resolution_mode":0,"input_frameRatio_mode":0,"has_ptz":0,"enable_ptz":0,"auto_cutid":2,"local_phy_chn_num":0,"input_type":0,"monitor_chn":8,"source_fix":1,"is_ite6801":0,"is_ite7704":0,"video_input_src":[],"input_src_name":"","splice_width":0,"splice_hight":0,"auto_connect":0,"m_protocol_type":1,"camera_type":1,"camera_fiexd":0,"enable_comchn_resolution_4k":{"chn_0":0,"chn_1":0,"chn_2":0},"channel":15})json";
// Channel 16; "channel_idx" and "channel" hold the same number in each of the four templates, so
// change both together.
constexpr std::string_view kStudentCloseUp =
    R"json({"channel_idx":16,"channel_name":"学生特写","channel_type":2,"file_path":"","source_id":0,"com_method":0,"recycle":0,"type":11,"vga_mode":0,"interlaced":0,"source_fps":0,"source_width":0,"source_height":0,"raw_fps":0,"raw_width":0,"raw_height":0,"input_resolution_mode":0,"input_frameRatio_mode":0,"has_ptz":0,"enable_ptz":0,"auto_cutid":3,"local_phy_chn_num":0,"input_type":0,"monitor_chn":9,"source_fix":1,"is_ite6801":0,"is_ite7704":0,"video_input_src":[],"input_src_name":"","splice_width":0,"splice_hight":0,"auto_connect":0,"m_protocol_type":1,"camera_type":4,"camera_fiexd":0,"enable_comchn_resolution_4k":{"chn_0":0,"chn_1":0,"chn_2":0},"channel":16})json";
// Channel 17, with auto_connect 1 like channel 14; channels 15 and 16 have 0.
constexpr std::string_view kStudentPanorama =
    R"json({"channel_idx":17,"channel_name":"学生全景","channel_type":2,"file_path":"","source_id":0,"com_method":0,"recycle":0,"type":11,"vga_mode":0,"interlaced":0,"source_fps":0,"source_width":0,"source_height":0,"raw_fps":0,"raw_width":0,"raw_height":0,"input_resolution_mode":0,"input_frameRatio_mode":0,"has_ptz":0,"enable_ptz":0,"auto_cutid":4,"local_phy_chn_num":0,"input_type":0,"monitor_chn":10,"source_fix":1,"is_ite6801":0,"is_ite7704":0,"video_input_src":[],"input_src_name":"","splice_width":0,"splice_hight":0,"auto_connect":1,"m_protocol_type":1,"camera_type":3,"camera_fiexd":0,"enable_comchn_resolution_4k":{"chn_0":0,"chn_1":0,"chn_2":0},"channel":17})json";

// The name serves the error message when a text does not decode; it is not sent to the device.
struct ChannelTemplate {
  std::string_view name;
  std::string_view text;
};

// The order here is the order of sending: channels 14, 15, 16, 17.
constexpr std::array<ChannelTemplate, 4> kChannelTemplates{{
    {"teacherCloseUp", kTeacherCloseUp},
    {"teacherPanorama", kTeacherPanorama},
    {"studentCloseUp", kStudentCloseUp},
    {"studentPanorama", kStudentPanorama},
}};

// Puts the step's text in front of the cause and wraps it for a direct return from a function that
// answers Status.
std::unexpected<Error> Because(std::string_view text, Error cause) {
  return std::unexpected(Error::WithPrefix(text, std::move(cause)));
}

// Returns from the enclosing function when the call fails and evaluates the call once. It expands
// to an if without else, so an else written after it would bind to that inner if.
#define STEP(call, text) \
  if (auto st_ = (call); !st_) return Because(text, st_.error())

// Registers two streams of one camera, ch1 and then ch2, as separate remote devices. If the second
// fails, the first stays registered. 554 is the standard RTSP port.
Status AddCamera(RecordDevice& device, const Context& ctx, const std::string& camera) {
  for (std::string_view stream : {"ch1", "ch2"}) {
    AddRemoteDeviceReq req;
    req.protocol = 1;
    req.node_id = 3;
    req.dev_id = 0;
    req.dev_major_url = fmt::format("rtsp://{}:554/live/{}", camera, stream);
    STEP(device.AddRemoteDevice(ctx, req), "add remote device failed: ");
  }
  return {};
}

}  // namespace

Status SetChannelBase(RecordDevice& device, const Context& ctx) {
  // Every template decodes before anything is sent.
  std::vector<SetChannelBaseConfigReq> channels;
  for (const auto& t : kChannelTemplates) {
    auto req = framework::json::Decode<SetChannelBaseConfigReq>(t.text);
    // Returning here leaves the device untouched, since the sending loop has not begun.
    if (!req) return Fail(fmt::format("json.unmarshal {} failed: {}", t.name, req.error().Text()));
    channels.push_back(std::move(*req));
  }
  for (auto& req : channels) {
    // The templates hold no token; it is read from the session again for each request.
    req.token = device.Token();
    STEP(device.SetChannelBaseConfig(ctx, req), "set channel base config failed: ");
  }
  return {};
}

// Prefixes add up where steps nest: a refused channel reads "set channel base failed: set channel
// base config failed: " and then the device's own message.
Status Init(RecordDevice& device, const Context& ctx, const std::string& /*address*/, const std::string& device_name,
            const NetworkConfig& network, const std::string& teacher_camera, const std::string& student_camera) {
  if (!device_name.empty()) STEP(device.SetSysHostName(ctx, device_name), "set system hostname failed: ");

  SetAudioConfigReq audio;
  audio.samplechannel = 1;
  audio.samplerate = 48000;
  audio.samplebit = 16;
  audio.bitrate = 128000;
  STEP(device.SetAudioConfig(ctx, audio), "set audio config failed: ");

  OperateSoundCmdReq sound;
  // volume_in is the one field OperateSoundCmd reads from this record.
  sound.volume_in = 80;
  STEP(device.OperateSoundCmd(ctx, sound), "operate sound cmd failed: ");

  if (!teacher_camera.empty()) {
    // Returned as it is, because AddCamera has already put its own prefix on the error.
    if (auto st = AddCamera(device, ctx, teacher_camera); !st) return st;
  }
  if (!student_camera.empty()) {
    if (auto st = AddCamera(device, ctx, student_camera); !st) return st;
  }

  STEP(SetChannelBase(device, ctx), "set channel base failed: ");

  SetRecordConfigReq record;
  record.split_file = 1;
  record.duration = 240;
  // 14 to 17 are the numbers used by the channel templates: both close-ups (14, 16) carry 0 here,
  // both panoramas (15, 17) carry 1.
  record.record_arr = {{0, 1}, {4, 1}, {14, 0}, {15, 1}, {16, 0}, {17, 1}};
  STEP(device.SetRecordConfig(ctx, record), "set record config failed: ");

  STEP(device.OperateAutotrackCmd(ctx, 1), "operate autotrack cmd failed: ");
  // Channel 0, mode 5.
  STEP(device.OperateDivisionCmd(ctx, 0, 5), "operate division cmd failed: ");

  OperateDirectChannelReq direct;
  direct.target = 0;
  direct.direct = {{0, 10}, {1, 14}, {2, 16}};
  STEP(device.OperateDirectChannel(ctx, direct), "operate direct channel failed: ");

  // With dhcp at 1 an address is required. For other values an empty ip passes: the key is left
  // out of the request and the session keeps its address.
  if (network.dhcp == 1 && network.ip.empty()) return Fail("network config ip is empty");

  SetNetworkConfigReq net;
  net.type = 0;
  net.ipv4 = network;
  // Must stay the last request: on success with a non-empty ip, whatever follows on this session
  // goes to the new address.
  STEP(device.SetNetworkConfig(ctx, net), "set network config failed: ");
  return {};
}

#undef STEP

}  // namespace tools::recorddevice
