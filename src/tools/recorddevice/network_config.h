#pragma once
// A recording device's address settings, as the device spells them; also
// embedded, with the same keys, in the web API's device-initialisation
// request.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tools::recorddevice {

struct SubNet {
  std::string ip;    // "ip", always sent
  std::string mask;  // "mask", always sent
};

struct NetworkConfig {
  std::int64_t dhcp = 0;          // "dhcp": address mode flag, always sent
  std::string ip;                 // "ip": left out when empty
  std::string mask;               // "mask": left out when empty
  std::string gateway;            // "gateway": left out when empty
  std::string dns;                // "dns": left out when empty
  std::optional<SubNet> sub_net;  // "subNet": left out when none
};

void to_json(nlohmann::ordered_json& j, const SubNet& v);
void from_json(const nlohmann::ordered_json& j, SubNet& v);
void to_json(nlohmann::ordered_json& j, const NetworkConfig& v);
void from_json(const nlohmann::ordered_json& j, NetworkConfig& v);

}  // namespace tools::recorddevice
