#pragma once
// The host network settings as they cross the backend interface; they are
// also the JSON bodies of the web API's "/networks" and "/set-network".
//
// In a change, the three "config" parts mean "leave alone" when absent or
// null and "set to exactly this" when present, even empty; the optional
// keeps the two apart. Reads always fill them, written as [] or {} when empty.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace internal::network::protocal {

using Json = nlohmann::ordered_json;

// One card as configured.
struct IPConfig {
  std::string Address;
  std::string Netmask;
  std::string Type;  // "dhcp" or "static"
  std::string Gateway;

  // Only the exact word "dhcp" means DHCP; anything else counts as static.
  bool IsStaticIp() const { return Type != "dhcp"; }
  bool operator==(const IPConfig&) const = default;
};

// One card as it runs.
struct IPStateView {
  std::string Address;
  std::string Mac;
  std::string Netmask;
  bool operator==(const IPStateView&) const = default;
};

struct IPView {
  std::optional<std::map<std::string, IPConfig>> Config;
  std::map<std::string, IPStateView> State;
};

struct DnsView {
  std::optional<std::vector<std::string>> Config;
  std::vector<std::string> State;
};

using RouteType = std::string;  // "net", "host" or "gw"

struct RouteConfig {
  std::string Gateway;
  std::string Net;  // the card
  std::string Netmask;
  RouteType Type;
  std::string Host;  // the destination
  bool operator==(const RouteConfig&) const = default;
};

// One row of "route -n", every column as text.
struct RouteState {
  std::string Destination;
  std::string Gateway;
  std::string GenMask;
  std::string Flags;
  std::string Metric;
  std::string Ref;
  std::string Use;
  std::string IFace;
  bool operator==(const RouteState&) const = default;
};

struct RouteView {
  std::optional<std::vector<RouteConfig>> Config;
  std::vector<RouteState> State;
  RouteConfig Default;
};

struct NetworkConfig {
  IPView IP;
  DnsView Dns;
  RouteView Route;
  bool Reboot = false;
};

// The card through which the host is reached (no JSON form).
struct IntranetCardInfo {
  std::string Name;
  std::string IP;
  std::vector<std::uint8_t> NetIP;  // binary form, may be empty
  bool Static = false;
};

// NetworkManager's own card table records.
struct IPConfigV2 {
  std::string Name;
  std::string IPAddr;
  std::string Netmask;
  std::string Gateway;
  bool DefRoute = false;
  bool Enable = false;
  std::string MACAddress;
  bool StaticIP = false;  // no JSON form
  std::string DHCPType;
  std::string DNS1;
  std::string DNS2;

  bool IsStaticIp() const { return DHCPType != "dhcp"; }
  bool operator==(const IPConfigV2&) const = default;
};

struct RouteConfigV2 {
  std::string Type;  // "net" or "host"
  std::string DstIP;
  std::string Gateway;
  std::string Netmask;
  bool operator==(const RouteConfigV2&) const = default;
};

struct IFConfig {
  IPConfigV2 IPConfigInfo;
  std::vector<RouteConfigV2> RouteConfigInfo;
};

void to_json(Json& j, const IPConfig& v);
void from_json(const Json& j, IPConfig& v);
void to_json(Json& j, const IPStateView& v);
void from_json(const Json& j, IPStateView& v);
void to_json(Json& j, const IPView& v);
void from_json(const Json& j, IPView& v);
void to_json(Json& j, const DnsView& v);
void from_json(const Json& j, DnsView& v);
void to_json(Json& j, const RouteConfig& v);
void from_json(const Json& j, RouteConfig& v);
void to_json(Json& j, const RouteState& v);
void from_json(const Json& j, RouteState& v);
void to_json(Json& j, const RouteView& v);
void from_json(const Json& j, RouteView& v);
void to_json(Json& j, const NetworkConfig& v);
void from_json(const Json& j, NetworkConfig& v);
void to_json(Json& j, const IPConfigV2& v);
void from_json(const Json& j, IPConfigV2& v);
void to_json(Json& j, const RouteConfigV2& v);
void from_json(const Json& j, RouteConfigV2& v);
void to_json(Json& j, const IFConfig& v);
void from_json(const Json& j, IFConfig& v);

}  // namespace internal::network::protocal
