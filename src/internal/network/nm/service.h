#pragma once
// The backend for hosts whose cards NetworkManager owns (Kylin, Anolis): one
// connection per card changed with nmcli, ifcfg files read, static routes in
// the per-card route files and the kernel's table.
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/network/background.h"
#include "internal/network/host.h"
#include "internal/network/service.h"

namespace internal::network::nm {

inline constexpr std::string_view kScriptsDir = "/etc/sysconfig/network-scripts/";
inline constexpr std::string_view kRouteFilePrefix = "/etc/sysconfig/network-scripts/route-";
inline constexpr std::string_view kResolvConf = "/etc/resolv.conf";

// An ifcfg file's settings (only the fields the file gives are set).
protocal::IPConfigV2 ParseIfcfg(std::string_view text);
// The routes of a route file, group 0 upwards until a number is missing.
std::vector<protocal::RouteConfigV2> ParseRouteFile(std::string_view text);
// A route file's text for the routes.
std::string RouteFileContent(const std::vector<protocal::RouteConfigV2>& routes);
// The servers of the "nameserver" lines of a resolv.conf text.
std::vector<std::string> ReadDnsFromOutput(std::string_view text);

class Service final : public IService, public std::enable_shared_from_this<Service> {
 public:
  static framework::errors::Result<std::shared_ptr<Service>> New(const Host& host = {});
  explicit Service(const Host& host);

  protocal::IPConfig GetCardInfo(const std::string& card) override;
  protocal::IntranetCardInfo GetDefaultIntranetCardInfo() override;
  protocal::NetworkConfig GetNetOverview() override;
  UpdateResult UpdateNetConfig(const protocal::NetworkConfig& request) override;
  void WaitBackground() override {}

  void readNetCards();
  framework::errors::Result<std::vector<protocal::IPConfigV2>> getInterfacesList();
  bool getNetCardOperstate(const std::string& card);
  framework::errors::Status getInterfaceByConfig();
  std::vector<protocal::RouteConfigV2> getRouteConfig(const std::string& card);
  framework::errors::Status initRouteConfig();
  protocal::IPView getIPView();
  protocal::RouteView getRouteView();
  std::vector<std::string> getDnsConfig();
  bool updateIpConfig(const std::optional<std::vector<std::string>>& dns, protocal::IPConfigV2 card);
  bool updateDefaultRouteConfig(const std::string& card, const std::string& gateway);
  bool updateNetRouteConfig(const std::vector<protocal::RouteConfig>& routes);
  bool updateRouteConfig(const std::string& card, const std::vector<protocal::RouteConfigV2>& routes);
  framework::errors::Status deleteRouteWithoutDefaultGateway();
  framework::errors::Status addRoute(const std::string& card, const protocal::RouteConfigV2& route);
  bool RestartNetwork(const std::string& card);

  std::map<std::string, protocal::IFConfig> Cards() const;

 private:
  framework::errors::Status nmcli(const std::string& card, const std::string& property, const std::string& value);

  Host host_;
  mutable std::shared_mutex rwMutex_;
  std::map<std::string, protocal::IFConfig> netCards_;
};

}  // namespace internal::network::nm
