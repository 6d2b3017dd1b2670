#pragma once
// A named time zone for a test's expected times. A name the zone database
// lacks fails the test instead of quietly becoming UTC, where an expected
// time computed in the same wrong zone would still agree.
#include <gtest/gtest.h>

#include "framework/tools/zone.h"

namespace testsupport {

inline framework::tools::Zone NamedZone(const char* name) {
  auto z = framework::tools::Zone::Named(name);
  if (!z) ADD_FAILURE() << "time zone " << name << ": " << z.error().Text();
  return z ? *z : framework::tools::Zone::Utc();
}

}  // namespace testsupport
