#pragma once
// The JSON description files that recording devices write into each
// recording folder: the meta file (any "*.json") and the course file
// "info.json". Keys are the devices' own, matched without regard to case;
// unknown keys are ignored, missing or null keys leave fields empty, and a
// value of the wrong type fails the whole file.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "framework/utils/json/text_form.h"

namespace internal::protocol {

// One recorded file of a channel: one media row.
struct SubFile {
  std::int64_t SubIndex = 0;  // "subIndex"
  std::string Name;           // "name": the file's name inside the recording folder
  std::int64_t Size = 0;      // "size"
  std::int64_t Duration = 0;  // "duration", stored as given
  std::string AlarmSource;    // "alarmSource"
  std::string StartTime;      // "startTime"
  std::string EndTime;        // "endTime"
  std::string RecPath;        // "recPath"
  std::string Md5;            // "md5"
};

// One channel of a recording.
struct File {
  std::int64_t Channel = 0;          // "channel"
  std::string ChannelName;           // "channelName"
  std::string StreamType;            // "streamType"
  std::string RecordType;            // "recordType"
  std::string Tag1;                  // "tag1"
  std::string Tag2;                  // "tag2"
  std::int64_t CameraType = 0;       // "cameraType"
  std::string PreviewImageName;      // "previewImageName" (meta files only)
  std::vector<SubFile> SubFileList;  // "subFileList"
};

struct ExtendInfo {
  std::string FtpServerAddr;  // "ftpServerAddr"
  std::string FtpServerDir;   // "ftpServerDir"
};

// The meta file: the course's teacher and grade come from the folder name.
struct WatcherFileMetaFile {
  std::string MetaFile;        // "metaFile"
  std::string RecordID;        // "recordId"
  std::string LiveID;          // "liveId"
  std::string CreationTime;    // "creationTime": "2006-01-02 15:04:05:000"
  std::string EndTime;         // "endTime"
  std::string EventFile;       // "eventFile"
  std::string DirType;         // "dirType"
  std::string FileName;        // "fileName"
  std::vector<File> FileList;  // "fileList"
  ExtendInfo Extend;           // "extendInfo"
};

struct CourseInfo {
  std::string Course;     // "course": empty means no course
  std::string Teacher;    // "teacher"
  std::string TeacherSn;  // "teacherSn"
  std::string CourseSn;   // "courseSn": the recording registration
  std::string Start;      // "start"
  std::string End;        // "end"
  std::string ClassName;  // "className"
};

// The course file "info.json": carries the course's data itself.
struct InfoJsonFile {
  CourseInfo Info;             // "courseInfo"
  std::vector<File> FileList;  // "fileList"
};

void to_json(nlohmann::ordered_json& j, const SubFile& v);
void from_json(const nlohmann::ordered_json& j, SubFile& v);
void to_json(nlohmann::ordered_json& j, const File& v);
void from_json(const nlohmann::ordered_json& j, File& v);
void to_json(nlohmann::ordered_json& j, const ExtendInfo& v);
void from_json(const nlohmann::ordered_json& j, ExtendInfo& v);
void to_json(nlohmann::ordered_json& j, const WatcherFileMetaFile& v);
void from_json(const nlohmann::ordered_json& j, WatcherFileMetaFile& v);
void to_json(nlohmann::ordered_json& j, const CourseInfo& v);
void from_json(const nlohmann::ordered_json& j, CourseInfo& v);
void to_json(nlohmann::ordered_json& j, const InfoJsonFile& v);
void from_json(const nlohmann::ordered_json& j, InfoJsonFile& v);

// Decodes a file's text; the error carries the decoder's text.
framework::errors::Result<WatcherFileMetaFile> DecodeMetaFile(std::string_view text);
framework::errors::Result<InfoJsonFile> DecodeInfoFile(std::string_view text);
// The records' value texts for log lines (framework/utils/json/value_text.h).
void AppendValueText(std::string& out, const SubFile& v, framework::json::TextForm form);
void AppendValueText(std::string& out, const File& v, framework::json::TextForm form);
void AppendValueText(std::string& out, const ExtendInfo& v, framework::json::TextForm form);
void AppendValueText(std::string& out, const WatcherFileMetaFile& v, framework::json::TextForm form);

}  // namespace internal::protocol
