/*
 * Prepares a local file for the chunked upload and owns its descriptor. NewUploadFile opens the
 * file, digests it in one pass through ReadAt, and returns it still open so that parts can be read
 * later. Ownership of the descriptor moves with the object, with -1 meaning none, and the
 * destructor closes whatever is left.
 */
#include "tools/netdisk/upload_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "framework/tools/errno_text.h"
#include "framework/tools/md5.h"
#include "tools/netdisk/md5_stream.h"

namespace tools::netdisk {

namespace errors = framework::errors;

namespace {

errors::Error SysError(std::string_view op, const std::string& path, int err) {
  return errors::Errorf("{} {}: {}", op, path, framework::tools::ErrnoText(err));
}

}  // namespace

UploadFile::~UploadFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source's descriptor becomes -1, so its destructor can't close the file now held here.
UploadFile::UploadFile(UploadFile&& other) noexcept
    : NetPath(std::move(other.NetPath)),
      Size(other.Size),
      BlockList(std::move(other.BlockList)),
      MD5(std::move(other.MD5)),
      SliceMD5(std::move(other.SliceMD5)),
      fd_(std::exchange(other.fd_, -1)) {}

UploadFile& UploadFile::operator=(UploadFile&& other) noexcept {
  // Without this test, a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    NetPath = std::move(other.NetPath);
    Size = other.Size;
    BlockList = std::move(other.BlockList);
    MD5 = std::move(other.MD5);
    SliceMD5 = std::move(other.SliceMD5);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

errors::Result<std::size_t> UploadFile::ReadAt(std::span<char> buf, std::int64_t offset) const {
  if (fd_ < 0) return errors::Fail("read: invalid argument");
  std::size_t got = 0;
  while (got < buf.size()) {
    // pread takes an explicit offset and leaves the file position alone, so reads don't depend on
    // their order. It may return less than asked, hence the loop.
    ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Fail(errors::Errorf("read: {}", framework::tools::ErrnoText(errno)));
    if (n == 0) break;  // the end of the file
    got += static_cast<std::size_t>(n);
  }
  return got;
}

errors::Status UploadFile::Close() {
  if (fd_ < 0) return errors::Fail("close: invalid argument");
  // The descriptor is given up before closing, so even after a failure the destructor won't close
  // the same number again, which another open may have reused by then.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR)
    return errors::Fail(errors::Errorf("close: {}", framework::tools::ErrnoText(errno)));
  return {};
}

// Every early return destroys f, which closes the descriptor. An empty file skips the loop,
// leaving BlockList empty and both digests those of empty input.
errors::Result<UploadFile> NewUploadFile(const std::string& local_path, const std::string& net_path) {
  UploadFile f;
  f.NetPath = net_path;
  f.fd_ = ::open(local_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd_ < 0) return errors::Fail(SysError("open", local_path, errno));
  struct stat st {};
  if (::fstat(f.fd_, &st) != 0) return errors::Fail(SysError("stat", local_path, errno));
  if (!S_ISREG(st.st_mode)) return errors::Fail(errors::Errorf("open {}: not a regular file", local_path));
  f.Size = static_cast<std::int64_t>(st.st_size);

  // One pass gives the whole-file, block and slice digests alike. It reads
  // exactly the size taken above: a file that grows or shrinks meanwhile
  // would give digests of no one state of it.
  ::posix_fadvise(f.fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto changed = [&] {
    // Reuses st for a fresh size; -1 in the message means that even this query failed.
    std::int64_t now = ::fstat(f.fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    return errors::Fail(errors::Errorf("file {} changed size while being read: {} bytes at the start, {} now",
                                       local_path, f.Size, now));
  };
  Md5Stream whole, slice;
  auto buf = std::make_unique_for_overwrite<char[]>(kBlockSize);
  for (std::int64_t offset = 0; offset < f.Size;) {
    // The last block may be short: 10,000,000 bytes give two blocks of 4,194,304 and one of
    // 1,611,392.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kBlockSize, f.Size - offset));
    auto n = f.ReadAt({buf.get(), want}, offset);
    if (!n) return errors::Fail(n.error());
    // ReadAt falls short only at the end of the file, so the file has shrunk since its size was
    // taken.
    if (*n < want) return changed();
    std::string_view block(buf.get(), want);
    whole.Update(block);
    f.BlockList.push_back(framework::tools::Md5(block));
    // The first block is enough for the slice because kSliceSize is smaller than kBlockSize; a
    // shorter file is digested whole.
    if (offset == 0) slice.Update(block.substr(0, std::min(kSliceSize, block.size())));
    offset += static_cast<std::int64_t>(want);
  }
  // Growth doesn't show in the reads, which stop at the old size, so the size is compared once
  // more.
  if (::fstat(f.fd_, &st) != 0) return errors::Fail(SysError("stat", local_path, errno));
  if (st.st_size != f.Size) return changed();
  f.MD5 = whole.Finish();
  f.SliceMD5 = slice.Finish();
  return f;
}

}  // namespace tools::netdisk
