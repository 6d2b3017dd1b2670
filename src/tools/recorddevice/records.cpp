/*
 * Maps each record to and from its JSON object through one list of key and member pairs, which
 * JSON_BOTH turns into the to_json and from_json declared in the header. Since a single list
 * serves both directions, a key changed here changes both what is written and what is read. The
 * JSON type keeps insertion order, so the order of the f calls sets the order of the written keys.
 * Nested records and arrays go through the conversions of their own types.
 */
#include "tools/recorddevice/records.h"

#include <concepts>
#include <type_traits>

#include "framework/utils/json/fields.h"

namespace tools::recorddevice {

using framework::json::OmitEmpty;
using framework::json::OmitUnset;

FIELDS(LoginReq) {
  f("userName", v.user_name);
  f("password", v.password);
  // The record starts this at 1, so a login that fills in just the name and password still sends
  // the flag.
  f("md5Flag", v.md5_flag);
}
JSON_BOTH(LoginReq)

FIELDS(AddRemoteDeviceReq) {
  f("protocol", v.protocol);
  f("nodeId", v.node_id);
  f("devId", v.dev_id);
  f("devMajorUrl", v.dev_major_url);
  f("token", v.token);
}
JSON_BOTH(AddRemoteDeviceReq)

FIELDS(ComChnResolution4k) {
  f("chn_0", v.chn_0);
  f("chn_1", v.chn_1);
  f("chn_2", v.chn_2);
}
JSON_BOTH(ComChnResolution4k)

FIELDS(SetChannelBaseConfigReq) {
  f("channel_idx", v.channel_idx);
  f("channel_type", v.channel_type);
  f("channel_name", v.channel_name);
  f("file_path", v.file_path);
  f("source_id", v.source_id);
  f("com_method", v.com_method);
  f("recycle", v.recycle);
  f("type", v.type);
  f("vga_mode", v.vga_mode);
  f("interlaced", v.interlaced);
  f("source_fps", v.source_fps);
  f("source_width", v.source_width);
  f("source_height", v.source_height);
  f("raw_fps", v.raw_fps);
  f("raw_width", v.raw_width);
  f("raw_height", v.raw_height);
  f("input_resolution_mode", v.input_resolution_mode);
  // The one key in this list that differs from its member's name, so it can't be derived from the
  // member.
  f("input_frameRatio_mode", v.input_frame_ratio_mode);
  f("has_ptz", v.has_ptz);
  f("enable_ptz", v.enable_ptz);
  f("auto_cutid", v.auto_cutid);
  f("local_phy_chn_num", v.local_phy_chn_num);
  f("input_type", v.input_type);
  f("monitor_chn", v.monitor_chn);
  f("source_fix", v.source_fix);
  f("is_ite6801", v.is_ite6801);
  f("is_ite7704", v.is_ite7704);
  f("video_input_src", v.video_input_src);
  f("input_src_name", v.input_src_name);
  f("splice_width", v.splice_width);
  f("splice_hight", v.splice_hight);
  f("auto_connect", v.auto_connect);
  f("m_protocol_type", v.m_protocol_type);
  f("camera_type", v.camera_type);
  f("camera_fiexd", v.camera_fiexd);
  f("enable_comchn_resolution_4k", v.enable_comchn_resolution_4k);
  f("channel", v.channel);
  f("token", v.token);
}
JSON_BOTH(SetChannelBaseConfigReq)

FIELDS(SetAudioConfigReq) {
  f("token", v.token);
  f("samplechannel", v.samplechannel);
  f("samplerate", v.samplerate);
  f("samplebit", v.samplebit);
  f("bitrate", v.bitrate);
}
JSON_BOTH(SetAudioConfigReq)

// Integers are left out when 0.
FIELDS(OperateSoundCmdReq) {
  f("token", v.token);
  // The token has no such option and is written even when empty. With volume_in 30 and the other
  // integers 0, only "token" and "volumeIn" appear; a volume of 0 can't be told from a missing one
  // in this form.
  f("volumeIn", v.volume_in, OmitEmpty{});
  f("volumeOut", v.volume_out, OmitEmpty{});
  f("enableAudioOut", v.enable_audio_out, OmitEmpty{});
  f("enableRtmpPgm", v.enable_rtmp_pgm, OmitEmpty{});
  f("enableRecordPgm", v.enable_record_pgm, OmitEmpty{});
  f("enableRtmpRes", v.enable_rtmp_res, OmitEmpty{});
  f("enableRecordRes", v.enable_record_res, OmitEmpty{});
}
JSON_BOTH(OperateSoundCmdReq)

FIELDS(RecordConfig) {
  f("channel", v.channel);
  f("enable", v.enable);
}
JSON_BOTH(RecordConfig)

FIELDS(SetRecordConfigReq) {
  f("token", v.token);
  f("splitFile", v.split_file);
  f("duration", v.duration);
  f("autoRecordStartingPgm", v.auto_record_starting_pgm);
  f("autoRecordStartingPgm2", v.auto_record_starting_pgm2);
  f("autoRecordStartingRes", v.auto_record_starting_res);
  // Becomes an array of objects in vector order: channel 1 on and channel 2 off give
  // [{"channel":1,"enable":1},{"channel":2,"enable":0}].
  f("recordArr", v.record_arr);
}
JSON_BOTH(SetRecordConfigReq)

FIELDS(DirectChannel) {
  f("pos", v.pos);
  f("channel", v.channel);
}
JSON_BOTH(DirectChannel)

FIELDS(OperateDirectChannelReq) {
  f("token", v.token);
  f("target", v.target);
  f("direct", v.direct);
}
JSON_BOTH(OperateDirectChannelReq)

FIELDS(SetNetworkConfigReq) {
  f("token", v.token);
  f("type", v.type);
  // No omit option here, unlike NetworkConfigResp: both keys are written in each request, even
  // when the caller fills in just one of them.
  f("ipv4", v.ipv4);
  f("ipv6", v.ipv6);
}
JSON_BOTH(SetNetworkConfigReq)

FIELDS(SysHostNameReq) {
  f("hostName", v.host_name);
  f("token", v.token);
}
JSON_BOTH(SysHostNameReq)

FIELDS(ChangePasswordReq) {
  f("token", v.token);
  // All lower case here, while LoginReq writes "userName"; the two keys must not be unified.
  f("username", v.username);
  f("oldpasswd", v.oldpasswd);
  f("newpasswd", v.newpasswd);
}
JSON_BOTH(ChangePasswordReq)

FIELDS(UpdateSystemReq) {
  f("token", v.token);
  f("fileName", v.file_name);
}
JSON_BOTH(UpdateSystemReq)

FIELDS(DeviceCourse) {
  f("classRoom", v.class_room);
  f("grade", v.grade);
  f("lectureTopic", v.lecture_topic);
  f("school", v.school);
  f("subject", v.subject);
  f("speaker", v.speaker);
  f("title", v.title);
  f("number", v.number);
}
JSON_BOTH(DeviceCourse)

FIELDS(UploadConfig) {
  f("serverIp", v.server_ip);
  f("serverPort", v.server_port);
  f("serverName", v.server_name);
  f("serverPasswd", v.server_passwd);
  f("serverDir", v.server_dir);
  f("maxTaskCnt", v.max_task_cnt);
  f("curTaskcnt", v.cur_taskcnt);
  f("enableResUpload", v.enable_res_upload);
  f("recordStopUpload", v.record_stop_upload);
  f("enableUploadDel", v.enable_upload_del);
  f("historyTask", v.history_task);
  f("enableTimeUpload", v.enable_time_upload);
  f("uploadStartTimeHH", v.upload_start_time_hh);
  f("uploadStartTimeMM", v.upload_start_time_mm);
  f("uploadEndTimeHH", v.upload_end_time_hh);
  f("uploadEndTimeMM", v.upload_end_time_mm);
}
JSON_BOTH(UploadConfig)

FIELDS(LoginResp) {
  f("token", v.token);
  // A text under "deviceID" here; the system information records use "deviceId" and hold an
  // integer.
  f("deviceID", v.device_id);
}
JSON_BOTH(LoginResp)

FIELDS(ChannelStatus) {
  f("channel", v.channel);
  f("name", v.name);
  f("type", v.type);
  f("status", v.status);
  f("cameraType", v.camera_type);
  f("ip", v.ip);
}
JSON_BOTH(ChannelStatus)

FIELDS(DirectPgm) {
  f("direct", v.direct);
  f("ts", v.ts);
  f("rtmp", v.rtmp);
}
JSON_BOTH(DirectPgm)

FIELDS(DirectPipSub) {
  f("count", v.count);
  f("pos_1", v.pos_1);
  f("pos_2", v.pos_2);
  f("pos_3", v.pos_3);
  f("pos_4", v.pos_4);
  f("pos_5", v.pos_5);
  f("pos_6", v.pos_6);
}
JSON_BOTH(DirectPipSub)

FIELDS(DirectPip) {
  f("mode", v.mode);
  f("sub", v.sub);
}
JSON_BOTH(DirectPip)

FIELDS(DirectConfig) {
  f("opMode", v.op_mode);
  f("bAutoCut", v.b_auto_cut);
  f("record", v.record);
  f("recTime", v.rec_time);
  f("PGM", v.pgm);
  f("PIP", v.pip);
}
JSON_BOTH(DirectConfig)

int DirectConfig::CurrentPosition(std::int32_t value) const {
  // Gathering the six members in an array lets the scan run in slot order. With pos_1 = 3, pos_2 =
  // 5 and pos_3 = 5, the value 5 gives 1, the first match. The count member isn't consulted, so
  // slots left at their default of 0 match a search for 0.
  const std::int32_t slots[] = {pip.sub.pos_1, pip.sub.pos_2, pip.sub.pos_3,
                                pip.sub.pos_4, pip.sub.pos_5, pip.sub.pos_6};
  for (int i = 0; i < 6; ++i)
    if (slots[i] == value) return i;
  // Index 0 is a valid answer, so callers must compare with -1 rather than test for zero.
  return -1;
}

FIELDS(GetRecordStatusResp) {
  f("recordStatus", v.record_status);
  f("recordTime", v.record_time);
}
JSON_BOTH(GetRecordStatusResp)

// "ipv4" and "ipv6" are left out when none.
FIELDS(NetworkConfigResp) {
  f("ipv4", v.ipv4, OmitUnset{});
  f("ipv6", v.ipv6, OmitUnset{});
}
JSON_BOTH(NetworkConfigResp)

// Both records carry the same keys.
template <typename R, typename F>
  requires std::same_as<std::remove_const_t<R>, SystemInfoResp> || std::same_as<std::remove_const_t<R>, SystemInfo>
void Fields(R& v, F&& f) {
  // The two records differ only in integer width (language has 16 bits in one and 64 in the
  // other), and f receives each member with its own type, so one list fits both. The constraint
  // strips const so that a record being written and one being read both match, and it keeps other
  // types out of this overload.
  f("hwId", v.hw_id);
  f("oemSoftVersion", v.oem_soft_version);
  f("softVersion", v.soft_version);
  f("romVersion", v.rom_version);
  f("releaseDate", v.release_date);
  f("deviceId", v.device_id);
  f("language", v.language);
  f("kernelVerion", v.kernel_verion);
  f("devName", v.dev_name);
  f("ntpEnable", v.ntp_enable);
  f("dateFormat", v.date_format);
  f("date", v.date);
  f("time", v.time);
  f("ntpAddr", v.ntp_addr);
}
JSON_BOTH(SystemInfoResp)
JSON_BOTH(SystemInfo)

FIELDS(UploadFileResp) { f("fileName", v.file_name); }
// The name read here is the one UpdateSystemReq later sends back under the same key.
JSON_BOTH(UploadFileResp)

}  // namespace tools::recorddevice
