#include "internal/network/script_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "framework/utils/log/log.h"
#include "internal/network/common.h"
#include "internal/util/atomic_file.h"
#include "internal/util/ipv4.h"
#include "internal/util/path_exists.h"

namespace internal::network {

namespace log = framework::log::plain;
using framework::errors::Error;
using framework::errors::Fail;
using protocal::RouteConfig;
using protocal::RouteState;
using util::OutputMode;

namespace {
// The pipelines these texts name are done in our own code; the texts stay
// what the log lines have always shown.
constexpr std::string_view kCmdReadRoutes = "cat /etc/network/if-up.d/morvale-route | grep \"^route add\"";
constexpr std::string_view kCmdRouteState = "route -n | tail -n +2";
constexpr std::string_view kCmdDefaultStatus = "route -n | grep '^0.0.0.0' | awk '{print $2}'";
constexpr std::string_view kCmdReadDefault = "cat /etc/network/if-up.d/morvale-route | grep 'route add default gw'";
constexpr std::string_view kDefaultLineMarker = "route add default gw";
constexpr std::string_view kScriptHead = "#!/bin/sh -e\n\n";
constexpr std::string_view kOrIgnore = " || :";

// The lines of text that satisfy pred, each followed by a newline (grep).
template <typename Pred>
std::string GrepLines(std::string_view text, Pred pred) {
  std::string out;
  auto lines = Split(text, "\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (const auto& l : lines) {
    if (pred(l)) out += l + "\n";
  }
  return out;
}

// The gateway of the first default line of a script text, when it is an
// IPv4 address; the line is rebuilt from it, never copied.
std::string CheckedDefaultGateway(std::string_view script) {
  for (const auto& line : Split(script, "\n")) {
    if (line.find(kDefaultLineMarker) == std::string::npos) continue;
    auto pieces = Split(line, " ");
    if (pieces.size() < 5) return "";
    std::string gw = Trim(pieces[4]);
    return IsDottedIPv4(gw) ? gw : "";
  }
  return "";
}

bool RouteMatches(const RouteConfig& a, const RouteConfig& b) {
  if (a.Type != b.Type || a.Host != b.Host || a.Netmask != b.Netmask) return false;
  return (!a.Gateway.empty() && a.Gateway == b.Gateway) || (!a.Net.empty() && a.Net == b.Net);
}

std::string DeleteCommand(const RouteConfig& r) {
  std::string cmd = "route del -" + r.Type + " " + r.Host;
  if (!r.Netmask.empty()) cmd += " netmask " + r.Netmask;
  if (!r.Gateway.empty()) cmd += " gw " + r.Gateway;
  return cmd;
}

std::string RouteText(const RouteConfig& r) {
  return "{" + r.Gateway + " " + r.Net + " " + r.Netmask + " " + r.Type + " " + r.Host + "}";
}
}  // namespace

std::string CardTableText(const CardTable& table) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, c] : table) {
    if (!first) out += " ";
    first = false;
    out += name + ":{state:{Address:" + c.state.Address + " Mac:" + c.state.Mac + " Netmask:" +
           c.state.Netmask + "} config:{Address:" + c.config.Address + " Netmask:" + c.config.Netmask +
           " Type:" + c.config.Type + " Gateway:" + c.config.Gateway + "} enable:" +
           (c.enable ? "true" : "false") + "}";
  }
  return out + "]";
}

ScriptRoutes ParseRouteLines(std::string_view output) {
  ScriptRoutes out;
  for (const auto& raw : Split(output, "\n")) {
    auto words = Fields(ToLower(Trim(raw)));
    RouteConfig r;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      bool has_next = i + 1 < words.size();
      if (w == "gw") {
        if (has_next) r.Gateway = words[++i];
      } else if (w == "dev") {
        if (has_next) r.Net = words[++i];
      } else if (w == "-net" || w == "-host") {
        if (has_next) {
          r.Type = w.substr(1);
          r.Host = words[++i];
        }
      } else if (w == "netmask") {
        if (has_next) r.Netmask = words[++i];
      } else if (w == "default") {
        if (i + 2 < words.size()) {
          out.def = RouteConfig{};
          out.def.Type = words[i + 1];
          out.def.Gateway = words[i + 2];
          i += 2;
        }
      } else if (w == "route" || w == "add" || w == "||" || w == ":") {
        continue;
      } else if (r.Net.empty()) {
        r.Net = w;
      }
    }
    if (!r.Host.empty()) out.routes.push_back(r);
  }
  return out;
}

std::vector<RouteState> ParseRouteTable(std::string_view output, std::string_view command) {
  std::vector<RouteState> rows;
  bool heading = true;
  for (const auto& line : Split(output, "\n")) {
    if (heading) {
      heading = false;
      continue;
    }
    if (Trim(line).empty()) continue;
    auto f = Fields(line);
    if (f.size() < 8) {
      log::Warnf("{} get route status ({}) , route status line ({}) will be ignored", kTag, command, line);
      continue;
    }
    rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
  }
  return rows;
}

ScriptBackend::ScriptBackend(Host host) : host_(host.Completed()) {}

CardTable ScriptBackend::Cards() const {
  std::lock_guard lock(mutex_);
  return netCards_;
}

void ScriptBackend::putCards(CardTable table) {
  std::lock_guard lock(mutex_);
  netCards_ = std::move(table);
}

framework::errors::Status ScriptBackend::Start() {
  readNetCards(true);
  if (auto st = initRouteConfig(); !st) return st;
  auto self = shared_from_this();
  background_.Spawn(Background::kReconcile, [self] { self->writeDefaultGateway(); });
  background_.Spawn(Background::kReconcile, [self] { self->writeDefaultDns(); });
  log::Debugf("{} initialize success", kTag);
  return {};
}

// ---------------------------------------------------------------- script

framework::errors::Status ScriptBackend::initRouteConfig() {
  const auto dir = host_.Path(kRouteScriptDir);
  if (!util::PathExists(dir).value_or(false)) {
    // Created with its parents; only the directories made here get the mode.
    std::vector<std::filesystem::path> missing;
    for (auto p = dir; !p.empty() && !util::PathExists(p).value_or(false); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::mkdir(it->c_str(), 0655) != 0 && errno != EEXIST) {
        std::string cause = std::strerror(errno);
        log::Errorf("{} creat route file path ({}) failed, mkdir {}: {}", kTag, kRouteScriptDir, it->string(), cause);
        return Fail(Error(fmt::format("creat route file path ({}) failed, {}", kRouteScriptDir, cause),
                          std::string(kErrBackendInit)));
      }
      ::chmod(it->c_str(), 0655);
    }
  }
  const auto script = host_.Path(kRouteScript);
  if (!util::PathExists(script).value_or(false)) {
    int fd = ::open(script.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0655);
    if (fd < 0) {
      std::string cause = std::strerror(errno);
      log::Errorf("{} create route config file ({}) failed, open {}: {}", kTag, kRouteScript, script.string(), cause);
      return Fail(Error(fmt::format("create route config file ({}) failed, {}", kRouteScript, cause),
                        std::string(kErrBackendInit)));
    }
    ::fchmod(fd, 0655);
    [[maybe_unused]] auto n = ::write(fd, kScriptHead.data(), kScriptHead.size());
    ::close(fd);
  }
  // Run by path so that its "#!/bin/sh -e" line applies.
  auto run = host_.Runner->Run(script.string(), {}, OutputMode::kSeparate);
  std::string cause;
  if (!run) {
    cause = run.error().Text();
  } else if (!run->Success()) {
    cause = run->StatusText();
  }
  if (!cause.empty()) {
    log::Errorf("{} route config init ({}) failed, {}", kTag, kRouteScript, cause);
    return Fail(Error(fmt::format("route config init ({}) failed, {}", kRouteScript, cause),
                      std::string(kErrBackendInit)));
  }
  return {};
}

ScriptRoutes ScriptBackend::readRouteConfig() {
  auto content = CatFile(host_.Path(kRouteScript));
  std::string out;
  if (content) out = GrepLines(*content, [](const std::string& l) { return l.starts_with("route add"); });
  if (!content || out.empty()) {
    // grep finds nothing: exit status 1, as a failed read does.
    log::Errorf("{} get route config ({}) failed, {}", kTag, kCmdReadRoutes, "exit status 1");
    return {};
  }
  return ParseRouteLines(out);
}

std::vector<RouteState> ReadRouteState(util::CommandRunner& runner) {
  auto run = runner.Output("route", {"-n"});
  if (!run) {
    log::Errorf("{} get route state ({}) failed, {}", kTag, kCmdRouteState, run.error().Text());
    return {};
  }
  auto lines = Split(*run, "\n");
  std::string tail;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    tail += lines[i];
    if (i + 1 < lines.size()) tail += "\n";
  }
  if (tail.empty()) {
    log::Errorf("{} get route state ({}) failed, command return empty", kTag, kCmdRouteState);
    return {};
  }
  return ParseRouteTable(tail, kCmdRouteState);
}

std::vector<RouteState> ScriptBackend::getRouteState() { return ReadRouteState(*host_.Runner); }

protocal::RouteView ScriptBackend::getRouteView() {
  protocal::RouteView view;
  auto script = readRouteConfig();
  view.Config = script.routes;
  view.Default = script.def;
  if (view.Default.Gateway.empty()) view.Default = getDefaultRouteStatus();
  view.State = getRouteState();
  return view;
}

bool ScriptBackend::updateRouteConfig(const std::vector<RouteConfig>& routes) {
  std::lock_guard lock(mutex_);
  const auto script = host_.Path(kRouteScript);
  int fd = ::open(script.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0755);
  if (fd < 0) {
    log::Errorf("{} open route config file ({}) failed, {}", kTag, kRouteScript, std::strerror(errno));
    return false;
  }
  ::close(fd);
  auto old = readRouteConfig().routes;
  for (const auto& o : old) {
    bool wanted = std::any_of(routes.begin(), routes.end(), [&](const RouteConfig& r) { return RouteMatches(r, o); });
    if (wanted) continue;
    std::string cmd = DeleteCommand(o);
    if (!runRouteCmd(cmd)) log::Errorf("{} delete route ({}) failed", kTag, cmd);
  }
  std::string content(kScriptHead);
  for (const auto& r : routes) {
    std::string cmd = createRouteConfigCommand(r);
    if (cmd.empty()) continue;
    bool known = std::any_of(old.begin(), old.end(), [&](const RouteConfig& o) { return RouteMatches(r, o); });
    if (known || runRouteCmd(cmd)) content += cmd + "\n";
  }
  // The default gateway line is carried over: only a default-gateway change
  // replaces it.
  if (auto current = ReadFile(script); current) {
    std::string gw = CheckedDefaultGateway(*current);
    if (!gw.empty()) content += "route add default gw " + gw + std::string(kOrIgnore) + "\n";
  }
  if (auto st = util::WriteFileAtomic(script, content, 0755); !st) {
    log::Errorf("{} update route config, write content ({}) failed, {}", kTag, kRouteScript, st.error().Text());
    return false;
  }
  return true;
}

std::string ScriptBackend::createRouteConfigCommand(const RouteConfig& r) {
  if (r.Type.empty() || r.Host.empty() || (r.Gateway.empty() && r.Net.empty())) {
    log::Warnf("{} update route config, route required items are empty, this record will be ignored", kTag);
    return "";
  }
  bool sound = true;
  if (!r.Gateway.empty() && !util::Ipv4StringToInt(r.Gateway)) sound = false;
  if (sound && !r.Net.empty()) {
    auto names = hostCardNames();
    sound = IsSafeCardName(r.Net) && std::find(names.begin(), names.end(), r.Net) != names.end();
  }
  if (sound && r.Type == "host" && !util::Ipv4StringToInt(r.Host)) sound = false;
  if (!sound) {
    log::Warnf("{} update route config, route {} has a value that is no address or card of this host, "
               "this record will be ignored",
               kTag, RouteText(r));
    return "";
  }
  std::string via = !r.Gateway.empty() ? " gw " + r.Gateway : "";
  if (r.Type == "net") {
    if (r.Netmask.empty()) {
      log::Warnf("{} update route config, route netmask ie empty, this record will be ignored", kTag);
      return "";
    }
    auto checked = parseAndCheckIpMask(r.Host, r.Netmask);
    if (!checked) return "";
    // Both written in dotted form, whatever form of IPv4 text was given.
    auto network = util::Ipv4Int2String(checked->first & checked->second);
    auto mask = util::Ipv4Int2String(checked->second);
    if (via.empty()) via = " " + r.Net;
    return "route add -net " + network.value_or("") + " netmask " + mask.value_or("") + via + std::string(kOrIgnore);
  }
  if (r.Type == "host") {
    if (via.empty()) via = " dev " + r.Net;
    return "route add -host " + r.Host + via + std::string(kOrIgnore);
  }
  log::Warnf("{} update route config, unknown route type {}, this record will be ignored", kTag, r.Type);
  return "";
}

bool ScriptBackend::runRouteCmd(const std::string& command) {
  std::string_view text = command;
  bool ignore_status = text.ends_with(kOrIgnore);
  if (ignore_status) text.remove_suffix(kOrIgnore.size());
  auto words = Fields(text);
  if (words.empty()) {
    log::Errorf("{} run route command ({}) failed, {}", kTag, command, "empty command");
    return false;
  }
  std::vector<std::string> args(words.begin() + 1, words.end());
  // route reports "SIOCADDRT: File exists" and the like on standard error:
  // both streams are judged together.
  auto run = host_.Runner->Run(words[0], args, OutputMode::kMerged);
  if (!run) {
    log::Errorf("{} run route command ({}) failed, {}", kTag, command, run.error().Text());
    return false;
  }
  if (!ignore_status && !run->Success()) {
    log::Errorf("{} run route command ({}) failed, {}", kTag, command, run->StatusText());
    return false;
  }
  if (!run->out.empty()) {
    log::Errorf("{} run route command ({}) output : {}", kTag, command, run->out);
    return false;
  }
  log::Debugf("{} run route command ({}) success", kTag, command);
  return true;
}

framework::errors::Result<std::pair<std::uint32_t, std::uint32_t>> ScriptBackend::parseAndCheckIpMask(
    const std::string& ip, const std::string& mask) {
  auto m = util::Ipv4StringToInt(mask);
  if (!m) {
    log::Debugf("{} check ip and mask failed, mask ({}) format error : {}", kTag, mask, m.error().Text());
    return Fail(m.error());
  }
  if (*m == 0 || (*m | (*m - 1)) != 0xffffffffu) {
    log::Debugf("{} check ip and mask failed, mask ({}) invalid", kTag, mask);
    return Fail(maskErrorText());
  }
  auto a = util::Ipv4StringToInt(ip);
  if (!a) {
    log::Debugf("{} check ip and mask failed,  ip ({}) format error : {}", kTag, ip, a.error().Text());
    return Fail(a.error());
  }
  return std::make_pair(*a, *m);
}

RouteConfig ReadDefaultRouteStatus(util::CommandRunner& runner) {
  RouteConfig def;
  def.Type = "gw";
  auto run = runner.Output("route", {"-n"});
  if (!run) {
    log::Errorf("{} get default route status ({}) failed, {}", kTag, kCmdDefaultStatus, run.error().Text());
    return def;
  }
  std::string out;
  for (const auto& line : Split(*run, "\n")) {
    if (!line.starts_with("0.0.0.0")) continue;
    auto f = Fields(line);
    out += (f.size() > 1 ? f[1] : "") + "\n";
  }
  if (out.empty()) {
    log::Errorf("{} get default route status ({}) failed, command return empty", kTag, kCmdDefaultStatus);
    return def;
  }
  def.Gateway = Trim(Split(out, "\n").front());
  return def;
}

RouteConfig ScriptBackend::getDefaultRouteStatus() { return ReadDefaultRouteStatus(*host_.Runner); }

std::string ScriptBackend::readDefaultRouteConfig() {
  auto content = CatFile(host_.Path(kRouteScript));
  std::string out;
  if (content) {
    out = GrepLines(*content, [](const std::string& l) { return l.find(kDefaultLineMarker) != std::string::npos; });
  }
  if (!content || out.empty()) {
    log::Warnf("{} read default gateway ({}) failed, {}", kTag, kCmdReadDefault, "exit status 1");
    return "";
  }
  auto pieces = Split(out, " ");
  if (pieces.size() < 5) {
    log::Warnf("{} read default gateway ({}) failed, return items : {}", kTag, kCmdReadDefault, out);
    return "";
  }
  return Trim(pieces[4]);
}

bool ScriptBackend::updateDefaultRouteConfig(const RouteConfig& route) {
  std::lock_guard lock(mutex_);
  if (route.Type != "gw" || route.Gateway.empty()) {
    log::Debugf("{} update default gateway config failed, default gateway is empty", kTag);
    return false;
  }
  if (auto ok = util::Ipv4StringToInt(route.Gateway); !ok) {
    log::Debugf("{} update default gateway config failed, gateway address format error : {}", kTag,
                ok.error().Text());
    return false;
  }
  std::string current = getDefaultRouteStatus().Gateway;
  if (!current.empty() && !runRouteCmd("route del default gw " + current + std::string(kOrIgnore))) {
    log::Debugf("{} update default gateway config failed, delete original default gateway failed", kTag);
    return false;
  }
  std::string add = "route add default gw " + route.Gateway + std::string(kOrIgnore);
  if (!runRouteCmd(add)) {
    log::Debugf("{} update default gateway config failed, add new default gateway failed", kTag);
    if (!current.empty()) runRouteCmd("route add default gw " + current + std::string(kOrIgnore));
    return false;
  }
  bool stored = writeDefaultGatewayContent(add);
  if (stored) log::Debugf("{} update default gateway success {}", kTag, route.Gateway);
  return stored;
}

bool ScriptBackend::writeDefaultGatewayContent(const std::string& command) {
  const auto script = host_.Path(kRouteScript);
  auto content = ReadFile(script);
  if (!content) {
    log::Errorf("{} read default gateway config file ({}) failed, {}", kTag, kRouteScript, content.error().Text());
    return false;
  }
  std::string out;
  for (const auto& piece : Split(*content, "\n")) {
    if (piece.find(kDefaultLineMarker) == std::string::npos) out += piece + "\n";
  }
  out += command + "\n";
  if (auto st = util::WriteFileAtomic(script, out, 0755); !st) {
    log::Errorf("{} write default gateway config file ({}) failed, {}", kTag, kRouteScript, st.error().Text());
    return false;
  }
  return true;
}

void ScriptBackend::writeDefaultGateway() {
  // Read, compare and apply as one step against other requests' changes.
  std::lock_guard host_lock(HostNetworkLock());
  std::string live = getDefaultRouteStatus().Gateway;
  std::string configured = readDefaultRouteConfig();
  if (!live.empty() && live == configured) return;
  log::Debugf("{} default gateway status is ({}), but config is ({}), update default gateway with config now", kTag,
              live, configured);
  RouteConfig def;
  def.Type = "gw";
  std::string applied = configured;
  bool ok = false;
  if (!configured.empty()) {
    def.Gateway = configured;
    ok = updateDefaultRouteConfig(def);
  }
  if (!ok) {
    applied = kFallbackGateway;
    def.Gateway = kFallbackGateway;
    ok = updateDefaultRouteConfig(def);
    if (!ok) {
      log::Warnf("{} write default gateway ({}) failed, the server default gateway is empty", kTag, kFallbackGateway);
    }
  }
  if (ok) log::Debugf("{} update default gateway success {}", kTag, applied);
}

// ---------------------------------------------------------------- shared

bool ScriptBackend::getNetCardOperstate(const std::string& card) {
  auto text = ReadFile(host_.Path(std::string(kSysClassNet) + "/" + card + "/operstate"));
  if (!text) {
    log::Errorf("{} get net card \"{}\" state failed: {}, default enable", kTag, card, text.error().Text());
    return true;
  }
  return Trim(*text) == "up";
}

std::optional<std::vector<std::string>> ScriptBackend::listCards(bool log_failure) {
  auto list = ListDir(host_.Path(kSysClassNet));
  if (!list) {
    if (log_failure) log::Errorf("{} read net-cards list ({}) failed, {}", kTag, kSysClassNet, list.error().Text());
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const auto& e : *list) names.push_back(e.Name);
  return names;
}

std::vector<std::string> ScriptBackend::hostCardNames() { return listCards(false).value_or(std::vector<std::string>{}); }

protocal::IPConfig ScriptBackend::GetCardInfo(const std::string& card) {
  std::lock_guard lock(mutex_);
  auto it = netCards_.find(card);
  if (it == netCards_.end()) return {};
  const auto& c = it->second;
  return {c.state.Address, c.state.Netmask, c.config.Type, c.config.Gateway};
}

protocal::IntranetCardInfo ScriptBackend::GetDefaultIntranetCardInfo() {
  protocal::IntranetCardInfo info;
  info.Static = true;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) host_.Sleep(std::chrono::milliseconds(400));
    auto list = host_.Interfaces();
    if (!list) continue;
    for (const auto& ni : *list) {
      if (!ni.Up || ni.Loopback) continue;
      for (const auto& a : ni.Addrs) {
        std::vector<std::uint8_t> v4;
        if (a.IP.size() == 4) {
          v4 = a.IP;
        } else if (auto n = util::Ipv4ToInt(a.IP); n) {
          v4 = {static_cast<std::uint8_t>(*n >> 24), static_cast<std::uint8_t>(*n >> 16),
                static_cast<std::uint8_t>(*n >> 8), static_cast<std::uint8_t>(*n)};
        }
        if (v4.empty() || v4[0] == 127) continue;
        info.Name = ni.Name;
        info.IP = fmt::format("{}.{}.{}.{}", v4[0], v4[1], v4[2], v4[3]);
        return info;
      }
    }
  }
  return info;
}

bool ScriptBackend::updateDns(const std::vector<std::string>& list) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> servers = list;
  if (servers.empty()) servers = {"166.111.8.28", "114.114.114.114"};
  std::vector<std::string> unique;
  for (const auto& s : servers) {
    if (std::find(unique.begin(), unique.end(), s) == unique.end()) unique.push_back(s);
  }
  if (unique.size() > 2) unique.resize(2);
  return writeDns(unique);
}

void ScriptBackend::writeDefaultDns() {
  std::lock_guard host_lock(HostNetworkLock());
  auto list = getDnsStatus();
  auto configured = getDnsConfig();
  list.insert(list.end(), configured.begin(), configured.end());
  if (!updateDns(list)) log::Warnf("{} write default dns failed, {}", kTag, ListText(list));
}

protocal::DnsView ScriptBackend::getDnsView() {
  protocal::DnsView view;
  view.Config = getDnsConfig();
  view.State = getDnsStatus();
  return view;
}

protocal::NetworkConfig ScriptBackend::GetNetOverview() {
  protocal::NetworkConfig out;
  out.IP = getIPView();
  out.Dns = getDnsView();
  out.Route = getRouteView();
  out.Reboot = false;
  return out;
}

UpdateResult ScriptBackend::UpdateNetConfig(const protocal::NetworkConfig& req) {
  // Our own reconciles first, so they cannot undo what follows.
  background_.Wait(Background::kReconcile);
  std::lock_guard host_lock(HostNetworkLock());
  bool ok = true;
  if (req.Route.Config) {
    ok = updateRouteConfig(*req.Route.Config) && ok;
    if (!req.Route.Default.Gateway.empty()) ok = updateDefaultRouteConfig(req.Route.Default) && ok;
  }
  if (req.IP.Config) {
    ok = updateIpConfig(*req.IP.Config, req.Dns.Config.value_or(std::vector<std::string>{}), req.Route.Default) && ok;
  }
  if (req.Dns.Config) ok = updateDns(*req.Dns.Config) && ok;
  if (req.Reboot) return {ok, true, true};
  bool restarted = restartNetwork();
  auto self = shared_from_this();
  background_.Spawn(Background::kRefresh, [self] { self->readNetCards(false); });
  return {ok, restarted, false};
}

protocal::IPStateView ScriptBackend::readIpState(const std::string& card, std::string_view addr_marker,
                                                 std::size_t addr_field, std::string_view mask_marker,
                                                 std::size_t mask_field) {
  protocal::IPStateView state;
  auto mac = ReadFile(host_.Path(std::string(kSysClassNet) + "/" + card + "/address"));
  if (!mac) {
    log::Errorf("{} get mac address for {} failed, {}", kTag, card, mac.error().Text());
    return state;
  }
  state.Mac = Trim(*mac);
  auto pick = [&](std::string_view marker, std::size_t field) -> framework::errors::Result<std::string> {
    auto run = host_.Runner->Run("ifconfig", {card}, OutputMode::kSeparate);
    if (!run) return Fail(run.error());
    std::string joined;
    bool first = true;
    for (const auto& line : Split(run->out, "\n")) {
      if (line.find(marker) == std::string::npos) continue;
      auto parts = SplitBlanksColons(line);
      if (!first) joined += "\n";
      first = false;
      joined += field < parts.size() ? parts[field] : "";
    }
    return Trim(joined);
  };
  auto addr = pick(addr_marker, addr_field);
  if (!addr) {
    log::Errorf("{} get ip address for {} failed, {}", kTag, card, addr.error().Text());
    return state;
  }
  state.Address = *addr;
  auto mask = pick(mask_marker, mask_field);
  if (!mask) {
    log::Errorf("{} get ip mask for {} failed, {}", kTag, card, mask.error().Text());
    return state;
  }
  state.Netmask = *mask;
  return state;
}

}  // namespace internal::network
