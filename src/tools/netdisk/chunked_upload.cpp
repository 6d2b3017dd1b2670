// The chunked upload of one local file.
#include <algorithm>
#include <memory>

#include "tools/netdisk/client.h"

namespace tools::netdisk {

namespace errors = framework::errors;

Result<CreateResponse> NetdiskClient::UploadFile(const request::Context& ctx, std::string_view access_token,
                                                 const std::string& local_path, const std::string& net_path) const {
  auto file = NewUploadFile(local_path, net_path);
  if (!file) return std::unexpected(file.error());
  // From here the file is closed however the upload ends (its destructor).

  const auto size = static_cast<std::uint64_t>(file->Size);
  const std::size_t blocks = static_cast<std::size_t>((size + kBlockSize - 1) / kBlockSize);
  if (file->BlockList.size() != blocks)
    return errors::Fail(fmt::format("file {} changed while being read", local_path));

  auto pre = PreCreate(ctx, access_token, *file);
  if (!pre) return std::unexpected(pre.error());
  // Without a part number for every block the upload cannot be completed:
  // stop before sending anything.
  if (pre->BlockList.size() < blocks)
    return errors::Fail(fmt::format("precreate answered {} part numbers for {} blocks", pre->BlockList.size(), blocks));

  auto buf = std::make_unique_for_overwrite<char[]>(blocks > 0 ? kBlockSize : 1);
  for (std::size_t i = 0; i < blocks; ++i) {
    // The part holds exactly the bytes its digest was taken of.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size - i * kBlockSize));
    auto n = file->ReadAt({buf.get(), want}, static_cast<std::int64_t>(i * kBlockSize));
    if (!n) return std::unexpected(n.error());
    if (*n < want) return errors::Fail(fmt::format("file {} changed size while being uploaded", local_path));
    auto up = Upload(ctx, access_token, pre->UploadId, net_path, pre->BlockList[i], {buf.get(), want});
    if (!up) return std::unexpected(up.error());
    if (up->Md5 != file->BlockList[i]) return errors::Fail("MD5 校验失败");
  }
  return Create(ctx, access_token, pre->UploadId, *file);
}

}  // namespace tools::netdisk
