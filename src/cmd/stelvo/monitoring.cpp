#include "cmd/stelvo/monitoring.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/app/health.h"
#include "framework/metrics/metrics.h"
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

// Connections of a pool: open (in use or idle), idle, the threads waiting
// for one, and the most it may open.
template <typename Usage>
void SetPoolUse(prometheus::Family<prometheus::Gauge>& family, const char* pool, const Usage& u) {
  family.Add({{"pool", pool}, {"state", "open"}}).Set(static_cast<double>(u.open));
  family.Add({{"pool", pool}, {"state", "idle"}}).Set(static_cast<double>(u.idle));
  family.Add({{"pool", pool}, {"state", "waiting"}}).Set(static_cast<double>(u.waiting));
  family.Add({{"pool", pool}, {"state", "max"}}).Set(static_cast<double>(u.max));
}

// Devices by their cached state (the devices' own status codes; "unknown"
// when none is cached). A state no device has any more reads 0.
void CollectDevices(internal::dao::Dao& dao, prometheus::Family<prometheus::Gauge>& family) {
  static std::map<std::string, double> last;
  auto devices = dao.CurrentDeviceList({}, true);
  if (!devices) return;
  std::vector<std::int64_t> ids;
  for (const auto& d : *devices) ids.push_back(d.ID);
  std::map<std::string, double> now;
  for (auto state : dao.GetDeviceStates(ids)) now[state < 0 ? "unknown" : std::to_string(state)] += 1;
  for (const auto& [state, n] : last) {
    if (!now.contains(state)) family.Add({{"state", state}}).Set(0);
  }
  for (const auto& [state, n] : now) family.Add({{"state", state}}).Set(n);
  last = std::move(now);
}

void AddCollectors(internal::dao::Dao& dao) {
  auto& pools = metrics::Gauges("stelvo_pool_connections", "Connections of the SQL and Redis pools, by state");
  metrics::OnCollect([&dao, &pools] {
    SetPoolUse(pools, "sql", dao.DB().PoolUse());
    SetPoolUse(pools, "redis", dao.Redis().PoolUse());
  });
  auto& devices = metrics::Gauges("stelvo_devices", "Devices by their last known state");
  metrics::OnCollect([&dao, &devices] { CollectDevices(dao, devices); });

  auto& link = metrics::Gauges("stelvo_mqtt_connected", "1 while the connection to the broker is up").Add({});
  metrics::OnCollect([&link] { link.Set(internal::mqtt::BrokerConnected() ? 1 : 0); });

  // The task queue's own view, on a connection pool of its own.
  auto options = internal::dao::QueueOptions("redis");
  if (!options) return;
  auto inspector = std::make_shared<tools::taskqueue::Inspector>(*options);
  auto& depth = metrics::Gauges("stelvo_taskqueue_tasks", "Tasks in the queue, by state");
  metrics::OnCollect([inspector, &depth] {
    auto counts = inspector->Counts();
    if (!counts) return;
    depth.Add({{"state", "pending"}}).Set(static_cast<double>(counts->pending));
    depth.Add({{"state", "scheduled"}}).Set(static_cast<double>(counts->scheduled));
    depth.Add({{"state", "retry"}}).Set(static_cast<double>(counts->retry));
    depth.Add({{"state", "active"}}).Set(static_cast<double>(counts->active));
    depth.Add({{"state", "archived"}}).Set(static_cast<double>(counts->archived));
  });
}

}  // namespace

void RegisterMonitoring(internal::dao::Dao& dao) {
  AddReadyChecks(dao);
  AddCollectors(dao);
}

}  // namespace stelvo
