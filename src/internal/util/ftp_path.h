#pragma once
// The process-wide pair of the local FTP directory and the path prefix under
// which the browser requests its files, with translations both ways.
#include <string>
#include <string_view>

namespace internal::util {

class FTPPath {
 public:
  FTPPath(std::string path, std::string request_path)
      : path_(std::move(path)), request_path_(std::move(request_path)) {}

  const std::string& Path() const { return path_; }                 // "ftp.path"
  const std::string& RequestPath() const { return request_path_; }  // "ftp.requestPath"

  // The stored path with the first occurrence of Path() replaced by
  // RequestPath(); unchanged when it does not occur.
  std::string GetRequestPath(std::string_view local_path) const;
  // The requested path with the first occurrence of RequestPath() replaced
  // by Path(); unchanged when it does not occur.
  std::string FromRequestPath(std::string_view request_path) const;

 private:
  std::string path_;
  std::string request_path_;
};

// The FTP root of the process: decided once, by the entry, before any
// service runs; the catalogue, the business layer, the watcher and the web
// API all read it here. A second call changes nothing and returns false.
bool SetFtpPath(FTPPath path);
// The pair SetFtpPath installed (both empty before); the same object for the
// life of the process.
const FTPPath& FtpPathParser();

// Replaces the first occurrence of `from` in `text` by `to`; an empty `from`
// puts `to` in front.
std::string ReplaceFirst(std::string_view text, std::string_view from, std::string_view to);

}  // namespace internal::util
