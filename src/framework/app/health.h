#pragma once
// What /readyz of the profiling listener asks: whether each store and peer
// the server needs answers. The entry adds one check per dependency.
#include <functional>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace framework::app {

// Answers success when the dependency is reachable; must return within a
// few seconds (the stores' own time limits bound it).
using ReadyCheck = std::function<errors::Status()>;

// One entry of the answer.
struct ReadyEntry {
  std::string name;
  bool ok = false;
  std::string error;  // empty when ok
};

struct ReadyReport {
  bool ready = true;
  std::vector<ReadyEntry> checks;
};

// Process-wide; add before the listener starts.
void AddReadyCheck(std::string name, ReadyCheck check);
// Runs every check, in the order added.
ReadyReport CheckReady();
// {"ready":bool,"checks":[{"name":..,"ok":..,"error":..}]}
std::string ReadyJSON(const ReadyReport& report);

}  // namespace framework::app
