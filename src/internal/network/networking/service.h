#pragma once
// The backend for hosts whose cards ifupdown keeps (Ubuntu 16): the cards in
// /etc/network/interfaces, name servers through resolvconf, routes and the
// default gateway in the shared route script.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/network/script_backend.h"

namespace internal::network::networking {

inline constexpr std::string_view kInterfaces = "/etc/network/interfaces";
inline constexpr std::string_view kInterfacesBak = "/etc/network/interfaces.bak";
inline constexpr std::string_view kInterfacesDir = "/etc/network/interfaces.d";
inline constexpr std::string_view kResolvconfRun = "/run/resolvconf/resolv.conf";
inline constexpr std::string_view kResolvconfBase = "/etc/resolvconf/resolv.conf.d/base";
inline constexpr std::string_view kResolvConf = "/etc/resolv.conf";

// The significant lines of an interfaces file (trimmed, no blanks, no comments).
std::vector<std::string> InterfacesLines(std::string_view text);
// One card's stanza; an error line when its head is malformed.
protocal::IPConfig ParseCardConfig(const std::string& card, const std::vector<std::string>& lines);
// Every word after the keyword of the lines that begin with it.
std::vector<std::string> ReadDnsFromOutput(std::string_view keyword, std::string_view text);
// The regenerated interfaces file: loopback, then the requested cards that
// the host has (`host_cards`), sorted by name.
std::string CreateNetworkInterfacesContent(const std::map<std::string, protocal::IPConfig>& cards,
                                           const std::vector<std::string>& host_cards, const std::string& dns_text,
                                           bool source_dir);
bool CheckStaticIpConfig(const protocal::IPConfig& c);

class Service final : public ScriptBackend {
 public:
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
  std::string maskErrorText() const override { return "mask invalid"; }

  std::optional<std::vector<std::string>> getInterfacesConfig();
  protocal::IPStateView getIpState16(const std::string& card);
  bool updateDnsWrite16(std::string_view path, const std::string& text);
  bool writeNetworkInterfaces16(const std::string& text);
};

}  // namespace internal::network::networking
