#pragma once
// Provisioning of a newly added device as a classroom recorder: host name,
// audio, two remote cameras, four camera channels, recording plan, tracking,
// director layout and finally its network address.
#include <string>

#include "framework/utils/errors/errors.h"
#include "tools/recorddevice/network_config.h"
#include "tools/recorddevice/record_device.h"

namespace tools::recorddevice {

// Runs the steps in order on a logged-in session; the first failure ends the
// sequence (steps already applied stay on the device). `address` is not
// used. Empty name or camera addresses skip their steps. Afterwards the
// session talks to the new "ip".
Status Init(RecordDevice& device, const Context& ctx, const std::string& address, const std::string& device_name,
            const NetworkConfig& network, const std::string& teacher_camera, const std::string& student_camera);

// The four camera channels (teacher close-up and panorama, student close-up
// and panorama), each carrying the session's token.
Status SetChannelBase(RecordDevice& device, const Context& ctx);

}  // namespace tools::recorddevice
