/*
 * Keeps a table of network cards built from the host's interface list, ifcfg files and route
 * files, and applies requested settings with nmcli, the route command and rewritten route files.
 * New fills the table first and then creates missing route files for the cards in it.
 * UpdateNetConfig sets card properties, then the default gateway, then the routes, and restarts
 * last, because nmcli changes a stored profile that takes effect on activation. netCards_ is
 * guarded by rwMutex_, which must not be taken twice by one thread, so methods that lock it are
 * called with it released. The update path changes the host and not the table, which readNetCards
 * fills.
 */
#include "internal/network/nm/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>

#include "framework/tools/atomic_file.h"
#include "framework/tools/errno_text.h"
#include "framework/utils/log/log.h"
#include "internal/network/common.h"
#include "internal/network/script_backend.h"
#include "internal/util/ipv4.h"

namespace internal::network::nm {

namespace log = framework::log::plain;
using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Status;
using protocal::IPConfigV2;
using protocal::RouteConfigV2;

namespace {
constexpr std::string_view kCatResolv = "cat /etc/resolv.conf";
constexpr std::string_view kHostMask = "255.255.255.255";

// The doubled braces print as single ones in fmt; the text is meant for the log.
std::string IfcfgText(const IPConfigV2& c) {
  return fmt::format(
      "{{Name:{} IPAddr:{} Netmask:{} Gateway:{} DefRoute:{} Enable:{} MACAddress:{} StaticIP:{} "
      "DHCPType:{} DNS1:{} DNS2:{}}}",
      c.Name, c.IPAddr, c.Netmask, c.Gateway, c.DefRoute, c.Enable, c.MACAddress, c.StaticIP, c.DHCPType, c.DNS1,
      c.DNS2);
}

std::string TableText(const std::map<std::string, protocal::IFConfig>& table) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, c] : table) {
    if (!first) out += " ";
    first = false;
    out += name + ":{IPConfigInfo:" + IfcfgText(c.IPConfigInfo) + " RouteConfigInfo:[";
    for (std::size_t i = 0; i < c.RouteConfigInfo.size(); ++i) {
      const auto& r = c.RouteConfigInfo[i];
      out += (i ? " {" : "{") + r.Type + " " + r.DstIP + " " + r.Gateway + " " + r.Netmask + "}";
    }
    out += "]}";
  }
  return out + "]";
}

// The route's values as a route command may carry them.
Status CheckRoute(const RouteConfigV2& r) {
  if (r.Type != "host" && r.Type != "net") return Fail("unknown route type " + r.Type);
  if (!IsDottedIPv4(r.DstIP)) return Fail("invalid destination " + r.DstIP);
  if (!IsDottedIPv4(r.Gateway)) return Fail("invalid gateway " + r.Gateway);
  if (r.Type == "net") {
    auto prefix = ContiguousPrefix(r.Netmask);
    if (!prefix) return Fail("invalid netmask " + r.Netmask);
  }
  return {};
}

std::string CommandText(const std::string& program, const std::vector<std::string>& args) {
  std::string out = program;
  for (const auto& a : args) out += " " + a;
  return out;
}
}  // namespace

IPConfigV2 ParseIfcfg(std::string_view text) {
  IPConfigV2 c;
  auto lines = Split(text, "\n");
  // Text that ends in a newline splits into one extra empty piece, which would otherwise be logged
  // as a bad line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (auto line : lines) {
    if (line.ends_with('\r')) line.pop_back();  // line reading drops a CRLF end
    // Read through a 4096-byte buffer: of a longer line the last piece counts.
    if (line.size() > 4096) line = line.substr((line.size() - 1) / 4096 * 4096);
    auto parts = Split(line, "=");
    // A setting must hold exactly one "=". Blank lines and comments without one give a single
    // part, a value that contains "=" gives three, and both are skipped with a warning.
    if (parts.size() != 2) {
      log::Warnf("get split data len:{} err", parts.size());
      continue;
    }
    // Keys match in any letter case; values are compared and stored as they stand.
    std::string key = framework::tools::ToUpper(parts[0]);
    const std::string& value = parts[1];
    if (key == "DNS1") {
      c.DNS1 = value;
    } else if (key == "DNS2") {
      c.DNS2 = value;
    } else if (key == "NAME") {
      c.Name = value;
    } else if (key == "IPADDR") {
      c.IPAddr = value;
    } else if (key == "GATEWAY") {
      c.Gateway = value;
    } else if (key == "NETMASK") {
      c.Netmask = value;
    } else if (key == "DEFROUTE") {
      c.DefRoute = value == "yes";
    } else if (key == "BOOTPROTO") {
      // Folds the protocol into two cases, so BOOTPROTO=none ends as "static" with StaticIP true,
      // and so does an unknown word after a warning. Without a BOOTPROTO line both fields keep
      // their defaults.
      if (value == "dhcp") {
        c.DHCPType = "dhcp";
        c.StaticIP = false;
      } else {
        if (value != "static" && value != "none") log::Warnf("unknown BOOTPROTO:{} use default none", value);
        c.DHCPType = "static";
        c.StaticIP = true;
      }
    } else {
      log::Debugf("ignore type:{}", key);
    }
  }
  return c;
}

std::vector<RouteConfigV2> ParseRouteFile(std::string_view text) {
  std::vector<RouteConfigV2> routes;
  int n = 0;
  std::string dst;
  std::string mask;
  for (auto line : Split(text, "\n")) {
    if (line.ends_with('\r')) line.pop_back();
    // The pattern is rebuilt for each line because n grows. With n = 0 the line ADDRESS10=x also
    // matches, but its key comes out as ADDRESS1 and fits no branch below.
    std::regex group("^(.*)" + std::to_string(n) + "=(.*)$");
    std::smatch m;
    if (!std::regex_match(line, m, group)) continue;
    std::string key = m[1];
    std::string value = m[2];
    if (key == "ADDRESS") {
      dst = value;
    } else if (key == "NETMASK") {
      mask = value;
    } else if (key == "GATEWAY") {
      routes.push_back({mask == kHostMask ? "host" : "net", dst, value, mask});
      ++n;
      // Cleared so that a group lacking an address or mask does not inherit the one before it.
      dst.clear();
      mask.clear();
    }
  }
  return routes;
}

// Writes what ParseRouteFile reads back: numbers from 0 without gaps and GATEWAY last in each
// group. An empty list gives empty text, which stands for a card without routes.
std::string RouteFileContent(const std::vector<RouteConfigV2>& routes) {
  std::string out;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const auto& r = routes[i];
    // A host route gets the full mask whatever the request said, since the parser recognises its
    // type by that mask alone.
    std::string mask = r.Type == "host" ? std::string(kHostMask) : r.Netmask;
    out += fmt::format("ADDRESS{0}={1}\nNETMASK{0}={2}\nGATEWAY{0}={3}\n\n", i, r.DstIP, mask, r.Gateway);
  }
  return out;
}

std::vector<std::string> ReadDnsFromOutput(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& raw : Split(text, "\n")) {
    std::string line = Trim(raw);
    if (!line.starts_with("nameserver")) continue;
    auto words = SplitSpaceRuns(line);
    // Word 0 is the keyword itself.
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!words[i].empty()) out.push_back(words[i]);
    }
  }
  return out;
}

Service::Service(const Host& host) : host_(host.Completed()) {}

framework::errors::Result<std::shared_ptr<Service>> Service::New(const Host& host) {
  auto s = std::make_shared<Service>(host);
  // Must run before initRouteConfig, which walks the table. A failed card listing still yields a
  // service with an empty table, whereas a route file that cannot be created makes New fail.
  s->readNetCards();
  if (auto st = s->initRouteConfig(); !st) return std::unexpected(st.error());
  log::Debugf("{} initialize success", kTag);
  return s;
}

// Returns a copy, so callers can do slow file work over the cards without holding the lock.
std::map<std::string, protocal::IFConfig> Service::Cards() const {
  std::shared_lock lock(rwMutex_);
  return netCards_;
}

void Service::readNetCards() {
  framework::errors::Result<std::vector<IPConfigV2>> list = Fail("not read");
  for (int i = 0; i < kCardListingTries; ++i) {
    if (i > 0) host_.Sleep(std::chrono::seconds(1));
    list = getInterfacesList();
    if (list) break;
    log::Warnf("get net interface failed err:{}", list.error().Text());
  }
  if (!list) {
    log::Errorf("{} read net interface list failed {} times, the card table stays empty", kTag, kCardListingTries);
    // The old table is replaced by an empty one after the last failed try; stale cards are not
    // kept.
    list.emplace();
  }
  std::map<std::string, protocal::IFConfig> table;
  for (auto c : *list) {
    // The operstate file decides here and overrides the value getInterfacesList set from the
    // addresses.
    c.Enable = getNetCardOperstate(c.Name);
    // Routes start empty on each reading because getInterfaceByConfig appends to them; reusing the
    // old entries would double the list.
    table[c.Name] = protocal::IFConfig{c, {}};
  }
  log::Infof("get net interface list :{}", TableText(table));
  {
    // The table is built without the lock and moved in at once, so readers wait just for the move.
    std::unique_lock lock(rwMutex_);
    netCards_ = std::move(table);
  }
  (void)getInterfaceByConfig();
}

framework::errors::Result<std::vector<IPConfigV2>> Service::getInterfacesList() {
  auto list = host_.Interfaces();
  if (!list) {
    log::Errorf("get net interface failed, err:{}", list.error().Text());
    return Fail(list.error());
  }
  std::vector<IPConfigV2> out;
  for (const auto& ni : *list) {
    if (ni.Loopback) continue;
    IPConfigV2 c;
    c.Name = ni.Name;
    c.MACAddress = ni.Mac;
    // Takes the first usable IPv4 address and ignores the rest. A card without one is still
    // listed, with an empty address and mask.
    for (const auto& a : ni.Addrs) {
      std::string text = a.Text();
      if (text.find('.') == std::string::npos) {
        log::Warnf("ipv6");
        continue;
      }
      // Guards the four byte reads below and the range of the prefix, which for IPv4 runs from 0
      // to 32.
      if (a.IP.size() != 4 || a.Prefix < 0 || a.Prefix > 32) {
        log::Warnf("parse ip failed, err:{}", "invalid CIDR address: " + text);
        continue;
      }
      c.IPAddr = fmt::format("{}.{}.{}.{}", a.IP[0], a.IP[1], a.IP[2], a.IP[3]);
      c.Netmask = PrefixToMask(a.Prefix);
      c.Enable = true;
      break;
    }
    out.push_back(c);
  }
  return out;
}

// True for a state of exactly "up"; "down" and "unknown" both give false. If the file cannot be
// read the card counts as enabled, so a read error does not hide it from the configured cards.
bool Service::getNetCardOperstate(const std::string& card) {
  auto text = ReadFile(host_.Path(std::string(kSysClassNet) + "/" + card + "/operstate"));
  if (!text) {
    log::Errorf("{} get net card \"{}\" state failed: {}, default enable", kTag, card, text.error().Text());
    return true;
  }
  return Trim(*text) == "up";
}

Status Service::getInterfaceByConfig() {
  auto entries = ListDir(host_.Path(kScriptsDir));
  if (!entries) {
    log::Warnf("read dir:{} failed, err:{}", kScriptsDir, entries.error().Text());
    return Fail(entries.error());
  }
  for (const auto& e : *entries) {
    if (e.IsDir) {
      log::Warnf("find dir:{} in :{}, ignore", e.Name, kScriptsDir);
      continue;
    }
    if (e.Name.size() <= 4) continue;
    if (e.Name.starts_with("route")) {
      auto dash = e.Name.find('-');
      // Cuts at the first dash, so "route-eth0" gives eth0 and "route-br-lan" gives br-lan.
      std::string card = dash == std::string::npos ? e.Name : e.Name.substr(dash + 1);
      // The file is read before the lock is taken; the card is looked up afterwards under it,
      // because the table may have been replaced meanwhile.
      auto routes = getRouteConfig(card);
      std::unique_lock lock(rwMutex_);
      auto it = netCards_.find(card);
      if (!routes.empty() && it != netCards_.end()) {
        auto& list = it->second.RouteConfigInfo;
        list.insert(list.end(), routes.begin(), routes.end());
      }
    } else if (e.Name.starts_with("ifcfg")) {
      auto path = host_.Path(std::string(kScriptsDir) + e.Name);
      auto text = ReadFile(path);
      if (!text) {
        log::Warnf("open file:{} failed, err:{} ", std::string(kScriptsDir) + e.Name, text.error().Text());
        continue;
      }
      IPConfigV2 f = ParseIfcfg(*text);
      std::unique_lock lock(rwMutex_);
      // The match is on the NAME value inside the file, not on the file's own name; an unknown
      // name is skipped.
      auto it = netCards_.find(f.Name);
      if (it == netCards_.end()) continue;
      auto& c = it->second.IPConfigInfo;
      // Address, netmask and MAC stay as the interface list reported them. These six come from the
      // file because that list does not carry them.
      c.StaticIP = f.StaticIP;
      c.DefRoute = f.DefRoute;
      c.DNS1 = f.DNS1;
      c.DNS2 = f.DNS2;
      c.Gateway = f.Gateway;
      c.DHCPType = f.DHCPType;
    }
  }
  return {};
}

// An unreadable file and a file without routes both give an empty list; the first is also logged.
std::vector<RouteConfigV2> Service::getRouteConfig(const std::string& card) {
  auto text = ReadFile(host_.Path(std::string(kRouteFilePrefix) + card));
  if (!text) {
    log::Errorf("Error opening route config file: {}", text.error().Text());
    return {};
  }
  return ParseRouteFile(*text);
}

Status Service::initRouteConfig() {
  for (const auto& [name, c] : Cards()) {
    std::string shown = std::string(kRouteFilePrefix) + name;
    auto path = host_.Path(shown);
    // Created only when missing, in one step: a file another request writes
    // meanwhile is never blanked.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // A file that is already there is kept with its contents, so running this again does no harm.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      // Turned into text at once, because later calls may change errno.
      std::string cause = framework::tools::ErrnoText(errno);
      log::Warnf("{} create route config file ({}) failed, {}", kTag, shown, cause);
      return Fail(
          Error(fmt::format("create route config file ({}) failed, {}", shown, cause), std::string(kErrBackendInit)));
    }
    ::fchmod(fd, 0644);  // whatever the process's umask
    ::close(fd);
  }
  return {};
}

// An unknown card gives an empty config and no error.
protocal::IPConfig Service::GetCardInfo(const std::string& card) {
  std::shared_lock lock(rwMutex_);
  auto it = netCards_.find(card);
  if (it == netCards_.end()) return {};
  const auto& c = it->second.IPConfigInfo;
  return {c.IPAddr, c.Netmask, c.DHCPType, c.Gateway};
}

// Picks the first enabled card in name order, the order of the map, and returns an empty result if
// none is enabled. It works on a copy of the table.
protocal::IntranetCardInfo Service::GetDefaultIntranetCardInfo() {
  for (const auto& [name, c] : Cards()) {
    const auto& ip = c.IPConfigInfo;
    if (!ip.Enable) continue;
    protocal::IntranetCardInfo info{name, ip.IPAddr, {}, ip.IsStaticIp()};
    if (auto n = util::Ipv4StringToInt(ip.IPAddr); n) {
      info.NetIP = {static_cast<std::uint8_t>(*n >> 24), static_cast<std::uint8_t>(*n >> 16),
                    static_cast<std::uint8_t>(*n >> 8), static_cast<std::uint8_t>(*n)};
    }
    return info;
  }
  return {};
}

protocal::IPView Service::getIPView() {
  std::shared_lock lock(rwMutex_);
  protocal::IPView view;
  view.Config.emplace();
  for (const auto& [name, card] : netCards_) {
    const auto& c = card.IPConfigInfo;
    // Config holds the enabled cards, State every card of the table.
    if (c.Enable) (*view.Config)[name] = {c.IPAddr, c.Netmask, c.DHCPType, c.Gateway};
    view.State[name] = {c.IPAddr, c.MACAddress, c.Netmask};
  }
  return view;
}

std::vector<std::string> Service::getDnsConfig() {
  auto text = CatFile(host_.Path(kResolvConf));
  if (!text) {
    log::Errorf("{} get dns config from base file ({}) failed, command ({}) error : {}", kTag, kResolvConf, kCatResolv,
                text.error().Text());
    return {};
  }
  if (text->empty()) {
    log::Errorf("{} get dns config from base file ({}) failed, command ({}) return empty", kTag, kResolvConf,
                kCatResolv);
    return {};
  }
  return ReadDnsFromOutput(*text);
}

protocal::RouteView Service::getRouteView() {
  protocal::RouteView view;
  // The system's routes are read before the lock is taken, so a slow command does not block
  // writers of the table.
  view.Default = ReadDefaultRouteStatus(*host_.Runner);
  view.State = ReadRouteState(*host_.Runner);
  view.Config.emplace();
  std::shared_lock lock(rwMutex_);
  for (const auto& [name, card] : netCards_) {
    for (const auto& r : card.RouteConfigInfo) view.Config->push_back({r.Gateway, name, r.Netmask, r.Type, r.DstIP});
  }
  return view;
}

protocal::NetworkConfig Service::GetNetOverview() {
  protocal::NetworkConfig out;
  // Each part takes its own lock and releases it, so the parts may come from slightly different
  // moments. Name servers have one source here, hence the same list for Config and State.
  out.IP = getIPView();
  auto dns = getDnsConfig();
  out.Dns.Config = dns;
  out.Dns.State = dns;
  out.Route = getRouteView();
  out.Reboot = false;
  return out;
}

Status Service::nmcli(const std::string& card, const std::string& property, const std::string& value) {
  auto out = host_.Runner->Output("nmcli", {"con", "mod", card, property, value});
  if (!out) return Fail(out.error());
  return {};
}

bool Service::updateIpConfig(const std::optional<std::vector<std::string>>& dns, IPConfigV2 card) {
  // Held until the method returns, nmcli calls included, so two card updates cannot mix their
  // steps. For that reason nothing called from here may take rwMutex_.
  std::unique_lock lock(rwMutex_);
  // "none" in a request means fixed addressing, as it does for BOOTPROTO in ParseIfcfg.
  if (card.DHCPType == "none") card.DHCPType = "static";
  const std::string& name = card.Name;
  auto refused = [](std::string why) { return Status(Fail(std::move(why))); };
  if (!netCards_.contains(name)) {
    log::Errorf("updateIpConfig set ipv4.dns failed,err:{}", "unknown net card " + name);
    return false;
  }
  // A missing list leaves the servers alone, while a present but empty one joins to "" and clears
  // them.
  if (dns) {
    std::string joined;
    Status st;
    for (const auto& s : *dns) {
      if (s.empty()) continue;
      // One malformed server refuses the whole list before nmcli is called, so no partial list is
      // stored.
      if (!IsDottedIPv4(s)) {
        st = refused("invalid name server " + s);
        break;
      }
      joined += (joined.empty() ? "" : " ") + s;
    }
    if (st) st = nmcli(name, "ipv4.dns", joined);
    if (!st) {
      log::Errorf("updateIpConfig set ipv4.dns failed,err:{}", st.error().Text());
      return false;
    }
  }
  if (card.DHCPType == "dhcp") {
    // The switch to auto comes first: a profile with the manual method must have an address, so
    // clearing the address before the switch would be refused.
    if (auto st = nmcli(name, "ipv4.method", "auto"); !st) {
      log::Errorf("updateIpConfig set method:auto failed,err:{}", st.error().Text());
      return false;
    }
    // NetworkManager refuses a gateway without addresses: the gateway goes first.
    if (auto st = nmcli(name, "ipv4.gateway", ""); !st) {
      log::Errorf("updateIpConfig set ipv4.gateway failed,err:{}", st.error().Text());
      return false;
    }
    if (auto st = nmcli(name, "ipv4.addresses", ""); !st) {
      log::Errorf("updateIpConfig set ipv4.address failed,err:{}", st.error().Text());
      return false;
    }
    return true;
  }
  // Other types get just the name servers set above and count as success.
  if (card.DHCPType != "static") return true;
  auto prefix = ContiguousPrefix(card.Netmask);
  Status st = !IsDottedIPv4(card.IPAddr) ? refused("invalid address " + card.IPAddr)
              : !prefix || *prefix == 0  ? refused("invalid netmask " + card.Netmask)
                                         : nmcli(name, "ipv4.addresses", fmt::format("{}/{}", card.IPAddr, *prefix));
  if (!st) {
    log::Errorf("updateIpConfig set ipv4.address failed,err:{}", st.error().Text());
    return false;
  }
  // An empty gateway is allowed and clears the property; other text must look like an IPv4
  // address.
  st = !card.Gateway.empty() && !IsDottedIPv4(card.Gateway) ? refused("invalid gateway " + card.Gateway)
                                                            : nmcli(name, "ipv4.gateway", card.Gateway);
  if (!st) {
    log::Errorf("updateIpConfig set ipv4.gateway failed,err:{}", st.error().Text());
    return false;
  }
  // Comes last because manual needs the address stored above. If a step fails, the properties set
  // before it stay changed.
  if (st = nmcli(name, "ipv4.method", "manual"); !st) {
    log::Errorf("updateIpConfig set method:manual failed,err:{}", st.error().Text());
    return false;
  }
  return true;
}

bool Service::updateDefaultRouteConfig(const std::string& card, const std::string& gateway) {
  // One status runs through the steps, so each is skipped once an earlier one has failed, and the
  // log line reports the first cause. The lock covers the lookup alone and is free again when
  // nmcli runs.
  Status st;
  {
    std::shared_lock lock(rwMutex_);
    if (!netCards_.contains(card)) st = Fail("unknown net card " + card);
  }
  if (st && !IsDottedIPv4(gateway)) st = Fail("invalid gateway " + gateway);
  if (st) st = nmcli(card, "ipv4.gateway", gateway);
  if (!st) {
    log::Errorf("设置默认网关失败: {}", st.error().Text());
    return false;
  }
  return true;
}

Status Service::deleteRouteWithoutDefaultGateway() {
  auto out = host_.Runner->Output("route", {"-n"});
  if (!out) return Fail(out.error());
  auto lines = Split(*out, "\n");
  // The output of route -n opens with a title line and a line of column names, so entries begin at
  // index 2. The columns used are destination, gateway and mask; a full entry has eight, ending in
  // the interface.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    auto f = Fields(lines[i]);
    if (f.size() <= 7) continue;
    if (f[0] == "0.0.0.0" || f[1] == "0.0.0.0") {
      log::Debugf("Skipping default gateway: {}", lines[i]);
      continue;
    }
    std::vector<std::string> args = f[2] == kHostMask ? std::vector<std::string>{"del", "-host", f[0]}
                                                      : std::vector<std::string>{"del", "-net", f[0], "netmask", f[2]};
    if (auto del = host_.Runner->Output("route", args); !del) {
      log::Debugf("Error deleting route: {}, {}", lines[i], del.error().Text());
      // Stops at the first failure; routes deleted before it are not put back.
      return Fail(del.error());
    }
  }
  return {};
}

Status Service::addRoute(const std::string& card, const RouteConfigV2& r) {
  // Checked before the values become command arguments, so a malformed route never reaches the
  // route command.
  if (auto st = CheckRoute(r); !st) return st;
  std::vector<std::string> args =
      r.Type == "host"
          ? std::vector<std::string>{"add", "-host", r.DstIP, "gw", r.Gateway, "dev", card, "metric", "100"}
          : std::vector<std::string>{"add",     "-net", r.DstIP, "netmask", r.Netmask, "gw",
                                     r.Gateway, "dev",  card,    "metric",  "100"};
  if (auto out = host_.Runner->Output("route", args); !out) {
    return Fail(Error::WithPrefix(CommandText("route", args) + ": ", out.error()));
  }
  return {};
}

bool Service::updateRouteConfig(const std::string& card, const std::vector<RouteConfigV2>& routes) {
  for (const auto& r : routes) {
    // The live routes go in first and the file is written after the last one succeeds, so a
    // failure here leaves the card's previous file in place.
    if (auto st = addRoute(card, r); !st) {
      log::Errorf("Error adding route: {}", st.error().Text());
      return false;
    }
  }
  std::string content = RouteFileContent(routes);
  log::Debugf("Route config: {}", content);
  std::string shown = std::string(kRouteFilePrefix) + card;
  if (auto st = framework::tools::WriteFileAtomic(host_.Path(shown), content, 0644); !st) {
    log::Errorf("Error writing route config file: {}, : {}", shown, st.error().Text());
    return false;
  }
  return true;
}

bool Service::updateNetRouteConfig(const std::vector<protocal::RouteConfig>& routes) {
  std::map<std::string, std::vector<RouteConfigV2>> lists;
  {
    std::shared_lock lock(rwMutex_);
    // Gives each known card a list, even an empty one. A card the request does not mention thus
    // has its route file emptied, in step with the live routes deleted below.
    for (const auto& [name, c] : netCards_) lists[name];
  }
  for (const auto& r : routes) {
    auto it = lists.find(r.Net);
    if (it == lists.end()) {
      log::Warnf("unknwon net card :{}", r.Net);
      continue;
    }
    // Net names the card and selects the list; the other four values move into the V2 order of
    // type, destination, gateway and mask.
    it->second.push_back({r.Type, r.Host, r.Gateway, r.Netmask});
  }
  // Once for all cards: deleting per card would drop the routes just added
  // for the cards before it.
  if (auto st = deleteRouteWithoutDefaultGateway(); !st) {
    log::Errorf("Error deleting route: {}", st.error().Text());
    return false;
  }
  bool ok = true;
  // The call stands left of && so that it runs for the remaining cards after one has failed.
  for (const auto& [card, list] : lists) ok = updateRouteConfig(card, list) && ok;
  return ok;
}

bool Service::RestartNetwork(const std::string& card) {
  std::unique_lock lock(rwMutex_);
  // Bringing the connection up again is what puts the changed profile into effect.
  std::vector<std::string> args{"c", "up", card};
  if (auto out = host_.Runner->Output("nmcli", args); !out) {
    log::Debugf("{} restart network ({}) failed: {}", kTag, CommandText("nmcli", args), out.error().Text());
    return false;
  }
  return true;
}

UpdateResult Service::UpdateNetConfig(const protocal::NetworkConfig& req) {
  // Held for the whole update, so other holders of this lock cannot change the host's network
  // between the steps.
  std::lock_guard host_lock(HostNetworkLock());
  UpdateResult result;
  std::vector<std::string> restart;
  const auto cards = req.IP.Config.value_or(std::map<std::string, protocal::IPConfig>{});
  for (const auto& [name, c] : cards) {
    IPConfigV2 v2;
    v2.Name = name;
    v2.IPAddr = c.Address;
    v2.Netmask = c.Netmask;
    v2.Gateway = c.Gateway;
    v2.DHCPType = c.Type;
    v2.Enable = true;
    // Cards whose update failed are not restarted; the others go on, and the result reports the
    // failure.
    if (updateIpConfig(req.Dns.Config, v2)) {
      restart.push_back(name);
    } else {
      result.Written = false;
    }
  }
  const std::string& gateway = req.Route.Default.Gateway;
  if (!gateway.empty()) {
    // Only a card of the request that ends static can take it (NetworkManager
    // refuses a gateway on a card whose addresses a switch to DHCP just
    // cleared): the one whose requested subnet holds the gateway, else the
    // first such card by name.
    std::string target;
    std::string first_static;
    auto gw = util::Ipv4StringToInt(gateway);
    for (const auto& [name, c] : cards) {
      if (c.Type != "static" && c.Type != "none") continue;
      if (first_static.empty()) first_static = name;
      auto addr = util::Ipv4StringToInt(c.Address);
      auto mask = ContiguousPrefix(c.Netmask) ? util::Ipv4StringToInt(c.Netmask) : Fail("mask");
      if (gw && addr && mask && *mask != 0 && (*gw & *mask) == (*addr & *mask)) {
        target = name;
        break;
      }
    }
    // This also covers a gateway that did not parse: the first static card is tried, and
    // updateDefaultRouteConfig makes its own check.
    if (target.empty()) target = first_static;
    if (target.empty()) {
      log::Errorf("设置默认网关失败: {}",
                  cards.empty() ? "no net card in the request" : "no static net card in the request");
      result.Written = false;
    } else if (!updateDefaultRouteConfig(target, gateway)) {
      result.Written = false;
    }
  }
  // A missing route list leaves the routes untouched; a present but empty one removes the gateway
  // routes and empties the route files. This follows the card settings and does not depend on
  // their success.
  if (req.Route.Config && !updateNetRouteConfig(*req.Route.Config)) result.Written = false;
  // With a reboot requested, neither the cards nor NetworkManager are restarted here.
  if (req.Reboot) return {result.Written, true, true};
  // Route changes alone need no restart, since addRoute has already put them into the running
  // system.
  if (restart.empty()) return {result.Written, false, false};
  bool restarted = true;
  // Each card is tried even after one fails, because the call stands left of &&. NetworkManager is
  // restarted afterwards in either case.
  for (const auto& card : restart) restarted = RestartNetwork(card) && restarted;
  if (auto out = host_.Runner->Output("systemctl", {"restart", "NetworkManager"}); !out) {
    log::Debugf("{} restart network failed: {}", kTag, out.error().Text());
    return {result.Written, false, false};
  }
  return {result.Written, restarted, false};
}

}  // namespace internal::network::nm
