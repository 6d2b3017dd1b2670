#pragma once
// The scheduler runs on the framework's clock; its names are part of the
// scheduler's interface.
#include "framework/tools/clock.h"

namespace tools::scheduler {

using framework::tools::Clock;
using framework::tools::DefaultClock;
using framework::tools::ManualClock;
using framework::tools::StopFlag;
using framework::tools::SystemClock;
using framework::tools::TimePoint;

}  // namespace tools::scheduler
