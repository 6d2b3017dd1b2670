#pragma once
// The process's open-file limit: every connection the web API holds is a
// descriptor, and so is every file it sends, every store connection and
// every folder the watcher reads. Distributions start services at 1024.
#include <cstddef>
#include <cstdint>

#include "framework/utils/errors/errors.h"

namespace framework::app {

struct OpenFileLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

// Raises the soft limit to the hard one (no privilege needed) and answers
// the limits in force afterwards; an error when they cannot be read. A
// failure to raise leaves the soft limit as it was, which is answered.
errors::Result<OpenFileLimit> RaiseOpenFileLimit();

// Descriptors kept for everything but the connections: store pools, the
// broker, the watcher's folders, devices, logs.
inline constexpr std::uint64_t kReservedFiles = 512;

// The most connections that fit `soft` descriptors: each may hold a second
// one (a file it sends), beside kReservedFiles; at least 1 and at most
// `wanted`.
std::size_t ConnectionsThatFit(std::uint64_t soft, std::size_t wanted);

}  // namespace framework::app
