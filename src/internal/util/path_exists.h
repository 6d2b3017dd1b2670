#pragma once
#include <filesystem>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace internal::util {

// The identity of PathExists's not-exist error (Error::Is).
inline constexpr std::string_view kErrNotExist = "not-exist";

// Whether the file system has the path (symbolic links followed).
// - status read: true;
// - the path does not exist (or a part of it is not a directory): the error,
//   so `PathExists(p).value_or(false)` reads the flag;
// - any other failure (permission refused, ...): true, as the path may well
//   be there.
framework::errors::Result<bool> PathExists(const std::filesystem::path& path);

}  // namespace internal::util
