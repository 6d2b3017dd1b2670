#pragma once
// The pure parts of turning a recording folder into a course: the folder
// name's fields and the description files' time texts.
#include <chrono>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace internal::watcher {

using TimePoint = std::chrono::system_clock::time_point;

// The zone the meta files' times are written in.
inline constexpr std::string_view kMetaTimeZone = "Asia/Shanghai";

// What a recording folder's name ("grade_name_teacher_teacherSn_deviceId")
// carries; fields the name does not have stay empty.
struct FolderFields {
  std::string grade;
  std::string name;
  std::string teacher_name;
  std::string teacher_sn;
  std::string record_sn;  // never carried by the name: always empty
  std::string device_id;
};

// Split at every "_": 0-2 parts give nothing (with the warning "invalid file
// name:"), 3 parts only the device id (the first part), 4 parts no device
// id, 5 or more all five (further parts ignored).
FolderFields parseFileDir(std::string_view folder_name);

// A meta file time "2006-01-02 15:04:05:000": the last colon is read as the
// decimal point, exactly three millisecond digits, in kMetaTimeZone.
framework::errors::Result<TimePoint> parseFileTime(std::string_view text);

// A course file time "2006-01-02 15:04:05" in the server's local zone.
framework::errors::Result<TimePoint> parseInfoFileTime(std::string_view text);

// A name that stays inside the recording folder when joined to it: not
// empty, no "/" or NUL, not "." or "..".
bool IsPlainFileName(std::string_view name);

}  // namespace internal::watcher
