/*
 * Keeps a process-wide list of named checks behind a mutex, runs a copy of it on request and
 * renders the outcomes as JSON. One failed check makes the whole report not ready, yet the checks
 * after it still run.
 */
#include "framework/app/health.h"

#include <mutex>
#include <utility>

#include "framework/utils/json/fields.h"
#include "framework/utils/json/json.h"

namespace framework::app {

FIELDS(ReadyEntry) {
  f("name", v.name);
  f("ok", v.ok);
  f("error", v.error, json::OmitEmpty{});
}
JSON_TO(ReadyEntry)

FIELDS(ReadyReport) {
  f("ready", v.ready);
  f("checks", v.checks);
}
JSON_TO(ReadyReport)

namespace {

struct Checks {
  std::mutex mu;
  std::vector<std::pair<std::string, ReadyCheck>> all;
};

Checks& TheChecks() {
  static auto* checks = new Checks();  // read by the listener until the process ends
  return *checks;
}

}  // namespace

void AddReadyCheck(std::string name, ReadyCheck check) {
  auto& c = TheChecks();
  std::lock_guard lk(c.mu);
  c.all.emplace_back(std::move(name), std::move(check));
}

ReadyReport CheckReady() {
  std::vector<std::pair<std::string, ReadyCheck>> checks;
  {
    auto& c = TheChecks();
    std::lock_guard lk(c.mu);
    // Copied so that the checks run without the lock: a slow one then delays neither a
    // registration nor another report.
    checks = c.all;
  }
  ReadyReport report;
  for (const auto& [name, check] : checks) {
    ReadyEntry e{name, true, {}};
    if (auto st = check(); !st) {
      e.ok = false;
      e.error = st.error().Text();
      report.ready = false;
    }
    report.checks.push_back(std::move(e));
  }
  return report;
}

std::string ReadyJSON(const ReadyReport& report) { return json::Dump(json::Json(report)); }

}  // namespace framework::app
