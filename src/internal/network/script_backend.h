#pragma once
// The part that the netplan and ifupdown backends share: the card table
// shell, the route script "/etc/network/if-up.d/morvale-route" with the
// static routes and the default gateway, the name-server list rule, the
// intranet card, the construction sequence with its two reconcile threads,
// and the order and answers of UpdateNetConfig. Each backend supplies its own
// card readers, name-server readers and writers, card file writer and restart.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/network/background.h"
#include "internal/network/host.h"
#include "internal/network/service.h"

namespace internal::network {

inline constexpr std::string_view kRouteScriptDir = "/etc/network/if-up.d";
inline constexpr std::string_view kRouteScript = "/etc/network/if-up.d/morvale-route";
inline constexpr std::string_view kFallbackGateway = "192.168.1.1";
inline constexpr std::string_view kSysClassNet = "/sys/class/net";
// How many times a card listing that keeps failing is read again (a second apart).
inline constexpr int kCardListingTries = 30;

// One card of the table.
struct CardInfo {
  protocal::IPStateView state;
  protocal::IPConfig config;
  bool enable = false;
};
using CardTable = std::map<std::string, CardInfo>;
// The table printed as the log lines show it.
std::string CardTableText(const CardTable& table);

// The routes a route script configures, and its default route.
struct ScriptRoutes {
  std::vector<protocal::RouteConfig> routes;
  protocal::RouteConfig def;
};
// Parses the script lines that begin with "route add" (already selected).
ScriptRoutes ParseRouteLines(std::string_view output);
// Rows of "route -n" without its title line (the heading line comes first).
std::vector<protocal::RouteState> ParseRouteTable(std::string_view output, std::string_view command);

// The kernel's table from "route -n" and its first default gateway (type "gw").
std::vector<protocal::RouteState> ReadRouteState(framework::tools::CommandRunner& runner);
protocal::RouteConfig ReadDefaultRouteStatus(framework::tools::CommandRunner& runner);

class ScriptBackend : public IService, public std::enable_shared_from_this<ScriptBackend> {
 public:
  explicit ScriptBackend(const Host& host);
  ~ScriptBackend() override = default;

  // IService
  protocal::IPConfig GetCardInfo(const std::string& card) override;
  protocal::IntranetCardInfo GetDefaultIntranetCardInfo() override;
  protocal::NetworkConfig GetNetOverview() override;
  UpdateResult UpdateNetConfig(const protocal::NetworkConfig& request) override;
  void WaitBackground() override { background_.WaitAll(); }

  // Construction steps 2-5: card table, route script, reconcile threads.
  framework::errors::Status Start();
  // A backend built and started: what each backend's New returns.
  template <class Backend>
  static framework::errors::Result<std::shared_ptr<Backend>> Build(const Host& host) {
    auto s = std::make_shared<Backend>(host);
    if (auto st = s->Start(); !st) return std::unexpected(st.error());
    return s;
  }

  // --- route script, static routes and default gateway ---
  framework::errors::Status initRouteConfig();
  ScriptRoutes readRouteConfig();
  std::vector<protocal::RouteState> getRouteState();
  protocal::RouteView getRouteView();
  bool updateRouteConfig(const std::vector<protocal::RouteConfig>& routes);
  std::string createRouteConfigCommand(const protocal::RouteConfig& route);
  bool runRouteCmd(const std::string& command);
  framework::errors::Result<std::pair<std::uint32_t, std::uint32_t>> parseAndCheckIpMask(const std::string& ip,
                                                                                         const std::string& mask);
  protocal::RouteConfig getDefaultRouteStatus();
  std::string readDefaultRouteConfig();
  bool updateDefaultRouteConfig(const protocal::RouteConfig& route);
  bool writeDefaultGatewayContent(const std::string& command);
  void writeDefaultGateway();

  // --- shared pieces of the two backends ---
  bool getNetCardOperstate(const std::string& card);
  bool updateDns(const std::vector<std::string>& list);
  void writeDefaultDns();
  protocal::DnsView getDnsView();
  CardTable Cards() const;

  // --- what each backend supplies ---
  virtual void readNetCards(bool no_wait) = 0;
  virtual protocal::IPView getIPView() = 0;
  virtual std::vector<std::string> getDnsStatus() = 0;
  virtual std::vector<std::string> getDnsConfig() = 0;
  // Writes at most two servers; called with the object lock held.
  virtual bool writeDns(const std::vector<std::string>& list) = 0;
  // Holds the object lock itself.
  virtual bool updateIpConfig(const std::map<std::string, protocal::IPConfig>& cards,
                              const std::vector<std::string>& dns, const protocal::RouteConfig& def) = 0;
  virtual bool restartNetwork() = 0;
  virtual std::string maskErrorText() const = 0;

 protected:
  // The live state of a card from /sys/class/net and ifconfig; the address
  // and mask are the fields at those positions of the matching lines.
  protocal::IPStateView readIpState(const std::string& card, std::string_view addr_marker, std::size_t addr_field,
                                    std::string_view mask_marker, std::size_t mask_field);
  // The entries of /sys/class/net, retried a second apart for a bounded time.
  std::optional<std::vector<std::string>> listCards(bool log_failure);
  // The host's card names now (without "." and "..").
  std::vector<std::string> hostCardNames();
  void putCards(CardTable table);

  Host host_;
  mutable std::mutex mutex_;  // the object's lock (not re-entrant)
  std::mutex proxyMutex_;     // taken by no operation
  CardTable netCards_;
  Background background_;
};

}  // namespace internal::network
