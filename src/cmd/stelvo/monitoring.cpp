#include "cmd/stelvo/monitoring.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/stelvo/readings.h"
#include "framework/app/health.h"
#include "framework/metrics/metrics.h"
#include "framework/utils/log/log.h"
#include "internal/dao/dao.h"
#include "internal/dao/queue_client.h"
#include "internal/mqtt/mqtt_client.h"
#include "tools/db/engine.h"
#include "tools/db/redis_client.h"
#include "tools/taskqueue/inspector.h"

namespace stelvo {

namespace metrics = framework::metrics;
using framework::errors::Fail;
using framework::errors::Status;

namespace {

void AddReadyChecks(internal::dao::Dao& dao) {
  framework::app::AddReadyCheck("sql", [&dao]() -> Status { return dao.DB().Ping(); });
  framework::app::AddReadyCheck("redis", [&dao]() -> Status {
    auto r = dao.Redis().Ping();
    if (!r) return Fail(r.error());
    return {};
  });
  framework::app::AddReadyCheck("mqtt", []() -> Status {
    if (!internal::mqtt::BrokerConnected()) return Fail("not connected to the broker");
    return {};
  });
}

// A pool's connections open (in use or idle) and idle, the threads waiting
// for one, and the most it may open: four families, since a connection, a
// thread and a limit do not add up.
struct PoolFamilies {
  prometheus::Family<prometheus::Gauge>& open =
      metrics::Gauges("stelvo_pool_open_connections", "Connections the SQL and Redis pools hold open, in use or idle");
  prometheus::Family<prometheus::Gauge>& idle =
      metrics::Gauges("stelvo_pool_idle_connections", "Open connections of the SQL and Redis pools not in use");
  prometheus::Family<prometheus::Gauge>& waiting =
      metrics::Gauges("stelvo_pool_waiting_threads", "Threads waiting for a connection of the SQL and Redis pools");
  prometheus::Family<prometheus::Gauge>& max =
      metrics::Gauges("stelvo_pool_max_connections", "The most connections the SQL and Redis pools may open");

  template <typename Usage>
  void Set(const char* pool, const Usage& u) {
    open.Add({{"pool", pool}}).Set(static_cast<double>(u.open));
    idle.Add({{"pool", pool}}).Set(static_cast<double>(u.idle));
    waiting.Add({{"pool", pool}}).Set(static_cast<double>(u.waiting));
    max.Add({{"pool", pool}}).Set(static_cast<double>(u.max));
  }
};

// How often the values only a store can tell are read again.
constexpr std::chrono::seconds kReadEvery{10};

using DeviceCounts = std::map<std::string, double>;

// Devices by their cached state (the devices' own status codes; "unknown"
// when none is cached), from the device list and Redis; none when a store
// fails.
std::optional<DeviceCounts> ReadDeviceCounts(internal::dao::Dao& dao) {
  auto devices = dao.CurrentDeviceList({}, true);
  if (!devices) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& d : *devices) ids.push_back(d.ID);
  DeviceCounts now;
  for (auto state : dao.GetDeviceStates(ids)) now[state < 0 ? "unknown" : std::to_string(state)] += 1;
  return now;
}

// The families' series follow the last reading: a state no device has any
// more leaves the family (a series kept at 0 would be listed for ever).
void ShowDeviceCounts(prometheus::Family<prometheus::Gauge>& family, DeviceCounts& shown, const DeviceCounts& now) {
  for (const auto& [state, n] : shown) {
    if (!now.contains(state)) family.Remove(&family.Add({{"state", state}}));
  }
  for (const auto& [state, n] : now) family.Add({{"state", state}}).Set(n);
  shown = now;
}

void AddCollectors(internal::dao::Dao& dao, const tools::db::RedisConfig& redis) {
  // In memory: read at each scrape.
  auto pools = std::make_shared<PoolFamilies>();
  metrics::OnCollect([&dao, pools] {
    pools->Set("sql", dao.DB().PoolUse());
    pools->Set("redis", dao.Redis().PoolUse());
  });
  auto& link = metrics::Gauges("stelvo_mqtt_connected", "1 while the connection to the broker is up").Add({});
  metrics::OnCollect([&link] { link.Set(internal::mqtt::BrokerConnected() ? 1 : 0); });

  // From the stores: read in the background, shown as last read.
  auto device_counts = std::make_shared<Reading<DeviceCounts>>();
  auto queue_counts = std::make_shared<Reading<tools::taskqueue::QueueCounts>>();
  auto options = internal::dao::QueueOptions(redis);
  auto inspector = options ? std::make_shared<tools::taskqueue::Inspector>(*options) : nullptr;
  auto started = RefreshEvery(kReadEvery, [&dao, device_counts, queue_counts, inspector] {
    if (auto counts = ReadDeviceCounts(dao)) device_counts->Put(std::move(*counts));
    if (!inspector) return;
    if (auto counts = inspector->Counts()) queue_counts->Put(*counts);
  });
  if (!started) {
    framework::log::plain::Errorf("metrics: cannot start the store readings: {}", started.error());
    return;
  }

  auto& devices = metrics::Gauges("stelvo_devices", "Devices by their last known state");
  metrics::OnCollect([&devices, device_counts, shown = DeviceCounts{}]() mutable {
    if (auto now = device_counts->Get()) ShowDeviceCounts(devices, shown, *now);
  });
  auto& depth = metrics::Gauges("stelvo_taskqueue_tasks", "Tasks in the queue, by state");
  metrics::OnCollect([&depth, queue_counts] {
    auto counts = queue_counts->Get();
    if (!counts) return;
    depth.Add({{"state", "pending"}}).Set(static_cast<double>(counts->pending));
    depth.Add({{"state", "scheduled"}}).Set(static_cast<double>(counts->scheduled));
    depth.Add({{"state", "retry"}}).Set(static_cast<double>(counts->retry));
    depth.Add({{"state", "active"}}).Set(static_cast<double>(counts->active));
    depth.Add({{"state", "archived"}}).Set(static_cast<double>(counts->archived));
  });
}

}  // namespace

void RegisterMonitoring(internal::dao::Dao& dao, const tools::db::RedisConfig& redis) {
  AddReadyChecks(dao);
  AddCollectors(dao, redis);
}

}  // namespace stelvo
