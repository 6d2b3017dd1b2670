#pragma once
// Storing an uploaded form file (a logo, a firmware image) in a folder under
// the name the client gave it.
#include <expected>
#include <filesystem>

#include "framework/server/kit/context.h"
#include "framework/utils/errors/errors.h"

namespace internal::helper {

// The step that failed, so each caller words its own message around the
// cause.
enum class CopyStep {
  kName,        // the client's name names no file: "", "." or ".." once its folder part is gone
  kOpenSource,  // the form's temporary file
  kFolder,      // creating the target folder
  kCreate,      // creating or truncating the target
  kRead,        // reading the form's temporary file
  kWrite,       // writing, flushing or closing the target
};

struct CopyFailure {
  CopyStep step;
  framework::errors::Error cause;
};

// What happens when the target name is taken already.
enum class NameTaken {
  kReplace,  // the file is truncated and written again
  kNewName,  // a file of its own: "<stem>-<n><extension>", the first n free
};

// Copies the form's temporary file in chunks (never whole into memory, never
// renamed: it is private to the process) to `dir`/<the client's name without
// any folder part>. Missing folders are made with 0777 and the file is
// created with 0666, both before the umask, so what is stored can be served
// to everyone. Answers the target's path.
std::expected<std::filesystem::path, CopyFailure> CopyFormFile(const framework::server::kit::FormFile& file,
                                                               const std::filesystem::path& dir,
                                                               NameTaken taken = NameTaken::kReplace);

}  // namespace internal::helper
