#pragma once
// The process's metrics, served in the Prometheus text format by the
// profiling listener. One registry for the process: a package defines each
// family once (a function-local static) and counts into it.
//
//   static auto& done = metrics::Counters("stelvo_tasks_total", "Tasks run, by type and outcome");
//   done.Add({{"type", t}, {"outcome", "ok"}}).Increment();
//
// Values kept elsewhere (pool use, queue depth) are read by collectors that
// run just before each scrape.
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <chrono>
#include <functional>
#include <string>

namespace framework::metrics {

prometheus::Registry& Default();

prometheus::Family<prometheus::Counter>& Counters(const std::string& name, const std::string& help);
prometheus::Family<prometheus::Gauge>& Gauges(const std::string& name, const std::string& help);
prometheus::Family<prometheus::Histogram>& Histograms(const std::string& name, const std::string& help);

// Bucket bounds in seconds for latencies, 1 ms to 30 s.
const prometheus::Histogram::BucketBoundaries& LatencyBuckets();
double Seconds(std::chrono::nanoseconds d);

// Runs before each scrape; collectors must be quick and must not throw.
void OnCollect(std::function<void()> collector);

// Runs the collectors, then writes every family in the text format.
std::string Text();

}  // namespace framework::metrics
