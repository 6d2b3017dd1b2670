#include "tools/recorddevice/network_config.h"

#include "framework/utils/json/json.h"

namespace tools::recorddevice {

using framework::json::Get;
using framework::json::Json;

void to_json(Json& j, const SubNet& v) { j = Json{{"ip", v.ip}, {"mask", v.mask}}; }

void from_json(const Json& j, SubNet& v) {
  Get(j, "ip", v.ip);
  Get(j, "mask", v.mask);
}

void to_json(Json& j, const NetworkConfig& v) {
  j = Json::object();
  j["dhcp"] = v.dhcp;
  if (!v.ip.empty()) j["ip"] = v.ip;
  if (!v.mask.empty()) j["mask"] = v.mask;
  if (!v.gateway.empty()) j["gateway"] = v.gateway;
  if (!v.dns.empty()) j["dns"] = v.dns;
  if (v.sub_net) j["subNet"] = *v.sub_net;
}

void from_json(const Json& j, NetworkConfig& v) {
  Get(j, "dhcp", v.dhcp);
  Get(j, "ip", v.ip);
  Get(j, "mask", v.mask);
  Get(j, "gateway", v.gateway);
  Get(j, "dns", v.dns);
  Get(j, "subNet", v.sub_net);
}

}  // namespace tools::recorddevice
