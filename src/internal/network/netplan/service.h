#pragma once
// The backend for hosts whose cards netplan keeps (Ubuntu 22): netplan YAML
// in /etc/netplan, name servers in /etc/systemd/resolved.conf, routes and the
// default gateway in the shared route script.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/network/script_backend.h"

namespace internal::network::netplan {

inline constexpr std::string_view kResolvedConf = "/etc/systemd/resolved.conf";
inline constexpr std::string_view kNetplanDir = "/etc/netplan";

// The cards of a "netplan get" output; problems are logged and give an
// empty map.
std::map<std::string, protocal::IPConfig> ParseNetplanConfig(std::string_view yaml);
// The live servers of a "resolvectl status" output (its global block).
std::vector<std::string> ParseResolvectlStatus(std::string_view output);
// The DNS and FallbackDNS servers of a resolved.conf text.
std::vector<std::string> ParseResolvedConf(std::string_view text);
// resolved.conf rewritten for at most two servers (all already checked).
std::string RewriteResolvedConf(std::string_view text, const std::vector<std::string>& servers);
// The netplan YAML for the requested cards; `cards` are only cards the host
// has, `gateway` an address in canonical text or empty.
std::string CreateNetPlanConfigContent(const std::map<std::string, protocal::IPConfig>& cards,
                                       const std::string& gateway, const std::vector<std::string>& dns);

class Service final : public ScriptBackend {
 public:
  // Builds the object, reads the cards, prepares and runs the route script
  // and starts the two reconcile threads.
  static framework::errors::Result<std::shared_ptr<Service>> New(const Host& host = {});
  explicit Service(const Host& host) : ScriptBackend(host) {}

  void readNetCards(bool no_wait) override;
  protocal::IPView getIPView() override;
  std::vector<std::string> getDnsStatus() override;
  std::vector<std::string> getDnsConfig() override;
  bool writeDns(const std::vector<std::string>& list) override;
  bool updateIpConfig(const std::map<std::string, protocal::IPConfig>& cards, const std::vector<std::string>& dns,
                      const protocal::RouteConfig& def) override;
  bool restartNetwork() override;
  std::string maskErrorText() const override { return "invalid mask"; }

  protocal::IPStateView getIpState(const std::string& card);
  std::map<std::string, protocal::IPConfig> getIpConfig();
  bool writeNetPlanConfig22(const std::string& text);
};

}  // namespace internal::network::netplan
