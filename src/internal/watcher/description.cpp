/*
 * Reads a recording folder's name into course fields by the position of its "_" separated parts,
 * and checks that a name from a description file is a single path component.
 */
#include "internal/watcher/description.h"

#include <vector>

#include "framework/utils/log/log.h"

namespace internal::watcher {

namespace log = framework::log::plain;

FolderFields parseFileDir(std::string_view folder_name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = folder_name.find('_', start);
    parts.emplace_back(folder_name.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  FolderFields f;
  // Empty parts count, so "a__c" has three and sets device_id to "a". With four parts device_id
  // stays empty; parts after the fifth are ignored.
  switch (parts.size()) {
    case 0:
    case 1:
    case 2:
      log::Warnf("invalid file name:{}", folder_name);
      break;
    case 3:
      f.device_id = parts[0];
      break;
    default:
      f.grade = parts[0];
      f.name = parts[1];
      f.teacher_name = parts[2];
      f.teacher_sn = parts[3];
      if (parts.size() >= 5) f.device_id = parts[4];
  }
  return f;
}

bool IsPlainFileName(std::string_view name) {
  // A NUL would cut the path short in system calls.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace internal::watcher
