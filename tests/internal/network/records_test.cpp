/*
 * Pins down the JSON form of the network records in both directions, with no host or backend
 * involved. Decoding must keep a missing list apart from an empty one, while encoding writes both
 * alike. The last test covers the rule that separates static from DHCP settings.
 */
#include "internal/network/protocal/records.h"

#include <gtest/gtest.h>

#include "framework/utils/json/json.h"

namespace {

using namespace internal::network::protocal;
using framework::json::Decode;
using framework::json::Dump;
using framework::json::Json;

TEST(NetworkRecords, ChangeKeepsAbsentApartFromEmpty) {
  // A missing key and an explicit null both leave the optional unset; "reboot" shows that the rest
  // is still read.
  auto absent = Decode<NetworkConfig>(R"({"ip":{},"dns":{"config":null},"route":{},"reboot":true})");
  ASSERT_TRUE(absent) << absent.error().Text();
  EXPECT_FALSE(absent->IP.Config.has_value());
  EXPECT_FALSE(absent->Dns.Config.has_value());
  EXPECT_FALSE(absent->Route.Config.has_value());
  EXPECT_TRUE(absent->Reboot);

  auto empty = Decode<NetworkConfig>(R"({"ip":{"config":{}},"dns":{"config":[]},"route":{"config":[]}})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->IP.Config.has_value());
  EXPECT_TRUE(empty->IP.Config->empty());
  ASSERT_TRUE(empty->Dns.Config.has_value());
  ASSERT_TRUE(empty->Route.Config.has_value());

  auto full = Decode<NetworkConfig>(
      R"({"ip":{"config":{"eth0":{"address":"10.0.0.2","netmask":"255.0.0.0","type":"static","gateway":"10.0.0.1"}}},
          "route":{"config":[{"gateway":"10.0.0.1","type":"net","host":"172.16.0.0","netmask":"255.255.0.0","net":"eth0"}],
                   "default":{"gateway":"10.0.0.1","type":"gw"}}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->IP.Config->at("eth0"), (IPConfig{"10.0.0.2", "255.0.0.0", "static", "10.0.0.1"}));
  // The initializer follows the order of the fields, not of the JSON keys: gateway, card, mask,
  // type, host.
  EXPECT_EQ(full->Route.Config->at(0), (RouteConfig{"10.0.0.1", "eth0", "255.255.0.0", "net", "172.16.0.0"}));
  EXPECT_EQ(full->Route.Default.Gateway, "10.0.0.1");
}

TEST(NetworkRecords, ReadsAreWrittenWithEmptyListsAndOptionalRouteKeys) {
  NetworkConfig empty;
  // Unset lists are written as {} or [], never null, so decoding this text again would give
  // present but empty lists.
  EXPECT_EQ(Dump(Json(empty)),
            R"({"ip":{"config":{},"state":{}},"dns":{"config":[],"state":[]},)"
            R"("route":{"config":[],"state":[],"default":{"gateway":"","type":""}},"reboot":false})");

  RouteState row{"0.0.0.0", "10.0.0.1", "0.0.0.0", "UG", "0", "0", "0", "eth0"};
  EXPECT_EQ(Dump(Json(row)), R"({"destination":"0.0.0.0","gateway":"10.0.0.1","genMask":"0.0.0.0","flags":"UG",)"
                             R"("metric":"0","ref":"0","use":"0","iface":"eth0"})");
  // The empty card, mask and host are left out, whereas gateway and type are written even when
  // empty, as the default route above shows.
  EXPECT_EQ(Dump(Json(RouteConfig{"10.0.0.1", "", "", "gw", ""})), R"({"gateway":"10.0.0.1","type":"gw"})");
}

TEST(NetworkRecords, OnlyExactDhcpIsDhcp) {
  EXPECT_FALSE((IPConfig{"", "", "dhcp", ""}).IsStaticIp());
  // The comparison respects case, and whatever is not "dhcp", the empty type included, counts as
  // static.
  EXPECT_TRUE((IPConfig{"", "", "DHCP", ""}).IsStaticIp());
  EXPECT_TRUE((IPConfig{"", "", "", ""}).IsStaticIp());
  IPConfigV2 v2;
  v2.DHCPType = "dhcp";
  EXPECT_FALSE(v2.IsStaticIp());
}

}  // namespace
