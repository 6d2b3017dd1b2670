// The client library reports through one process-wide trace callback; the
// messaging library installs its own first, and a process that starts this
// registry takes the callback over so the lines carry the registry's tag.
#include "framework/middleware/mqtt/trace.h"

#include <MQTTAsync.h>

#include <mutex>
#include <string>

#include "framework/middleware/mqtt/mqtt.h"
#include "framework/utils/log/log.h"

namespace framework::middleware::mqtt {

void LibraryTrace(int level, const char* message) {
  if (message == nullptr) return;
  // The library's line-style calls hand their values over as one list.
  const std::string values = "[" + std::string(message) + "]";
  if (level == MQTTASYNC_TRACE_ERROR) {
    log::Warnln({}, kTag, values);
  } else if (level > MQTTASYNC_TRACE_ERROR) {
    log::Errorln({}, kTag, values);
  }
}

namespace {
void OnLibraryTrace(enum MQTTASYNC_TRACE_LEVELS level, char* message) { LibraryTrace(level, message); }
}  // namespace

void RouteLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)framework::broker::PahoFactory();  // its one-time set-up runs first
    MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_ERROR);
    MQTTAsync_setTraceCallback(&OnLibraryTrace);
  });
}

}  // namespace framework::middleware::mqtt
