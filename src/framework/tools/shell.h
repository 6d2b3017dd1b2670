#pragma once
// Runs a fixed command line through /bin/sh. Never pass text that came from
// outside the program: the shell would interpret it.
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace framework::tools {

// Runs "/bin/sh -c <command>" and waits; output is discarded. A failure to
// start or a non-zero exit ("exit status N") is an error.
errors::Status ShellRun(std::string_view command);

}  // namespace framework::tools
