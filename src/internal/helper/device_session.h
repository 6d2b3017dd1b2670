#pragma once
// Sessions with stored devices: the row's address with its stored login
// (an empty value keeps the session's default login).
#include <memory>
#include <string>
#include <vector>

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

}  // namespace internal::helper
