/*
 * Reads and regenerates the ifupdown interfaces file and the resolvconf name-server files of a
 * host. The free functions turn text into values and back without touching the system, and the
 * Service methods put file access, logging and locking around them. readNetCards fills netCards_
 * under mutex_; getIPView and updateIpConfig later use that table under the same lock, so a card
 * that the last reading did not find is left out of a regenerated file. Read failures are logged
 * and come back as an empty list or nullopt, write failures as false. Writing the interfaces file
 * and restarting the network are separate calls.
 */
#include "internal/network/networking/service.h"

#include <algorithm>

#include "framework/tools/atomic_file.h"
#include "framework/utils/log/log.h"
#include "internal/network/common.h"
#include "internal/util/ipv4.h"
#include "internal/util/path_exists.h"

namespace internal::network::networking {

namespace log = framework::log::plain;
using protocal::IPConfig;

namespace {
// These command strings serve as text in the log messages; the reading itself goes through CatFile
// with the path constants.
constexpr std::string_view kCatInterfaces = "cat /etc/network/interfaces";
constexpr std::string_view kCatRun = "cat /run/resolvconf/resolv.conf";
constexpr std::string_view kCatBase = "cat /etc/resolvconf/resolv.conf.d/base";

bool IsIPv4Text(const std::string& s) { return IsDottedIPv4(s) && util::Ipv4StringToInt(s).has_value(); }

// The IPv4 servers of the name-server text, as one option line's words.
std::vector<std::string> DnsWords(const std::string& dns_text) {
  std::vector<std::string> out;
  for (const auto& w : Fields(ToLower(dns_text))) {
    // The text may be a bare address or whole option lines taken from the old file, so the
    // option's own keyword is dropped along with whatever is not an IPv4 address.
    if (w == "dns-nameservers" || !IsIPv4Text(w)) continue;
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  }
  return out;
}
}  // namespace

std::vector<std::string> InterfacesLines(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& raw : Split(text, "\n")) {
    std::string line = Trim(raw);
    // Trimming has to come first: it makes a line of spaces empty and brings an indented "#" to
    // the front. A "#" further along a line does not make it a comment.
    if (line.empty() || line.starts_with("#")) continue;
    out.push_back(line);
  }
  return out;
}

IPConfig ParseCardConfig(const std::string& card, const std::vector<std::string>& lines) {
  IPConfig c;
  // The head is the line where the word after "iface" is the card itself
  // ("eth0" must not find "eth0.100").
  auto is_head = [&](const std::string& line) {
    auto w = Fields(line);
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
      if (w[i] == "iface" && w[i + 1] == card) return true;
    }
    return false;
  };
  auto start = std::find_if(lines.begin(), lines.end(), is_head);
  // A card without a stanza gets a default config, not an error.
  if (start == lines.end()) return c;
  for (auto it = start; it != lines.end(); ++it) {
    auto w = Fields(*it);
    // The branches below read w[1], so a one-word line ends the scan; the values read before it
    // are kept and returned.
    if (w.size() < 2) {
      log::Errorf("{} read ip config for {} failed, items number is too little ({})", kTag, card, *it);
      break;
    }
    if (w[0] == "iface") {
      if (w[1] != card) break;
      // The fourth word is the method, as in "iface eth0 inet static"; with another word count
      // Type stays unset.
      if (w.size() != 4) {
        log::Errorf("{} read ip config for {} failed, items number is not four ({})", kTag, card, *it);
        break;
      }
      c.Type = w[3];
    } else if (w[0] == "address") {
      c.Address = w[1];
    } else if (w[0] == "netmask") {
      c.Netmask = w[1];
    } else if (w[0] == "gateway") {
      c.Gateway = w[1];
    }
  }
  return c;
}

std::vector<std::string> ReadDnsFromOutput(std::string_view keyword, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& raw : Split(text, "\n")) {
    std::string line = Trim(raw);
    if (!line.starts_with(keyword)) continue;
    auto words = Fields(line);
    // The line begins with the keyword, so for a non-empty keyword there is at least one word and
    // begin() + 1 is valid. The words are passed on without checking that they are addresses.
    out.insert(out.end(), words.begin() + 1, words.end());
  }
  return out;
}

bool CheckStaticIpConfig(const IPConfig& c) {
  if (c.Type != "static" || !IsIPv4Text(c.Address) || !IsIPv4Text(c.Netmask)) return false;
  auto prefix = ContiguousPrefix(c.Netmask);
  return prefix && *prefix > 0;
}

std::string CreateNetworkInterfacesContent(const std::map<std::string, IPConfig>& cards,
                                           const std::vector<std::string>& host_cards, const std::string& dns_text,
                                           bool source_dir) {
  std::string out;
  // The file is replaced whole, so this line has to be written again each time for the drop-in
  // directory to stay in use.
  if (source_dir) out += "source /etc/network/interfaces.d/*\n\n";
  out += "auto lo\niface lo inet loopback\n\n";
  auto servers = DnsWords(dns_text);
  for (const auto& [name, c] : cards) {
    // Loopback already has its stanza above, and a second one must not come from the request.
    if (name == "lo" || std::find(host_cards.begin(), host_cards.end(), name) == host_cards.end()) continue;
    // ifup hands these values to a shell: a host card with an odd name is left out.
    if (!IsSafeCardName(name)) {
      log::Warnf("{} net card name ({}) is not allowed in {}, it will be ignored", kTag, name, kInterfaces);
      continue;
    }
    out += "auto " + name + "\n";
    // A card marked static with an unusable address or mask also lands here, so the file never
    // carries a half-filled static stanza.
    if (!CheckStaticIpConfig(c)) {
      out += "iface " + name + " inet dhcp\n\n";
      continue;
    }
    out += "iface " + name + " inet static\n";
    out += "    address " + c.Address + "\n";
    out += "    netmask " + c.Netmask + "\n";
    // Static cards each repeat the same server list; DHCP cards get none from this file.
    if (!servers.empty()) out += "    dns-nameservers " + fmt::format("{}", fmt::join(servers, " ")) + "\n";
    std::string gw = Trim(c.Gateway);
    if (IsCanonicalIP(gw)) out += "    gateway " + gw + "\n\n";
  }
  out += "\n";
  if (!dns_text.empty()) log::Warnf("dns = {}", dns_text);
  return out;
}

framework::errors::Result<std::shared_ptr<Service>> Service::New(const Host& host) { return Build<Service>(host); }

std::optional<std::vector<std::string>> Service::getInterfacesConfig() {
  // A read failure gives nullopt and a readable file without significant lines gives an empty
  // list; readNetCards retries only on the former.
  auto text = CatFile(host_.Path(kInterfaces));
  if (!text) {
    log::Errorf("{} get ip config failed, command ({}) error : {}", kTag, kCatInterfaces, text.error().Text());
    return std::nullopt;
  }
  return InterfacesLines(*text);
}

protocal::IPStateView Service::getIpState16(const std::string& card) {
  return readIpState(card, "inet addr:", 3, "Mask:", 7);
}

// The argument is ignored: the pauses between tries are taken whatever the caller passes.
void Service::readNetCards(bool) {
  std::optional<std::vector<std::string>> names;
  std::optional<std::vector<std::string>> lines;
  for (int i = 0; i < kCardListingTries; ++i) {
    if (i > 0) host_.Sleep(std::chrono::seconds(1));
    names = listCards(true);
    lines = getInterfacesConfig();
    // Both readings must succeed in the same round; if one fails, the next round repeats both.
    if (names && lines) break;
  }
  if (!names || !lines) {
    log::Errorf("{} read net-cards list ({}) failed {} times, the card table stays empty", kTag, kSysClassNet,
                kCardListingTries);
    // Both are emptied even if one of them was read, so the table below is cleared and keeps no
    // cards from an earlier reading.
    names.emplace();
    lines.emplace();
  }
  std::string text;
  {
    // Held while the table is cleared and refilled, so getIPView cannot see it half built. The
    // price is that it waits for the state reads of the cards.
    std::lock_guard lock(mutex_);
    netCards_.clear();
    for (const auto& card : *names) {
      if (card == "lo") continue;
      netCards_[card] = CardInfo{getIpState16(card), ParseCardConfig(card, *lines), getNetCardOperstate(card)};
    }
    text = CardTableText(netCards_);
  }
  log::Debugf("{} read net-cards list ({})  success {}", kTag, kSysClassNet, text);
}

protocal::IPView Service::getIPView() {
  std::lock_guard lock(mutex_);
  protocal::IPView view;
  // Config is present even when no card is enabled, so a caller gets an empty map and not a
  // missing one. State lists disabled cards too.
  view.Config.emplace();
  for (const auto& [name, c] : netCards_) {
    view.State[name] = c.state;
    if (c.enable) (*view.Config)[name] = c.config;
  }
  return view;
}

std::vector<std::string> Service::getDnsStatus() {
  auto text = CatFile(host_.Path(kResolvconfRun));
  if (!text) {
    log::Errorf("{} get dns status failed, command ({}) error : {}", kTag, kCatRun, text.error().Text());
    return {};
  }
  if (text->empty()) {
    log::Errorf("{} get dns status failed, command ({}) return empty", kTag, kCatRun);
    return {};
  }
  return ReadDnsFromOutput("nameserver", *text);
}

std::vector<std::string> Service::getDnsConfig() {
  auto base = CatFile(host_.Path(kResolvconfBase));
  std::vector<std::string> list;
  if (!base) {
    log::Errorf("{} get dns config from base file ({}) failed, command ({}) error : {}", kTag, kResolvconfBase,
                kCatBase, base.error().Text());
  } else if (base->empty()) {
    log::Errorf("{} get dns config from base file ({}) failed, command ({}) return empty", kTag, kResolvconfBase,
                kCatBase);
  } else {
    list = ReadDnsFromOutput("nameserver", *base);
  }
  // An unreadable, empty or server-less base file leads on to the interfaces file, where the
  // servers stand after "dns-nameservers".
  if (!list.empty()) return list;
  auto ifaces = CatFile(host_.Path(kInterfaces));
  if (!ifaces) {
    log::Errorf("{} get dns config from interface ({}) failed, command ({}) error : {}", kTag, kInterfaces,
                kCatInterfaces, ifaces.error().Text());
    return {};
  }
  if (ifaces->empty()) {
    log::Errorf("{} get dns config from interface ({}) failed, command ({}) return empty", kTag, kInterfaces,
                kCatInterfaces);
    return {};
  }
  return ReadDnsFromOutput("dns-nameservers", *ifaces);
}

bool Service::writeDns(const std::vector<std::string>& list) {
  std::string text;
  for (const auto& s : list) {
    if (IsIPv4Text(s)) text += "nameserver " + s + "\n";
  }
  if (text.empty()) {
    log::Errorf("{} update dns failed, config content is empty {}", kTag, ListText(list));
    return false;
  }
  // The base file feeds resolvconf when it rebuilds resolv.conf, so both get the same text. If the
  // base fails, resolv.conf is not touched.
  if (!updateDnsWrite16(kResolvconfBase, text) || !updateDnsWrite16(kResolvConf, text)) return false;
  log::Debugf("{} update dns success {}", kTag, ListText(list));
  return true;
}

bool Service::updateDnsWrite16(std::string_view path, const std::string& text) {
  // Every construction reconciles the name servers: an unchanged file is left
  // alone, and a change replaces it whole (through a symbolic link), so no
  // reader ever meets an empty or half-written resolver file.
  const auto file = host_.Path(path);
  if (auto current = ReadFile(file); current && *current == text) return true;
  if (auto st = framework::tools::WriteFileAtomic(file, text, 0755); !st) {
    log::Errorf("{} write dns config file ({}) failed, {}", kTag, path, st.error().Text());
    return false;
  }
  return true;
}

bool Service::updateIpConfig(const std::map<std::string, IPConfig>& cards, const std::vector<std::string>& dns,
                             const protocal::RouteConfig&) {
  std::lock_guard lock(mutex_);
  std::string dns_text;
  if (!dns.empty()) {
    dns_text = dns.front();
  } else if (auto text = ReadFile(host_.Path(kInterfaces)); text) {
    // sed -n '/^[ ]*dns-nameservers/p'
    for (const auto& line : Split(*text, "\n")) {
      std::string_view l = line;
      while (l.starts_with(' ')) l.remove_prefix(1);
      if (l.starts_with("dns-nameservers")) dns_text += line + "\n";
    }
  } else {
    log::Warnf("{} get dns server through {} failed, {}", kTag, kInterfaces, text.error().Text());
    dns_text = "114.114.114.114";
  }
  std::vector<std::string> host_cards;
  for (const auto& [name, c] : netCards_) host_cards.push_back(name);
  bool source_dir = util::PathExists(host_.Path(kInterfacesDir)).value_or(false);
  if (!writeNetworkInterfaces16(CreateNetworkInterfacesContent(cards, host_cards, dns_text, source_dir))) return false;
  log::Infof("{} update network card {} success", kTag, CardTableText(netCards_));
  return true;
}

bool Service::writeNetworkInterfaces16(const std::string& text) {
  const auto file = host_.Path(kInterfaces);
  const auto bak = host_.Path(kInterfacesBak);
  // The backup comes before any change, and without it the file is left alone.
  if (auto st = CopyFile(file, bak); !st) {
    log::Errorf("{} backup network interfaces file {} failed, {}", kTag, kInterfaces, st.error().Text());
    return false;
  }
  if (!util::PathExists(file).value_or(false)) {
    log::Errorf("{} open {} failed, {}", kTag, kInterfaces, "no such file or directory");
    return false;
  }
  // A failed atomic write leaves the file as it was: there is nothing to roll
  // back, and copying the backup over it would rewrite it in place.
  if (auto st = framework::tools::WriteFileAtomic(file, text, 0644); !st) {
    log::Errorf("{} write network interfaces file {} failed, {}", kTag, kInterfaces, st.error().Text());
    return false;
  }
  return true;
}

bool Service::restartNetwork() {
  auto first = host_.Runner->Run("/bin/systemctl", {"restart", "networking"}, framework::tools::OutputMode::kSeparate);
  // The init script is tried both when systemctl cannot be run and when it exits with a failure.
  if (first && first->Success()) return true;
  const std::string command = "/etc/init.d/networking restart";
  auto second = host_.Runner->Run("/etc/init.d/networking", {"restart"}, framework::tools::OutputMode::kSeparate);
  // Three outcomes in one text: the run error, the exit status of a failed script, or empty for
  // success.
  std::string cause = !second ? second.error().Text() : second->Success() ? "" : second->StatusText();
  if (!cause.empty()) {
    log::Errorf("{} restart network ({}) failed, {}", kTag, command, cause);
    return false;
  }
  log::Debugf("{} restart network ({}) success", kTag, command);
  return true;
}

}  // namespace internal::network::networking
