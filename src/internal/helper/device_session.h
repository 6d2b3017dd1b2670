#pragma once
// Sessions with stored devices: the row's address with its stored login
// (an empty value keeps the session's default login).
#include <memory>
#include <string>
#include <vector>

#include "internal/helper/fan_out.h"
#include "internal/model/device.h"
#include "tools/recorddevice/mapper.h"
#include "tools/recorddevice/session.h"

namespace internal::helper {

inline std::vector<tools::recorddevice::SessionOption> LoginOf(const std::string& username,
                                                               const std::string& password) {
  return {tools::recorddevice::WithUsername(username), tools::recorddevice::WithPassword(password)};
}

// A session outside the registry, for one operation.
inline tools::recorddevice::DevicePtr FreshSession(const std::string& ip, const std::string& username,
                                                   const std::string& password) {
  return tools::recorddevice::NewRecordDevice(ip, LoginOf(username, password));
}

// The registry's maker for a row: builds the session from the row's copy.
inline tools::recorddevice::DeviceMaker MakerOf(const model::Device& row) {
  return [ip = row.IP, username = row.Username,
          password = row.Password]() -> framework::errors::Result<tools::recorddevice::DevicePtr> {
    return FreshSession(ip, username, password);
  };
}

// The registry session for a row's address.
inline framework::errors::Result<tools::recorddevice::DevicePtr> RegistrySession(const tools::request::Context& ctx,
                                                                                 const model::Device& row) {
  return tools::recorddevice::GetMapper().GetDevice(ctx, row.IP, {MakerOf(row)});
}

// The context of device calls made for a web request: not the request's
// own, so the calls are bounded by the device sessions' time-outs and a
// detached call may outlive the request.
inline tools::request::Context DeviceContext() { return tools::request::Context::Background(); }

// For work on several devices: the registry session for a row, or nullptr
// once the failure is entered under the row's address.
inline tools::recorddevice::DevicePtr SessionOrFailure(const tools::request::Context& ctx, const model::Device& row,
                                                       FailureList& failures) {
  auto device = RegistrySession(ctx, row);
  if (device) return *device;
  failures.Store(row.IP, device.error().Text());
  return nullptr;
}

}  // namespace internal::helper
