// The uploaded firmware file: kept under the upload folder's firmware
// folder, one folder per day, only while an update sends it to devices.
#include "internal/helper/firmware_file.h"

#include <filesystem>
#include <system_error>

#include "framework/tools/datetime.h"
#include "framework/utils/log/log.h"
#include "internal/helper/form_file.h"
#include "internal/helper/helper.h"

namespace internal::helper {

namespace fs = std::filesystem;
namespace log = framework::log;
using framework::errors::Error;
using framework::errors::Fail;

namespace {
// Firmware files of a stopped update older than this go at the next start.
constexpr auto kStaleFirmwareAge = std::chrono::hours(24);

// Apart from the logos of the day's folders, which stay.
fs::path FirmwareRoot(const std::string& upload_path) { return fs::path(upload_path) / "firmware"; }
}  // namespace

void RemoveFirmwareFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  // The day's folder stays: another upload may be writing into it. The
  // sweep at start takes it once empty.
  if (ec) log::Warnf("remove firmware file {}: {}", path, ec.message());
}

Result<std::string> DeviceHelper::uploadFileGetPath(const tools::request::Context&,
                                                    const framework::server::kit::FormFile& file) {
  const std::string day = framework::tools::GetDatetimeStr(Now()).substr(0, 10);
  // A file of its own per upload: the devices of this request read only it,
  // whatever another upload of the same name writes meanwhile.
  auto stored = CopyFormFile(file, FirmwareRoot(upload_path_) / day, NameTaken::kNewName);
  if (stored) return stored->string();
  switch (stored.error().step) {
    case CopyStep::kOpenSource:
    case CopyStep::kRead:
      return Fail(Error::WithPrefix("读取文件失败：", stored.error().cause));
    case CopyStep::kFolder:
      return Fail(Error::WithPrefix("创建文件夹失败：", stored.error().cause));
    case CopyStep::kName:
    case CopyStep::kCreate:
      return Fail(Error::WithPrefix("创建文件失败：", stored.error().cause));
    case CopyStep::kWrite:
      break;
  }
  return Fail(Error::WithPrefix("写入文件失败：", stored.error().cause));
}

void DeviceHelper::RemoveStaleFirmware() const {
  if (upload_path_.empty()) return;
  const fs::path root = FirmwareRoot(upload_path_);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  const auto oldest = Now() - kStaleFirmwareAge;
  std::size_t removed = 0;
  for (const auto& day : fs::directory_iterator(root, ec)) {
    // Folders only, never through a link.
    std::error_code day_ec;
    if (day.is_symlink(day_ec) || !day.is_directory(day_ec)) continue;
    for (const auto& f : fs::directory_iterator(day.path(), day_ec)) {
      std::error_code file_ec;
      if (f.is_symlink(file_ec) || !f.is_regular_file(file_ec)) continue;
      const auto written = fs::last_write_time(f.path(), file_ec);
      if (file_ec) continue;
      if (std::chrono::file_clock::to_sys(written) >= oldest) continue;
      if (fs::remove(f.path(), file_ec)) ++removed;
    }
    // An empty day's folder goes too; one with files left is refused.
    fs::remove(day.path(), day_ec);
  }
  if (ec) log::Warnf("read firmware folder {}: {}", root.string(), ec.message());
  if (removed > 0) log::Infof("removed {} firmware files older than a day", removed);
}

}  // namespace internal::helper
