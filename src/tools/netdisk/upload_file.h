#pragma once
// A local file prepared for the drive's chunked upload: its digests, and the
// open file that the parts are read from.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace tools::netdisk {

inline constexpr std::size_t kBlockSize = 4'194'304;  // one part
inline constexpr std::size_t kSliceSize = 262'144;    // the slice digest's span

class UploadFile {
 public:
  UploadFile() = default;
  ~UploadFile();
  UploadFile(UploadFile&& other) noexcept;
  UploadFile& operator=(UploadFile&& other) noexcept;
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  std::string NetPath;                 // the file's path on the drive
  std::int64_t Size = 0;               // bytes
  std::vector<std::string> BlockList;  // MD5 of each 4 MiB block; empty for an empty file
  std::string MD5;                     // of the whole file
  std::string SliceMD5;                // of the first 256 KiB

  bool IsOpen() const { return fd_ >= 0; }
  // Reads up to buf.size() bytes at offset; fewer only at the end of the file.
  framework::errors::Result<std::size_t> ReadAt(std::span<char> buf, std::int64_t offset) const;
  // Closes the file; "invalid argument" when there is none.
  framework::errors::Status Close();

 private:
  friend framework::errors::Result<UploadFile> NewUploadFile(const std::string& local_path,
                                                             const std::string& net_path);
  int fd_ = -1;
};

// Opens the file and computes its digests (lower-case hexadecimal MD5s).
framework::errors::Result<UploadFile> NewUploadFile(const std::string& local_path, const std::string& net_path);

}  // namespace tools::netdisk
