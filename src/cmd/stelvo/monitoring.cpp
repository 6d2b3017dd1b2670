#include "cmd/stelvo/monitoring.h"

#include <memory>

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

constexpr std::string_view kPingSQL = "SELECT 1";

void AddReadyChecks(internal::dao::Dao& dao) {
  framework::app::AddReadyCheck("sql", [&dao]() -> Status {
    auto r = dao.DB().Query(kPingSQL);
    if (!r) return Fail(r.error());
    return {};
  });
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

void AddCollectors() {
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
  AddCollectors();
}

}  // namespace stelvo
