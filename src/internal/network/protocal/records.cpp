/*
 * Maps the network records of records.h to and from JSON. Each FIELDS block ties the JSON keys to
 * the members of one struct, and the JSON_BOTH line after it covers both directions from that
 * single list, so a key is spelled in one place. The records nest: NetworkConfig contains the IP,
 * DNS and route views, which in turn contain the per-card and per-route records.
 */
#include "internal/network/protocal/records.h"

#include "framework/utils/json/fields.h"

namespace internal::network::protocal {

using framework::json::OmitEmpty;
using framework::json::ValueOrEmpty;

FIELDS(IPConfig) {
  f("address", v.Address);
  f("netmask", v.Netmask);
  f("type", v.Type);
  f("gateway", v.Gateway);
}
JSON_BOTH(IPConfig)

FIELDS(IPStateView) {
  f("address", v.Address);
  f("mac", v.Mac);
  f("netmask", v.Netmask);
}
JSON_BOTH(IPStateView)

FIELDS(IPView) {
  f("config", v.Config, ValueOrEmpty{});
  f("state", v.State);
}
JSON_BOTH(IPView)

FIELDS(DnsView) {
  f("config", v.Config, ValueOrEmpty{});
  f("state", v.State);
}
JSON_BOTH(DnsView)

FIELDS(RouteConfig) {
  f("gateway", v.Gateway);
  f("net", v.Net, OmitEmpty{});
  f("netmask", v.Netmask, OmitEmpty{});
  f("type", v.Type);
  f("host", v.Host, OmitEmpty{});
}
JSON_BOTH(RouteConfig)

FIELDS(RouteState) {
  f("destination", v.Destination);
  f("gateway", v.Gateway);
  f("genMask", v.GenMask);
  f("flags", v.Flags);
  f("metric", v.Metric);
  f("ref", v.Ref);
  f("use", v.Use);
  f("iface", v.IFace);
}
JSON_BOTH(RouteState)

FIELDS(RouteView) {
  f("config", v.Config, ValueOrEmpty{});
  f("state", v.State);
  f("default", v.Default);
}
JSON_BOTH(RouteView)

FIELDS(NetworkConfig) {
  f("ip", v.IP);
  f("dns", v.Dns);
  f("route", v.Route);
  f("reboot", v.Reboot);
}
JSON_BOTH(NetworkConfig)

FIELDS(IPConfigV2) {
  // StaticIP is not listed, so it does not survive a trip through JSON; IsStaticIp() reads
  // DHCPType, which travels as "type".
  f("name", v.Name);
  f("ip", v.IPAddr);
  f("netmask", v.Netmask);
  f("gateway", v.Gateway);
  f("def_route", v.DefRoute);
  f("enable", v.Enable);
  f("mac", v.MACAddress);
  f("type", v.DHCPType);
  f("dns", v.DNS1);
  f("backup_dns", v.DNS2);
}
JSON_BOTH(IPConfigV2)

FIELDS(RouteConfigV2) {
  f("type", v.Type);
  f("dst_ip", v.DstIP);
  f("gateway", v.Gateway);
  f("netmask", v.Netmask);
}
JSON_BOTH(RouteConfigV2)

FIELDS(IFConfig) {
  f("ip_config_info", v.IPConfigInfo);
  f("route_config_info", v.RouteConfigInfo);
}
JSON_BOTH(IFConfig)

}  // namespace internal::network::protocal
