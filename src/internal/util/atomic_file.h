#pragma once
// The atomic writer lives in the framework tools; this name stays for the
// network and helper code that includes it here.
#include "framework/tools/atomic_file.h"

namespace internal::util {
using framework::tools::WriteFileAtomic;
}  // namespace internal::util
