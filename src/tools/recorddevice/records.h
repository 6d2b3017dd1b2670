#pragma once
// The records that travel between the system and a recording device, with
// the JSON keys spelled as the devices spell them (misspellings included:
// they are the wire format). Integers are 64-bit unless noted.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/recorddevice/network_config.h"

namespace tools::recorddevice {

using Json = nlohmann::ordered_json;

// The recorder action of Control: "start", "stop", "pause" or "reboot".
using ControlAction = std::string;

// ---- sent to the device ----

struct LoginReq {
  std::string user_name;      // "userName"
  std::string password;       // "password"
  std::int64_t md5_flag = 1;  // "md5Flag": always 1
};

struct AddRemoteDeviceReq {
  std::int64_t protocol = 0;  // "protocol"
  std::int64_t node_id = 0;   // "nodeId"
  std::int64_t dev_id = 0;    // "devId"
  std::string dev_major_url;  // "devMajorUrl": the camera's main stream
  std::string token;          // "token"
};

struct ComChnResolution4k {
  std::int64_t chn_0 = 0, chn_1 = 0, chn_2 = 0;  // "chn_0", "chn_1", "chn_2"
};

// One video channel's base settings; keys in the device's order.
struct SetChannelBaseConfigReq {
  std::int64_t channel_idx = 0;
  std::int64_t channel_type = 0;
  std::string channel_name;
  std::string file_path;
  std::int64_t source_id = 0;
  std::int64_t com_method = 0;
  std::int64_t recycle = 0;
  std::int64_t type = 0;
  std::int64_t vga_mode = 0;
  std::int64_t interlaced = 0;
  std::int64_t source_fps = 0;
  std::int64_t source_width = 0;
  std::int64_t source_height = 0;
  std::int64_t raw_fps = 0;
  std::int64_t raw_width = 0;
  std::int64_t raw_height = 0;
  std::int64_t input_resolution_mode = 0;
  std::int64_t input_frame_ratio_mode = 0;  // "input_frameRatio_mode"
  std::int64_t has_ptz = 0;
  std::int64_t enable_ptz = 0;
  std::int64_t auto_cutid = 0;
  std::int64_t local_phy_chn_num = 0;
  std::int64_t input_type = 0;
  std::int64_t monitor_chn = 0;
  std::int64_t source_fix = 0;
  std::int64_t is_ite6801 = 0;
  std::int64_t is_ite7704 = 0;
  std::vector<std::int64_t> video_input_src;
  std::string input_src_name;
  std::int64_t splice_width = 0;
  std::int64_t splice_hight = 0;  // "splice_hight"
  std::int64_t auto_connect = 0;
  std::int64_t m_protocol_type = 0;
  std::int64_t camera_type = 0;
  std::int64_t camera_fiexd = 0;  // "camera_fiexd"
  ComChnResolution4k enable_comchn_resolution_4k;
  std::int64_t channel = 0;
  std::string token;
};

struct SetAudioConfigReq {
  std::string token;
  std::int64_t samplechannel = 0;  // number of channels
  std::int64_t samplerate = 0;     // samples per second
  std::int64_t samplebit = 0;      // bits per sample
  std::int64_t bitrate = 0;        // bits per second
};

// Volume and audio routing; only "volumeIn" travels (as a query value).
struct OperateSoundCmdReq {
  std::string token;
  std::int64_t volume_in = 0;          // "volumeIn"
  std::int64_t volume_out = 0;         // "volumeOut"
  std::int64_t enable_audio_out = 0;   // "enableAudioOut"
  std::int64_t enable_rtmp_pgm = 0;    // "enableRtmpPgm"
  std::int64_t enable_record_pgm = 0;  // "enableRecordPgm"
  std::int64_t enable_rtmp_res = 0;    // "enableRtmpRes"
  std::int64_t enable_record_res = 0;  // "enableRecordRes"
};

struct RecordConfig {
  std::int64_t channel = 0;
  std::int64_t enable = 0;  // 1 records the channel
};

struct SetRecordConfigReq {
  std::string token;
  std::int64_t split_file = 0;                 // "splitFile"
  std::int64_t duration = 0;                   // "duration"
  std::int64_t auto_record_starting_pgm = 0;   // "autoRecordStartingPgm"
  std::int64_t auto_record_starting_pgm2 = 0;  // "autoRecordStartingPgm2"
  std::int64_t auto_record_starting_res = 0;   // "autoRecordStartingRes"
  std::vector<RecordConfig> record_arr;        // "recordArr"
};

struct DirectChannel {
  std::int32_t pos = 0;      // the position
  std::int32_t channel = 0;  // the channel shown there
};

struct OperateDirectChannelReq {
  std::string token;
  std::int64_t target = 0;
  std::vector<DirectChannel> direct;
};

struct SetNetworkConfigReq {
  std::string token;
  std::int64_t type = 0;
  NetworkConfig ipv4;  // an unset one travels as {"dhcp":0}
  NetworkConfig ipv6;
};

struct SysHostNameReq {
  std::string host_name;  // "hostName"
  std::string token;
};

struct ChangePasswordReq {
  std::string token;
  std::string username;
  std::string oldpasswd;
  std::string newpasswd;
};

struct UpdateSystemReq {
  std::string token;
  std::string file_name;  // "fileName": the name the device stored the firmware under
};

// The course description the device holds (all texts).
struct DeviceCourse {
  std::string class_room;  // "classRoom"
  std::string grade;
  std::string lecture_topic;  // "lectureTopic"
  std::string school;
  std::string subject;
  std::string speaker;
  std::string title;
  std::string number;
};

// The device's FTP upload settings.
struct UploadConfig {
  std::string server_ip;                  // "serverIp"
  std::int64_t server_port = 0;           // "serverPort"
  std::string server_name;                // "serverName": FTP user
  std::string server_passwd;              // "serverPasswd"
  std::string server_dir;                 // "serverDir"
  std::int64_t max_task_cnt = 0;          // "maxTaskCnt"
  std::int64_t cur_taskcnt = 0;           // "curTaskcnt"
  std::int64_t enable_res_upload = 0;     // "enableResUpload"
  std::int64_t record_stop_upload = 0;    // "recordStopUpload"
  std::int64_t enable_upload_del = 0;     // "enableUploadDel"
  std::int64_t history_task = 0;          // "historyTask"
  std::int64_t enable_time_upload = 0;    // "enableTimeUpload"
  std::int64_t upload_start_time_hh = 0;  // "uploadStartTimeHH"
  std::int64_t upload_start_time_mm = 0;  // "uploadStartTimeMM"
  std::int64_t upload_end_time_hh = 0;    // "uploadEndTimeHH"
  std::int64_t upload_end_time_mm = 0;    // "uploadEndTimeMM"
};

// ---- received from the device (the "data" of the envelope) ----

struct LoginResp {
  std::string token;
  std::string device_id;  // "deviceID"
};

struct ChannelStatus {
  std::int32_t channel = 0;
  std::string name;
  std::int64_t type = 0;
  std::int64_t status = 0;
  std::int64_t camera_type = 0;  // "cameraType"
  std::string ip;
};

struct DirectPgm {
  std::int64_t direct = 0, ts = 0, rtmp = 0;
};
struct DirectPipSub {
  std::int64_t count = 0;
  std::int32_t pos_1 = 0, pos_2 = 0, pos_3 = 0, pos_4 = 0, pos_5 = 0, pos_6 = 0;
};
struct DirectPip {
  std::int32_t mode = 0;
  DirectPipSub sub;
};

// The director state.
struct DirectConfig {
  std::int32_t op_mode = 0;     // "opMode"
  std::int64_t b_auto_cut = 0;  // "bAutoCut"
  std::int64_t record = 0;
  std::int64_t rec_time = 0;  // "recTime"
  DirectPgm pgm;              // "PGM"
  DirectPip pip;              // "PIP"

  // Index (0 to 5) of the first of pos_1..pos_6 holding the value, else -1.
  int CurrentPosition(std::int32_t value) const;
};

struct GetRecordStatusResp {
  std::int64_t record_status = 0;  // "recordStatus"
  std::int64_t record_time = 0;    // "recordTime"
};

struct NetworkConfigResp {
  std::optional<NetworkConfig> ipv4;
  std::optional<NetworkConfig> ipv6;
};

// The reply of the version query.
struct SystemInfoResp {
  std::string hw_id;             // "hwId"
  std::string oem_soft_version;  // "oemSoftVersion"
  std::string soft_version;      // "softVersion"
  std::string rom_version;       // "romVersion"
  std::string release_date;      // "releaseDate"
  std::int64_t device_id = 0;    // "deviceId"
  std::int16_t language = 0;
  std::string kernel_verion;     // "kernelVerion"
  std::string dev_name;          // "devName"
  std::int8_t ntp_enable = 0;    // "ntpEnable"
  std::int64_t date_format = 0;  // "dateFormat"
  std::string date;
  std::string time;
  std::string ntp_addr;  // "ntpAddr"
};

// The reply of the system-settings query: the same keys, wider integers.
struct SystemInfo {
  std::string hw_id;
  std::string oem_soft_version;
  std::string soft_version;
  std::string rom_version;
  std::string release_date;
  std::int64_t device_id = 0;
  std::int64_t language = 0;
  std::string kernel_verion;
  std::string dev_name;
  std::int64_t ntp_enable = 0;
  std::int64_t date_format = 0;
  std::string date;
  std::string time;
  std::string ntp_addr;
};

struct UploadFileResp {
  std::string file_name;  // "fileName"
};

// NOLINTBEGIN(bugprone-macro-parentheses): T names a type
#define STELVO_DEVICE_RECORD_JSON(T) \
  void to_json(Json& j, const T& v); \
  void from_json(const Json& j, T& v);
// NOLINTEND(bugprone-macro-parentheses)
STELVO_DEVICE_RECORD_JSON(LoginReq)
STELVO_DEVICE_RECORD_JSON(AddRemoteDeviceReq)
STELVO_DEVICE_RECORD_JSON(ComChnResolution4k)
STELVO_DEVICE_RECORD_JSON(SetChannelBaseConfigReq)
STELVO_DEVICE_RECORD_JSON(SetAudioConfigReq)
STELVO_DEVICE_RECORD_JSON(OperateSoundCmdReq)
STELVO_DEVICE_RECORD_JSON(RecordConfig)
STELVO_DEVICE_RECORD_JSON(SetRecordConfigReq)
STELVO_DEVICE_RECORD_JSON(DirectChannel)
STELVO_DEVICE_RECORD_JSON(OperateDirectChannelReq)
STELVO_DEVICE_RECORD_JSON(SetNetworkConfigReq)
STELVO_DEVICE_RECORD_JSON(SysHostNameReq)
STELVO_DEVICE_RECORD_JSON(ChangePasswordReq)
STELVO_DEVICE_RECORD_JSON(UpdateSystemReq)
STELVO_DEVICE_RECORD_JSON(DeviceCourse)
STELVO_DEVICE_RECORD_JSON(UploadConfig)
STELVO_DEVICE_RECORD_JSON(LoginResp)
STELVO_DEVICE_RECORD_JSON(ChannelStatus)
STELVO_DEVICE_RECORD_JSON(DirectPgm)
STELVO_DEVICE_RECORD_JSON(DirectPipSub)
STELVO_DEVICE_RECORD_JSON(DirectPip)
STELVO_DEVICE_RECORD_JSON(DirectConfig)
STELVO_DEVICE_RECORD_JSON(GetRecordStatusResp)
STELVO_DEVICE_RECORD_JSON(NetworkConfigResp)
STELVO_DEVICE_RECORD_JSON(SystemInfoResp)
STELVO_DEVICE_RECORD_JSON(SystemInfo)
STELVO_DEVICE_RECORD_JSON(UploadFileResp)
#undef STELVO_DEVICE_RECORD_JSON

}  // namespace tools::recorddevice
