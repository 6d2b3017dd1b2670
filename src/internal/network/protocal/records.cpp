#include "internal/network/protocal/records.h"

#include "framework/utils/json/json.h"

namespace internal::network::protocal {

using framework::json::Get;

namespace {
void PutIfSet(Json& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}
}  // namespace

void to_json(Json& j, const IPConfig& v) {
  j = Json{{"address", v.Address}, {"netmask", v.Netmask}, {"type", v.Type}, {"gateway", v.Gateway}};
}
void from_json(const Json& j, IPConfig& v) {
  Get(j, "address", v.Address);
  Get(j, "netmask", v.Netmask);
  Get(j, "type", v.Type);
  Get(j, "gateway", v.Gateway);
}

void to_json(Json& j, const IPStateView& v) {
  j = Json{{"address", v.Address}, {"mac", v.Mac}, {"netmask", v.Netmask}};
}
void from_json(const Json& j, IPStateView& v) {
  Get(j, "address", v.Address);
  Get(j, "mac", v.Mac);
  Get(j, "netmask", v.Netmask);
}

void to_json(Json& j, const IPView& v) {
  j = Json::object();
  j["config"] = Json::object();
  if (v.Config) {
    for (const auto& [name, c] : *v.Config) j["config"][name] = c;
  }
  j["state"] = Json::object();
  for (const auto& [name, s] : v.State) j["state"][name] = s;
}
void from_json(const Json& j, IPView& v) {
  Get(j, "config", v.Config);
  Get(j, "state", v.State);
}

void to_json(Json& j, const DnsView& v) {
  j = Json::object();
  j["config"] = v.Config.value_or(std::vector<std::string>{});
  j["state"] = v.State;
}
void from_json(const Json& j, DnsView& v) {
  Get(j, "config", v.Config);
  Get(j, "state", v.State);
}

void to_json(Json& j, const RouteConfig& v) {
  j = Json::object();
  j["gateway"] = v.Gateway;
  PutIfSet(j, "net", v.Net);
  PutIfSet(j, "netmask", v.Netmask);
  j["type"] = v.Type;
  PutIfSet(j, "host", v.Host);
}
void from_json(const Json& j, RouteConfig& v) {
  Get(j, "gateway", v.Gateway);
  Get(j, "net", v.Net);
  Get(j, "netmask", v.Netmask);
  Get(j, "type", v.Type);
  Get(j, "host", v.Host);
}

void to_json(Json& j, const RouteState& v) {
  j = Json{{"destination", v.Destination}, {"gateway", v.Gateway}, {"genMask", v.GenMask},
           {"flags", v.Flags},             {"metric", v.Metric},   {"ref", v.Ref},
           {"use", v.Use},                 {"iface", v.IFace}};
}
void from_json(const Json& j, RouteState& v) {
  Get(j, "destination", v.Destination);
  Get(j, "gateway", v.Gateway);
  Get(j, "genMask", v.GenMask);
  Get(j, "flags", v.Flags);
  Get(j, "metric", v.Metric);
  Get(j, "ref", v.Ref);
  Get(j, "use", v.Use);
  Get(j, "iface", v.IFace);
}

void to_json(Json& j, const RouteView& v) {
  j = Json::object();
  j["config"] = Json::array();
  if (v.Config) {
    for (const auto& r : *v.Config) j["config"].push_back(r);
  }
  j["state"] = Json::array();
  for (const auto& s : v.State) j["state"].push_back(s);
  j["default"] = v.Default;
}
void from_json(const Json& j, RouteView& v) {
  Get(j, "config", v.Config);
  Get(j, "state", v.State);
  Get(j, "default", v.Default);
}

void to_json(Json& j, const NetworkConfig& v) {
  j = Json::object();
  j["ip"] = v.IP;
  j["dns"] = v.Dns;
  j["route"] = v.Route;
  j["reboot"] = v.Reboot;
}
void from_json(const Json& j, NetworkConfig& v) {
  Get(j, "ip", v.IP);
  Get(j, "dns", v.Dns);
  Get(j, "route", v.Route);
  Get(j, "reboot", v.Reboot);
}

void to_json(Json& j, const IPConfigV2& v) {
  j = Json{{"name", v.Name},         {"ip", v.IPAddr},     {"netmask", v.Netmask},
           {"gateway", v.Gateway},   {"def_route", v.DefRoute}, {"enable", v.Enable},
           {"mac", v.MACAddress},    {"type", v.DHCPType}, {"dns", v.DNS1},
           {"backup_dns", v.DNS2}};
}
void from_json(const Json& j, IPConfigV2& v) {
  Get(j, "name", v.Name);
  Get(j, "ip", v.IPAddr);
  Get(j, "netmask", v.Netmask);
  Get(j, "gateway", v.Gateway);
  Get(j, "def_route", v.DefRoute);
  Get(j, "enable", v.Enable);
  Get(j, "mac", v.MACAddress);
  Get(j, "type", v.DHCPType);
  Get(j, "dns", v.DNS1);
  Get(j, "backup_dns", v.DNS2);
}

void to_json(Json& j, const RouteConfigV2& v) {
  j = Json{{"type", v.Type}, {"dst_ip", v.DstIP}, {"gateway", v.Gateway}, {"netmask", v.Netmask}};
}
void from_json(const Json& j, RouteConfigV2& v) {
  Get(j, "type", v.Type);
  Get(j, "dst_ip", v.DstIP);
  Get(j, "gateway", v.Gateway);
  Get(j, "netmask", v.Netmask);
}

void to_json(Json& j, const IFConfig& v) {
  j = Json::object();
  j["ip_config_info"] = v.IPConfigInfo;
  j["route_config_info"] = Json::array();
  for (const auto& r : v.RouteConfigInfo) j["route_config_info"].push_back(r);
}
void from_json(const Json& j, IFConfig& v) {
  Get(j, "ip_config_info", v.IPConfigInfo);
  Get(j, "route_config_info", v.RouteConfigInfo);
}

}  // namespace internal::network::protocal
