#include "framework/metrics/metrics.h"

#include <dirent.h>
#include <prometheus/text_serializer.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace framework::metrics {
namespace {

std::mutex& CollectorsMu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::function<void()>>& Collectors() {
  static std::vector<std::function<void()>> all;
  return all;
}

// Resident memory and threads, from the kernel's view of this process.
void CollectProcess() {
  static auto& memory = Gauges("process_resident_memory_bytes", "Resident memory size in bytes").Add({});
  static auto& threads = Gauges("process_threads", "Threads of the process").Add({});
  static auto& fds = Gauges("process_open_fds", "Open file descriptors").Add({});
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream in(line);
    std::string key;
    double value = 0;
    in >> key >> value;
    if (key == "VmRSS:") memory.Set(value * 1024);  // the kernel writes kB
    if (key == "Threads:") threads.Set(value);
  }
  double open = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* ent = ::readdir(dir)) open += ent->d_name[0] == '.' ? 0 : 1;
    ::closedir(dir);
    fds.Set(open - 1);  // the listing's own descriptor
  }
}

}  // namespace

prometheus::Registry& Default() {
  static auto* registry = new prometheus::Registry();  // lives as long as the process
  return *registry;
}

prometheus::Family<prometheus::Counter>& Counters(const std::string& name, const std::string& help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(Default());
}

prometheus::Family<prometheus::Gauge>& Gauges(const std::string& name, const std::string& help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(Default());
}

prometheus::Family<prometheus::Histogram>& Histograms(const std::string& name, const std::string& help) {
  return prometheus::BuildHistogram().Name(name).Help(help).Register(Default());
}

const prometheus::Histogram::BucketBoundaries& LatencyBuckets() {
  static const prometheus::Histogram::BucketBoundaries bounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                              0.25,  0.5,    1,     2.5,  5,     10,   30};
  return bounds;
}

double Seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

void OnCollect(std::function<void()> collector) {
  std::lock_guard lk(CollectorsMu());
  Collectors().push_back(std::move(collector));
}

std::string Text() {
  {
    std::lock_guard lk(CollectorsMu());
    CollectProcess();
    for (const auto& c : Collectors()) c();
  }
  return prometheus::TextSerializer().Serialize(Default().Collect());
}

}  // namespace framework::metrics
