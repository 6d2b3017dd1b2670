// The uploaded firmware file, kept under the upload folder's dated folder.
#include "framework/tools/datetime.h"
#include "internal/helper/form_file.h"
#include "internal/helper/helper.h"

namespace internal::helper {

using framework::errors::Error;
using framework::errors::Fail;

Result<std::string> DeviceHelper::uploadFileGetPath(const tools::request::Context&,
                                                    const framework::server::kit::FormFile& file) {
  const std::string day = framework::tools::GetDatetimeStr(Now()).substr(0, 10);
  // A file of its own per upload: the devices of this request read only it,
  // whatever another upload of the same name writes meanwhile.
  auto stored = CopyFormFile(file, upload_path_ + "/" + day, NameTaken::kNewName);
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

}  // namespace internal::helper
