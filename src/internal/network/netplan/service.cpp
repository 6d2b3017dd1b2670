/*
 * Reads and rewrites the network settings of a netplan host. Free functions parse the output of
 * netplan and resolvectl and the text of resolved.conf, and build the new YAML and resolved.conf;
 * the Service methods feed them through host_, which runs the commands and locates the files.
 * readNetCards builds the card table that getIPView serves under mutex_. updateIpConfig and
 * writeDns change files without applying them, which is left to restartNetwork. A failed command
 * or file access is logged and gives false or an empty result.
 */
#include "internal/network/netplan/service.h"

#include <arpa/inet.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <ctime>

#include "framework/tools/atomic_file.h"
#include "framework/tools/command.h"
#include "framework/utils/log/log.h"
#include "internal/network/common.h"

namespace internal::network::netplan {

namespace log = framework::log::plain;
using protocal::IPConfig;

namespace {

constexpr std::string_view kNetplanCmd = "/usr/sbin/netplan";
constexpr std::string_view kResolvectlCmd = "/usr/bin/resolvectl";
constexpr std::string_view kFallbackNameServer = "114.114.114.114";

struct Cidr {
  std::string address;
  std::string netmask;
};

// "address/prefix" as netplan writes addresses: the address in canonical
// text and the prefix as a mask of the same family.
framework::errors::Result<Cidr> ParseCidr(const std::string& entry) {
  auto slash = entry.find('/');
  auto bad = framework::errors::Fail("invalid CIDR address: " + entry);
  if (slash == std::string::npos) return bad;
  std::string addr = entry.substr(0, slash);
  std::string prefix_text = entry.substr(slash + 1);
  // At most three digits keep std::stoi from overflowing; 999 gets through here and is refused by
  // the range check of its family.
  if (prefix_text.empty() || prefix_text.size() > 3 ||
      !std::all_of(prefix_text.begin(), prefix_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return bad;
  }
  int prefix = std::stoi(prefix_text);
  // The round trip through inet_pton and inet_ntop yields the canonical text: "2001:DB8:0::1"
  // becomes "2001:db8::1".
  unsigned char buf[16] = {};
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, addr.c_str(), buf) == 1) {
    if (prefix > 32) return bad;
    inet_ntop(AF_INET, buf, text, sizeof text);
    return Cidr{text, PrefixToMask(prefix)};
  }
  if (inet_pton(AF_INET6, addr.c_str(), buf) == 1) {
    if (prefix > 128) return bad;
    inet_ntop(AF_INET6, buf, text, sizeof text);
    unsigned char mask[16] = {};
    // Sets bits from the top of each byte. For prefix 20, i = 0 to 15 fill two bytes with ff, and
    // i = 16 to 19 add 80, 40, 20 and 10 hex to make f0, so the mask prints as ffff:f000::.
    for (int i = 0; i < prefix; ++i) mask[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    char mtext[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, mask, mtext, sizeof mtext);
    return Cidr{text, mtext};
  }
  return bad;
}

std::string Scalar(const YAML::Node& n) {
  if (!n || !n.IsScalar()) return "";
  return n.as<std::string>();
}

// A scalar that is no boolean makes as<bool> throw; ParseNetplanConfig catches that and gives up
// the whole text.
bool Flag(const YAML::Node& n) { return n && n.IsScalar() && n.as<bool>(); }

// A YAML scalar: plain when it cannot be read as anything but this text.
std::string Quoted(const std::string& s) {
  bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '/' || c == '@';
  });
  // These texts could be read by YAML as a boolean, a null, a number or a list marker, so they are
  // quoted: eth0 stays plain, while 100 and no get double quotes.
  if (plain && s.front() != '-' && s != "true" && s != "false" && s != "null" && s != "yes" && s != "no" && s != "on" &&
      s != "off" && s != "y" && s != "n" && s != "~" && !std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
      })) {
    return s;
  }
  std::string out = "\"";
  for (char c : s) {
    // Both characters have a meaning inside double quotes, so they need a backslash to stand for
    // themselves.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string LocalTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r fills the caller's own tm, so threads share no result buffer. tm_year counts from
  // 1900 and tm_mon from 0, hence the additions below.
  localtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

bool AllWordsAreIPs(const std::string& entry) {
  auto words = Fields(entry);
  // all_of is true for an empty range, so a blank entry has to be refused here.
  if (words.empty()) return false;
  return std::all_of(words.begin(), words.end(), [](const std::string& w) {
    unsigned char buf[16];
    return inet_pton(AF_INET, w.c_str(), buf) == 1 || inet_pton(AF_INET6, w.c_str(), buf) == 1;
  });
}

}  // namespace

// A card is left out when it is lo, is no mapping, or is static without a usable address, and the
// loop goes on with the next. A YAML exception is different: it also drops the cards already
// gathered.
std::map<std::string, IPConfig> ParseNetplanConfig(std::string_view yaml) {
  std::map<std::string, IPConfig> out;
  YAML::Node ethernets;
  try {
    YAML::Node root = YAML::Load(std::string(yaml));
    if (root && root.IsMap() && root["network"] && root["network"].IsMap()) ethernets = root["network"]["ethernets"];
    if (!ethernets || !ethernets.IsMap() || ethernets.size() == 0) {
      log::Warnf("parse netplan yaml config, server ethernet network is empty");
      return out;
    }
    for (const auto& item : ethernets) {
      std::string card = item.first.as<std::string>();
      const YAML::Node& eth = item.second;
      if (card == "lo" || !eth.IsMap()) continue;
      IPConfig c;
      // One dhcp flag, v4 or v6, is enough to make the card "dhcp". Such a card is kept even
      // without an address, unlike a static one.
      c.Type = (Flag(eth["dhcp4"]) || Flag(eth["dhcp6"])) ? "dhcp" : "static";
      std::vector<std::string> addrs;
      if (eth["addresses"] && eth["addresses"].IsSequence()) {
        for (const auto& a : eth["addresses"]) addrs.push_back(a.IsScalar() ? a.as<std::string>() : "");
      }
      if (c.Type == "static" && addrs.empty()) continue;
      bool parsed = false;
      for (const auto& a : addrs) {
        auto cidr = ParseCidr(a);
        if (!cidr) {
          log::Warnf("{} parse ethernet network card {} address {} failed, {}", kTag, card, a, cidr.error().Text());
          continue;
        }
        c.Address = cidr->address;
        c.Netmask = cidr->netmask;
        parsed = true;
        break;
      }
      if (c.Type == "static" && !parsed) {
        log::Errorf("{} parse ethernet network card {} address is empty, {}", kTag, card, ListText(addrs));
        continue;
      }
      // gateway4 goes before gateway6, and the routes are searched only when both are empty. There
      // the first entry with "default" as its target and a non-empty via counts.
      c.Gateway = Scalar(eth["gateway4"]);
      if (c.Gateway.empty()) c.Gateway = Scalar(eth["gateway6"]);
      if (c.Gateway.empty() && eth["routes"] && eth["routes"].IsSequence()) {
        for (const auto& r : eth["routes"]) {
          if (r.IsMap() && Scalar(r["to"]) == "default" && !Scalar(r["via"]).empty()) {
            c.Gateway = Scalar(r["via"]);
            break;
          }
        }
      }
      out[card] = c;
    }
  } catch (const YAML::Exception& e) {
    log::Errorf("{} unmarshal netplan yaml failed, {}", kTag, e.what());
    return {};
  }
  return out;
}

// Reading starts at the first line containing "global" and stops at the next empty line, which
// keeps the blocks of the single links out. Lines are lower-cased first, so the names below must
// be written in lower case.
std::vector<std::string> ParseResolvectlStatus(std::string_view output) {
  std::vector<std::string> list;
  bool in_global = false;
  for (const auto& raw : Split(output, "\n")) {
    std::string line = ToLower(Trim(raw));
    if (!in_global) {
      if (line.find("global") == std::string::npos) continue;
      in_global = true;
    } else if (line.empty()) {
      break;
    }
    auto parts = Split(line, ":");
    if (parts.size() < 2) continue;
    const std::string& name = parts[0];
    std::string value = Trim(parts[1]);
    if (name.find("current dns server") != std::string::npos) list.push_back(value);
    if (name.find("dns servers") != std::string::npos && list.empty()) list = {value};
    if (name.find("fallback dns servers") != std::string::npos) list.push_back(value);
  }
  return list;
}

std::vector<std::string> ParseResolvedConf(std::string_view text) {
  std::vector<std::string> list;
  for (const auto& raw : Split(text, "\n")) {
    auto parts = Split(ToLower(Trim(raw)), "=");
    if (parts.size() < 2) continue;
    // A commented setting keeps its "#" in the key, as in "#dns", and is therefore passed over.
    std::string key = Trim(parts[0]);
    if (key != "dns" && key != "fallbackdns") continue;
    auto words = Fields(parts[1]);
    if (!words.empty()) list.push_back(words.front());
  }
  return list;
}

std::string RewriteResolvedConf(std::string_view text, const std::vector<std::string>& servers) {
  auto lines = Split(text, "\n");
  for (auto& line : lines) {
    auto parts = Split(line, "=");
    if (parts.size() < 2) continue;
    std::string_view key = parts[0];
    while (key.starts_with('#')) key.remove_prefix(1);
    std::string k = ToLower(Trim(key));
    if (k == "dns" && !servers.empty()) {
      line = "DNS=" + servers[0];
    } else if (k == "fallbackdns" && servers.size() == 2) {
      line = "FallbackDNS=" + servers[1];
    } else if (k == "fallbackdns") {
      line = "#FallbackDNS=" + parts[1];
    }
  }
  // Joined as it was cut, so a final newline stays one newline.
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

std::string CreateNetPlanConfigContent(const std::map<std::string, IPConfig>& cards, const std::string& gateway,
                                       const std::vector<std::string>& dns) {
  std::string body;
  for (const auto& [name, c] : cards) {
    // A type other than "static", an empty one included, is written as DHCP for both families, and
    // the card's address, mask and gateway are ignored.
    if (c.Type != "static") {
      body += "        " + Quoted(name) + ":\n";
      body += "            dhcp4: true\n            dhcp6: true\n            addresses: []\n";
      body += "            nameservers:\n                addresses: []\n                search: []\n";
      continue;
    }
    auto prefix = ContiguousPrefix(c.Netmask);
    if (!IsDottedIPv4(c.Address) || !prefix || *prefix == 0) continue;
    std::string server(kFallbackNameServer);
    // Only the first server is considered, and each static card gets the same one. The constant
    // stays when the list is empty or its first entry is not a single canonical address.
    if (!dns.empty() && IsCanonicalIP(Trim(dns.front()))) server = Trim(dns.front());
    // The card's own gateway goes before the shared one. When the choice ends up empty, the card
    // gets no default route.
    std::string via = !c.Gateway.empty() && IsCanonicalIP(c.Gateway) ? c.Gateway : gateway;
    body += "        " + Quoted(name) + ":\n";
    body += "            dhcp4: false\n            dhcp6: false\n";
    body += fmt::format("            addresses:\n                - {}/{}\n", c.Address, *prefix);
    body += "            nameservers:\n                addresses:\n                    - " + server +
            "\n                search: []\n";
    if (!via.empty())
      body += "            routes:\n                - to: default\n                  via: " + via + "\n";
  }
  std::string out = "network:\n";
  // An empty mapping is spelled out as {}, because a bare "ethernets:" would be a null in YAML.
  out += body.empty() ? "    ethernets: {}\n" : "    ethernets:\n" + body;
  out += "    version: 2\n";
  return out;
}

framework::errors::Result<std::shared_ptr<Service>> Service::New(const Host& host) { return Build<Service>(host); }

protocal::IPStateView Service::getIpState(const std::string& card) {
  return readIpState(card, "inet ", 2, "netmask", 4);
}

// A failed command gives the same empty map as a configuration without cards; only the log tells
// them apart.
std::map<std::string, IPConfig> Service::getIpConfig() {
  auto out = host_.Runner->Output(std::string(kNetplanCmd), {"get"});
  if (!out) {
    log::Errorf("{} exec netplan get failed, {}", kTag, out.error().Text());
    return {};
  }
  return ParseNetplanConfig(*out);
}

void Service::readNetCards(bool no_wait) {
  std::optional<std::vector<std::string>> names;
  // The pause lies between tries, so a listing that works at once costs no delay.
  for (int i = 0; i < kCardListingTries && !names; ++i) {
    if (i > 0) host_.Sleep(std::chrono::seconds(1));
    names = listCards(true);
  }
  if (!names) {
    log::Errorf("{} read net-cards list ({}) failed {} times, the card table stays empty", kTag, kSysClassNet,
                kCardListingTries);
    names.emplace();
  }
  CardTable table;
  for (const auto& card : *names) {
    if (card == "lo") continue;
    table[card] = CardInfo{getIpState(card), {}, getNetCardOperstate(card)};
  }
  for (const auto& [card, config] : getIpConfig()) {
    auto it = table.find(card);
    if (it == table.end()) {
      // netplan may describe a card the host does not list. It enters the table with an empty
      // state and false as its last value.
      table[card] = CardInfo{{}, config, false};
      continue;
    }
    it->second.config = config;
    // A DHCP card may still be waiting for its lease, so its state is read again once a second, up
    // to 20 times, until an address shows. This can hold the caller for about 20 seconds per card;
    // no_wait avoids it.
    if (no_wait || config.Type != "dhcp" || !it->second.state.Address.empty() || card.starts_with("docker")) continue;
    for (int i = 0; i < 20 && it->second.state.Address.empty(); ++i) {
      log::Infof("get ip of card:{} next second, i:{}", card, i);
      host_.Sleep(std::chrono::seconds(1));
      it->second.state = getIpState(card);
    }
  }
  // The text is made before the move, since the table's content cannot be relied on afterwards.
  std::string text = CardTableText(table);
  putCards(std::move(table));
  log::Debugf("{} read net-cards list ({})  success {}", kTag, kSysClassNet, text);
}

protocal::IPView Service::getIPView() {
  std::lock_guard lock(mutex_);
  protocal::IPView view;
  // Config is made present up front, so a host without configured cards shows an empty map and not
  // a missing one.
  view.Config.emplace();
  for (const auto& [name, c] : netCards_) {
    view.State[name] = c.state;
    // State lists each card of the table, but Config only those that are enabled and have a type.
    if (!c.config.Type.empty() && c.enable) (*view.Config)[name] = c.config;
  }
  return view;
}

std::vector<std::string> Service::getDnsStatus() {
  const std::string command = std::string(kResolvectlCmd) + " status";
  auto out = host_.Runner->Output(std::string(kResolvectlCmd), {"status"});
  if (!out) {
    log::Errorf("{} get dns status failed, command ({}) error : {}", kTag, command, out.error().Text());
    return {};
  }
  // A command that succeeds without printing anything is treated as a failure too, since there is
  // no block to parse.
  if (out->empty()) {
    log::Errorf("{} get dns status failed, command ({}) return empty", kTag, command);
    return {};
  }
  return ParseResolvectlStatus(*out);
}

std::vector<std::string> Service::getDnsConfig() {
  auto text = ReadFile(host_.Path(kResolvedConf));
  if (!text) {
    log::Errorf("{} read systemd resolved config file({}) failed, {}", kTag, kResolvedConf, text.error().Text());
    return {};
  }
  return ParseResolvedConf(*text);
}

bool Service::writeDns(const std::vector<std::string>& list) {
  const auto path = host_.Path(kResolvedConf);
  // The present text is needed first because the rewrite edits its lines; an unreadable file
  // therefore ends the update before anything is written.
  auto text = ReadFile(path);
  if (!text) {
    log::Errorf("{} update systemd resolved config file({}) failed, {}", kTag, kResolvedConf, text.error().Text());
    return false;
  }
  // A value reaches the file only when every word of it is an address: a
  // newline or "=" in it would add lines of its own.
  std::vector<std::string> servers;
  for (const auto& s : list) {
    if (AllWordsAreIPs(s) && s.find('\n') == std::string::npos) servers.push_back(Trim(s));
  }
  if (servers.empty()) {
    log::Errorf("{} update systemd resolved config file({}) failed, no name server address in {}", kTag, kResolvedConf,
                ListText(list));
    return false;
  }
  if (auto st = framework::tools::WriteFileAtomic(path, RewriteResolvedConf(*text, servers), 0755); !st) {
    log::Errorf("{} write systemd resolved config file({}) failed, {}", kTag, kResolvedConf, st.error().Text());
    return false;
  }
  log::Debugf("{} update dns success {}", kTag, ListText(servers));
  return true;
}

// Works out name servers, gateway and the permitted cards, then writes the YAML. The card table is
// not refreshed here, so the success message shows the cards as they were last read.
bool Service::updateIpConfig(const std::map<std::string, IPConfig>& cards, const std::vector<std::string>& dns,
                             const protocal::RouteConfig& def) {
  std::lock_guard lock(mutex_);
  // An empty request means keep the servers that resolved.conf already names.
  std::vector<std::string> servers = dns.empty() ? getDnsConfig() : dns;
  std::string gateway = def.Gateway;
  // A missing or malformed gateway is replaced by the one from readDefaultRouteConfig. If that is
  // no canonical address either, it is cleared, and only cards with a gateway of their own get a
  // default route.
  if (gateway.empty() || !IsCanonicalIP(gateway)) {
    gateway = readDefaultRouteConfig();
    if (!IsCanonicalIP(gateway)) gateway.clear();
  }
  // Only cards of this host reach the file.
  auto names = hostCardNames();
  std::map<std::string, IPConfig> known;
  for (const auto& [name, c] : cards) {
    if (name != "." && name != ".." && std::find(names.begin(), names.end(), name) != names.end()) known[name] = c;
  }
  if (!writeNetPlanConfig22(CreateNetPlanConfigContent(known, gateway, servers))) return false;
  log::Infof("{} update network card {} config success", kTag, CardTableText(netCards_));
  return true;
}

bool Service::writeNetPlanConfig22(const std::string& text) {
  if (text.empty()) return false;
  auto entries = ListDir(host_.Path(kNetplanDir));
  if (!entries) {
    log::Errorf("{} read netPlan dir( {} ) failed, {}", kTag, kNetplanDir, entries.error().Text());
    return false;
  }
  // The first .yaml file in name order is overwritten as a whole: of 01-a.yaml and 50-b.yaml,
  // 01-a.yaml is taken and 50-b.yaml stays as it is. This name serves when the directory has no
  // such file.
  std::string file = "00-installer-config.yaml.yaml";
  for (const auto& e : *entries) {
    if (!e.IsDir && e.Name.ends_with(".yaml")) {
      file = e.Name;
      break;
    }
  }
  std::string shown = std::string(kNetplanDir) + "/" + file;
  std::string content =
      fmt::format("# This is the network config written by morvale-server at {}\n{}", LocalTime(host_.Now()), text);
  if (auto st = framework::tools::WriteFileAtomic(host_.Path(shown), content, 0755); !st) {
    log::Errorf("{} write netPlan file( {} ) failed, {}", kTag, shown, st.error().Text());
    return false;
  }
  return true;
}

bool Service::restartNetwork() {
  std::lock_guard lock(mutex_);
  // ok_text takes two values, tag and command, and fail_text a third, the cause. They are passed
  // through fmt::runtime, so a wrong number of placeholders is not caught at compile time.
  struct Step {
    const char* program;
    std::vector<std::string> args;
    const char* ok_text;
    const char* fail_text;
  };
  // The order matters, as the first failure returns and the later steps do not run. Restarting
  // systemd-resolved makes it read the rewritten resolved.conf.
  const Step steps[] = {
      {"netplan", {"apply"}, "{} netplan apply ({}) success", "{} netplan apply ({}) failed, {}"},
      {"systemctl",
       {"restart", "systemd-resolved"},
       "{} restart resolved ({}) success",
       "{} restart resolved ({}) failed, {}"},
      {"service",
       {"systemd-networkd", "restart"},
       "{} restart network ({}) success",
       "{} restart network ({}) failed, {}"},
  };
  for (const auto& s : steps) {
    std::string command = s.program;
    for (const auto& a : s.args) command += " " + a;
    auto run = host_.Runner->Run(s.program, s.args, framework::tools::OutputMode::kSeparate);
    // Both kinds of failure end up in one text: the command could not be run, or it ran and
    // reported no success. An empty cause means the step worked.
    std::string cause = !run ? run.error().Text() : run->Success() ? "" : run->StatusText();
    if (!cause.empty()) {
      log::Logf(framework::log::Level::Error, fmt::runtime(s.fail_text), kTag, command, cause);
      return false;
    }
    log::Logf(framework::log::Level::Debug, fmt::runtime(s.ok_text), kTag, command);
  }
  return true;
}

}  // namespace internal::network::netplan
