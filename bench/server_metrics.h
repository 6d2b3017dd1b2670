#pragma once
// The server's latency histograms read from its monitoring listener, so a
// benchmark can split its clients' latency into time queued for a handler
// place and the route's own time (its middlewares, handler and stores).
#include <fmt/format.h>
#include <httplib.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/server_process.h"

namespace benchmetrics {

// One histogram series: cumulative counts by upper bound, sum and count.
struct Histogram {
  std::map<double, double> buckets;  // le -> cumulative count; +Inf as a large bound
  double sum = 0, count = 0;

  Histogram Minus(const Histogram& before) const {
    Histogram d = *this;
    for (auto& [le, n] : d.buckets) {
      if (auto it = before.buckets.find(le); it != before.buckets.end()) n -= it->second;
    }
    d.sum -= before.sum;
    d.count -= before.count;
    return d;
  }

  // The q-quantile in seconds, linear within its bucket (as Prometheus
  // does): good to the buckets' width.
  double Quantile(double q) const {
    if (count <= 0) return 0;
    const double rank = q * count;
    double lower = 0, below = 0;
    for (const auto& [le, n] : buckets) {
      if (n >= rank) {
        if (le > 1e300) return lower;
        return lower + (le - lower) * (n - below > 0 ? (rank - below) / (n - below) : 0);
      }
      lower = le;
      below = n;
    }
    return lower;
  }

  // The share of observations above `seconds` (a bucket bound).
  double Above(double seconds) const {
    if (count <= 0) return 0;
    auto it = buckets.find(seconds);
    return it == buckets.end() ? 0 : 1 - it->second / count;
  }
};

// Histograms by their labels other than le (e.g. route="/devices/list";
// empty: none).
using Series = std::map<std::string, Histogram>;

// Scrapes /metrics of the monitoring listener: every histogram of `name`,
// keyed by its labels other than le.
inline Series Scrape(const std::string& name) {
  Series out;
  httplib::Client c("127.0.0.1", e2e::kDebugPort);
  c.set_read_timeout(10, 0);
  auto r = c.Get("/metrics");
  if (!r || r->status != 200) {
    std::fprintf(stderr, "cannot read /metrics\n");
    return out;
  }
  std::istringstream in(r->body);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(name)) continue;
    const std::string_view rest = std::string_view(line).substr(name.size());
    std::string labels;
    std::string_view kind = rest;
    if (const auto open = rest.find('{'); open != std::string_view::npos) {
      kind = rest.substr(0, open);
      labels = std::string(rest.substr(open + 1, rest.find('}') - open - 1));
    } else {
      kind = rest.substr(0, rest.find(' '));
    }
    const double value = std::stod(std::string(rest.substr(rest.rfind(' ') + 1)));
    double le = 0;
    if (const auto at = labels.find("le=\""); at != std::string::npos) {
      const std::string bound = labels.substr(at + 4, labels.find('"', at + 4) - at - 4);
      le = bound == "+Inf" ? 1e308 : std::stod(bound);
      // The exposition writes le last.
      labels.resize(at > 0 ? at - 1 : 0);
    }
    Histogram& h = out[labels];
    if (kind == "_bucket") {
      h.buckets[le] = value;
    } else if (kind == "_sum") {
      h.sum = value;
    } else if (kind == "_count") {
      h.count = value;
    }
  }
  return out;
}

inline Series Minus(const Series& after, const Series& before) {
  Series d;
  for (const auto& [labels, h] : after) {
    auto it = before.find(labels);
    d[labels] = it == before.end() ? h : h.Minus(it->second);
  }
  return d;
}

// One line per series: calls, mean, p50 and p99 in ms, share over 25 and
// 50 ms.
inline void Print(const char* what, const Series& s) {
  for (const auto& [labels, h] : s) {
    if (h.count <= 0) continue;
    std::printf(
        "  %s %-36s %8.0f, mean %6.1f ms, p50 %6.1f ms, p99 %6.1f ms, over 25 ms %5.2f %%, over 50 ms %5.2f %%\n", what,
        labels.empty() ? "(all)" : labels.c_str(), h.count, h.sum / h.count * 1e3, h.Quantile(0.5) * 1e3,
        h.Quantile(0.99) * 1e3, h.Above(0.025) * 100, h.Above(0.05) * 100);
  }
}

}  // namespace benchmetrics
