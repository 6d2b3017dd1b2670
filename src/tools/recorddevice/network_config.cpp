/*
 * Gives each address struct one list of JSON keys to convert by; a new field needs its entry here
 * to be carried in the JSON.
 */
#include "tools/recorddevice/network_config.h"

#include "framework/utils/json/fields.h"

namespace tools::recorddevice {

using framework::json::OmitEmpty;
using framework::json::OmitUnset;

FIELDS(SubNet) {
  f("ip", v.ip);
  f("mask", v.mask);
}
JSON_BOTH(SubNet)

FIELDS(NetworkConfig) {
  f("dhcp", v.dhcp);
  f("ip", v.ip, OmitEmpty{});
  f("mask", v.mask, OmitEmpty{});
  f("gateway", v.gateway, OmitEmpty{});
  f("dns", v.dns, OmitEmpty{});
  f("subNet", v.sub_net, OmitUnset{});
}
JSON_BOTH(NetworkConfig)

}  // namespace tools::recorddevice
