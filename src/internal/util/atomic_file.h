#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace internal::util {

// Replaces the file's contents so that a crash at any moment leaves either
// the old or the new contents, never a mix: the data goes to a temporary
// file beside the target, is flushed to disk and then renamed over it.
// A symbolic link is followed first, so the link stays a link. An existing
// file keeps its mode and owner; a new one gets `mode`. On failure the
// target is untouched and no temporary file is left behind.
framework::errors::Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                                          mode_t mode = 0644);

}  // namespace internal::util
