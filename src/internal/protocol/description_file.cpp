/*
 * Maps the recording description files to records and back. Each record lists its keys once, and
 * that list serves both reading and writing; nested records go through their own lists, from the
 * meta or course file down to File and SubFile. The key strings are the contract with the devices:
 * a member may be renamed freely, a key may not.
 */
#include "internal/protocol/description_file.h"

#include "framework/utils/json/fields.h"
#include "framework/utils/json/value_text.h"

namespace internal::protocol {

FIELDS(SubFile) {
  f("subIndex", v.SubIndex);
  f("name", v.Name);
  f("size", v.Size);
  f("duration", v.Duration);
  f("alarmSource", v.AlarmSource);
  f("startTime", v.StartTime);
  f("endTime", v.EndTime);
  f("recPath", v.RecPath);
  f("md5", v.Md5);
}
JSON_BOTH(SubFile)
VALUE_TEXT(SubFile)

FIELDS(File) {
  f("channel", v.Channel);
  f("channelName", v.ChannelName);
  f("streamType", v.StreamType);
  f("recordType", v.RecordType);
  f("tag1", v.Tag1);
  f("tag2", v.Tag2);
  f("cameraType", v.CameraType);
  f("previewImageName", v.PreviewImageName);
  // Both file forms use this record for their "fileList", so a change here affects the meta file
  // and the course file alike.
  f("subFileList", v.SubFileList);
}
JSON_BOTH(File)
VALUE_TEXT(File)

FIELDS(ExtendInfo) {
  f("ftpServerAddr", v.FtpServerAddr);
  f("ftpServerDir", v.FtpServerDir);
}
JSON_BOTH(ExtendInfo)
VALUE_TEXT(ExtendInfo)

FIELDS(WatcherFileMetaFile) {
  f("metaFile", v.MetaFile);
  f("recordId", v.RecordID);
  f("liveId", v.LiveID);
  f("creationTime", v.CreationTime);
  f("endTime", v.EndTime);
  f("eventFile", v.EventFile);
  f("dirType", v.DirType);
  f("fileName", v.FileName);
  f("fileList", v.FileList);
  // The member is named Extend, but the key stays "extendInfo".
  f("extendInfo", v.Extend);
}
JSON_BOTH(WatcherFileMetaFile)
VALUE_TEXT(WatcherFileMetaFile)

FIELDS(CourseInfo) {
  f("course", v.Course);
  f("teacher", v.Teacher);
  f("teacherSn", v.TeacherSn);
  f("courseSn", v.CourseSn);
  f("start", v.Start);
  f("end", v.End);
  f("className", v.ClassName);
}
// The course records get the JSON codec only, with no value text for log lines.
JSON_BOTH(CourseInfo)

FIELDS(InfoJsonFile) {
  f("courseInfo", v.Info);
  f("fileList", v.FileList);
}
JSON_BOTH(InfoJsonFile)

framework::errors::Result<WatcherFileMetaFile> DecodeMetaFile(std::string_view text) {
  // Success does not prove that the text was a meta file. Missing keys are accepted, so a course
  // file decodes too, with its channels filled in and RecordID empty; callers must check the
  // fields they rely on.
  return framework::json::Decode<WatcherFileMetaFile>(text);
}

framework::errors::Result<InfoJsonFile> DecodeInfoFile(std::string_view text) {
  return framework::json::Decode<InfoJsonFile>(text);
}

}  // namespace internal::protocol
