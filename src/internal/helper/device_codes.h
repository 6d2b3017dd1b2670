#pragma once
// Codes that travel between the devices of the platform's own line and the
// catalogue.
#include <cstdint>
#include <string_view>

#include "messaging/protocol/protocol.h"

namespace internal::helper {

// The `Type` of a device of the platform's own line: it reports its state
// over MQTT and takes recorder commands there. Every other type is driven
// over HTTP.
inline constexpr std::int8_t kOwnLineType = 2;

// The cached recording state of a reported "state": 0 and 4 idle (0),
// 2 recording (1), 3 paused (2), anything else unknown (-1).
std::int64_t convertState(std::int64_t reported);

// The recorder command of an action text: "start" 2, "stop" 3, "pause" 4,
// "reboot" 5, anything else -1.
messaging::protocol::RecorderCmd convertRecordAction(std::string_view action);

}  // namespace internal::helper
