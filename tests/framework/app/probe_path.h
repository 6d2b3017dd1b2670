#pragma once
// Where the build put the probe program (framework_probe), for the tests
// that run it as a child process.
#include <string>

namespace apptest {
inline const std::string kProbe = FRAMEWORK_PROBE;
}  // namespace apptest
