#pragma once
// An exclusive advisory lock on a file (the pid file), held by an open
// descriptor: it ends with the process or with Unlock.
#include <memory>
#include <string>

#include "framework/utils/errors/errors.h"

namespace framework::tools {

class FileLock {
 public:
  explicit FileLock(std::string path) : path_(std::move(path)) {}
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens (creating with mode 0644), locks without waiting and empties the
  // file. On failure nothing stays open and the content is untouched.
  errors::Status Lock();
  // Releases and closes; success when nothing is open.
  errors::Status Unlock();
  // The open descriptor, or -1.
  int Fp() const { return fd_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

std::unique_ptr<FileLock> NewFileLock(std::string path);

}  // namespace framework::tools
