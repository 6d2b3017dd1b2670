#pragma once
// Replacing a file so that a crash at any moment leaves either the old or
// the new contents, never a mix: the data goes to a temporary file beside
// the target, is flushed to disk, renamed over it, and the directory is
// flushed so the rename itself survives.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace framework::tools {

// What becomes of an existing target.
enum class Existing {
  // A symbolic link is followed first, so the link stays a link; an
  // existing file keeps its mode and owner.
  kUpdate,
  // The path itself gets a new file of `mode` owned by this process, link
  // or not (private files such as database dumps).
  kReplace,
};

// The streaming form, for contents written by another party (a dump
// program writing into Fd()). A new file gets `mode`; an existing one is
// treated as `existing` says. Until Commit succeeds the target is
// untouched; a writer dropped without Commit removes its temporary file.
class AtomicFileWriter {
 public:
  static framework::errors::Result<AtomicFileWriter> Create(const std::filesystem::path& path, mode_t mode = 0644,
                                                            Existing existing = Existing::kUpdate);
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  // The temporary file's descriptor, open for writing.
  int Fd() const { return fd_; }
  const std::filesystem::path& TempPath() const { return tmp_; }
  framework::errors::Status Write(std::string_view data);
  // Flushes, closes and renames over the target; on failure the temporary
  // file is gone and the target untouched.
  framework::errors::Status Commit();

 private:
  AtomicFileWriter(int fd, std::filesystem::path tmp, std::filesystem::path target)
      : fd_(fd), tmp_(std::move(tmp)), target_(std::move(target)) {}
  void Discard();

  int fd_ = -1;
  std::filesystem::path tmp_, target_;
  bool done_ = false;
};

// The whole contents at once; the rules of AtomicFileWriter.
framework::errors::Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

}  // namespace framework::tools
