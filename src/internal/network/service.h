#pragma once
// The host network interface over its three backends (netplan, ifupdown,
// NetworkManager) and the choice of the backend from the operating-system
// release.
#include <memory>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"
#include "internal/network/host.h"
#include "internal/network/protocal/records.h"

namespace internal::network {

// The three answers of UpdateNetConfig.
struct UpdateResult {
  bool Written = true;     // every requested part applied and stored
  bool Restarted = false;  // network restarted (true whenever a reboot is asked)
  bool Reboot = false;     // the caller must reboot the host
  bool operator==(const UpdateResult&) const = default;
};

class IService {
 public:
  virtual ~IService() = default;
  virtual protocal::IPConfig GetCardInfo(const std::string& card) = 0;
  virtual protocal::IntranetCardInfo GetDefaultIntranetCardInfo() = 0;
  virtual protocal::NetworkConfig GetNetOverview() = 0;
  virtual UpdateResult UpdateNetConfig(const protocal::NetworkConfig& request) = 0;
  // Waits until every thread this object started has ended (tests).
  virtual void WaitBackground() = 0;
};

// Error identities (Error::Is) of NewService.
inline constexpr std::string_view kErrUnsupportedSystem = "network-unsupported-system";
inline constexpr std::string_view kErrBackendInit = "network-backend-init";

// A new backend for the host's release ("/etc/os-release" under host.Root),
// built afresh on every call. An unsupported release fails with
// kErrUnsupportedSystem, a route script that cannot be prepared or run with
// kErrBackendInit; the web API answers both with HTTP 500.
framework::errors::Result<std::shared_ptr<IService>> NewService(const Host& host = {});

}  // namespace internal::network
