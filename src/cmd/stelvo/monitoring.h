#pragma once
// What the profiling listener reports about this server: the dependencies
// /readyz checks and the values /metrics reads at each scrape.
#include <string_view>

namespace internal::dao {
class Dao;
}

namespace stelvo {

// The setting that lets a monitoring host reach health and metrics (the
// listener's address; default loopback).
inline constexpr std::string_view kMonitorAddressKey = "monitor.address";

void RegisterMonitoring(internal::dao::Dao& dao);

}  // namespace stelvo
