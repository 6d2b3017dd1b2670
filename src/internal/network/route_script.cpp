// The route script "/etc/network/if-up.d/morvale-route": static routes, the
// default gateway and its start-up reconcile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/tools/atomic_file.h"
#include "framework/tools/errno_text.h"
#include "framework/utils/log/log.h"
#include "internal/network/common.h"
#include "internal/network/script_backend.h"
#include "internal/util/ipv4.h"
#include "internal/util/path_exists.h"

namespace internal::network {

namespace log = framework::log::plain;
using framework::errors::Error;
using framework::errors::Fail;
using framework::tools::OutputMode;
using protocal::RouteConfig;
using protocal::RouteState;

namespace {
// The pipelines these texts name are done in our own code; the texts stay
// what the log lines have always shown.
constexpr std::string_view kCmdReadRoutes = "cat /etc/network/if-up.d/morvale-route | grep \"^route add\"";
constexpr std::string_view kCmdRouteState = "route -n | tail -n +2";
constexpr std::string_view kCmdDefaultStatus = "route -n | grep '^0.0.0.0' | awk '{print $2}'";
constexpr std::string_view kCmdReadDefault = "cat /etc/network/if-up.d/morvale-route | grep 'route add default gw'";
// Recognises a default gateway line in the script. The commands built further down spell the same
// words with the same single spaces; if the two drift apart, the old line is no longer found or
// replaced.
constexpr std::string_view kDefaultLineMarker = "route add default gw";
// Opens a newly created or rebuilt script. With -e the shell stops at the first command that
// fails, which is why stored route lines end in kOrIgnore.
constexpr std::string_view kScriptHead = "#!/bin/sh -e\n\n";
// Lets a stored line succeed in the shell even when the route command fails. runRouteCmd strips it
// and takes it as the sign to disregard the exit status.
constexpr std::string_view kOrIgnore = " || :";

// The lines of text that satisfy pred, each followed by a newline (grep).
template <typename Pred>
std::string GrepLines(std::string_view text, Pred pred) {
  std::string out;
  auto lines = Split(text, "\n");
  // Text that ends in a newline splits into one extra empty piece, dropped here so that pred does
  // not see a line that does not exist.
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

// Besides type, destination and netmask, one shared non-empty gateway or card is enough.
// createRouteConfigCommand writes only the gateway when a route has both, so the card is empty
// once such a line is read back and could not be compared.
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
// Walks each line word by word; an option takes the word after it and moves i past that word, and
// an option that ends the line without a value is ignored. Only a line that names a destination
// becomes a route, so a default line fills def alone. With several default lines the last one
// wins.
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
          // The type is the option without its dash, "-net" giving "net", which is the form
          // createRouteConfigCommand and DeleteCommand work with.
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

// Drops the first line it is given as the column heading, so the caller must already have removed
// the title that "route -n" prints above it. The command text is used only for the log.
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
    // The row below reads f[0] to f[7], so a line with fewer than eight columns has to be left
    // out.
    if (f.size() < 8) {
      log::Warnf("{} get route status ({}) , route status line ({}) will be ignored", kTag, command, line);
      continue;
    }
    rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
  }
  return rows;
}

// Makes sure the script's directory and the script exist, then runs the script so that the stored
// routes take effect. A failure at any checked step returns an error carrying kErrBackendInit.
framework::errors::Status ScriptBackend::initRouteConfig() {
  const auto dir = host_.Path(kRouteScriptDir);
  if (!util::PathExists(dir).value_or(false)) {
    // Created with its parents; only the directories made here get the mode.
    std::vector<std::filesystem::path> missing;
    // Climbs from the wanted directory to the nearest existing parent and notes what is missing on
    // the way. The root is its own parent, so without the break the loop could go on forever
    // there.
    for (auto p = dir; !p.empty() && !util::PathExists(p).value_or(false); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    // The list has the deepest directory first, so it is walked backwards to make each parent
    // before its child. EEXIST is accepted because another process may have made the directory
    // meanwhile. The chmod sets the mode again since mkdir's is cut down by the umask.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::mkdir(it->c_str(), 0655) != 0 && errno != EEXIST) {
        std::string cause = framework::tools::ErrnoText(errno);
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
      std::string cause = framework::tools::ErrnoText(errno);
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
  // An empty cause stands for success; it is filled when the script could not be started or when
  // it ended with a failing status.
  if (!run) {
    cause = run.error().Text();
  } else if (!run->Success()) {
    cause = run->StatusText();
  }
  if (!cause.empty()) {
    log::Errorf("{} route config init ({}) failed, {}", kTag, kRouteScript, cause);
    return Fail(
        Error(fmt::format("route config init ({}) failed, {}", kRouteScript, cause), std::string(kErrBackendInit)));
  }
  return {};
}

// The default gateway line also begins with "route add", so it reaches the parser and ends up in
// def. A script without any such line gives the same empty result as one that cannot be read.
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

std::vector<RouteState> ReadRouteState(framework::tools::CommandRunner& runner) {
  auto run = runner.Output("route", {"-n"});
  if (!run) {
    log::Errorf("{} get route state ({}) failed, {}", kTag, kCmdRouteState, run.error().Text());
    return {};
  }
  auto lines = Split(*run, "\n");
  std::string tail;
  // Starting at 1 drops the title line and leaves the column heading for ParseRouteTable. Newlines
  // go only between pieces, so output of "title" plus a newline leaves tail empty and is reported
  // below.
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

// Config comes from the script and State from the kernel's table. The default gateway is the
// script's if it has one, otherwise the live one, so Default alone does not tell which of the two
// it is.
protocal::RouteView ScriptBackend::getRouteView() {
  protocal::RouteView view;
  auto script = readRouteConfig();
  view.Config = script.routes;
  view.Default = script.def;
  if (view.Default.Gateway.empty()) view.Default = getDefaultRouteStatus();
  view.State = getRouteState();
  return view;
}

// Makes the script's static routes exactly the given list: routes no longer wanted are deleted
// from the kernel, new ones are added, and the script is then rebuilt. An invalid route or a
// failed add is left out of the script without making the result false.
bool ScriptBackend::updateRouteConfig(const std::vector<RouteConfig>& routes) {
  std::lock_guard lock(mutex_);
  const auto script = host_.Path(kRouteScript);
  // Opened only to create the script if needed and to find out that it can be written before any
  // live route is touched. The content is written at the end, as a whole file.
  int fd = ::open(script.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0755);
  if (fd < 0) {
    log::Errorf("{} open route config file ({}) failed, {}", kTag, kRouteScript, framework::tools::ErrnoText(errno));
    return false;
  }
  ::close(fd);
  auto old = readRouteConfig().routes;
  // Deletions come before additions, so a route whose gateway changed is gone before its
  // replacement is added. A failed deletion is logged and the update goes on.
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
    // A route that was already in the script keeps its line but is not added to the kernel again,
    // since route would answer "File exists" and runRouteCmd would count that as a failure.
    bool known = std::any_of(old.begin(), old.end(), [&](const RouteConfig& o) { return RouteMatches(r, o); });
    if (known || runRouteCmd(cmd)) content += cmd + "\n";
  }
  // The default gateway line is carried over: only a default-gateway change
  // replaces it.
  if (auto current = ReadFile(script); current) {
    std::string gw = CheckedDefaultGateway(*current);
    if (!gw.empty()) content += "route add default gw " + gw + std::string(kOrIgnore) + "\n";
  }
  if (auto st = framework::tools::WriteFileAtomic(script, content, 0755); !st) {
    log::Errorf("{} update route config, write content ({}) failed, {}", kTag, kRouteScript, st.error().Text());
    return false;
  }
  return true;
}

// Turns a route into the line that is both run and stored; an empty result tells the caller to
// skip the route. Values are checked first because the line becomes part of a shell script. If
// both gateway and card are given, only the gateway is written.
std::string ScriptBackend::createRouteConfigCommand(const RouteConfig& r) {
  if (r.Type.empty() || r.Host.empty() || (r.Gateway.empty() && r.Net.empty())) {
    log::Warnf("{} update route config, route required items are empty, this record will be ignored", kTag);
    return "";
  }
  bool sound = true;
  if (!r.Gateway.empty() && !util::Ipv4StringToInt(r.Gateway)) sound = false;
  // A card must have a well-formed name and also be present on this host. The list of cards is
  // fetched only when the gateway has passed and a card was given.
  if (sound && !r.Net.empty()) {
    auto names = hostCardNames();
    sound = IsSafeCardName(r.Net) && std::find(names.begin(), names.end(), r.Net) != names.end();
  }
  if (sound && r.Type == "host" && !util::Ipv4StringToInt(r.Host)) sound = false;
  if (!sound) {
    log::Warnf(
        "{} update route config, route {} has a value that is no address or card of this host, "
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

// Runs one route command and judges it mainly by its output: route is silent on success, so any
// text counts as failure even when the line ends in kOrIgnore. The exit status matters only for
// commands without that ending.
bool ScriptBackend::runRouteCmd(const std::string& command) {
  std::string_view text = command;
  bool ignore_status = text.ends_with(kOrIgnore);
  // The words are handed over as a program and its arguments, so the shell ending must come off
  // first or route would receive "||" and ":" as arguments.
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

// Returns the address and mask as numbers, in that order. The address is not masked here; the
// caller combines the two.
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

// Type is "gw" in every result, even after a failure, so callers must look at Gateway: empty means
// that the command failed or that no default route was found.
RouteConfig ReadDefaultRouteStatus(framework::tools::CommandRunner& runner) {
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
  // With several default routes, the one that "route -n" lists first is taken.
  def.Gateway = Trim(Split(out, "\n").front());
  return def;
}

RouteConfig ScriptBackend::getDefaultRouteStatus() { return ReadDefaultRouteStatus(*host_.Runner); }

// Returns the stored text without checking that it is an address; updateDefaultRouteConfig does
// that before using it. Empty means no usable default line.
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

// Replaces the live default gateway first and stores the new one only once the kernel has taken
// it. The address is checked before anything is deleted, so a malformed one leaves the host's
// route as it was.
bool ScriptBackend::updateDefaultRouteConfig(const RouteConfig& route) {
  std::lock_guard lock(mutex_);
  if (route.Type != "gw" || route.Gateway.empty()) {
    log::Debugf("{} update default gateway config failed, default gateway is empty", kTag);
    return false;
  }
  if (auto ok = util::Ipv4StringToInt(route.Gateway); !ok) {
    log::Debugf("{} update default gateway config failed, gateway address format error : {}", kTag, ok.error().Text());
    return false;
  }
  // The gateway to delete is the live one, not the one in the script, as the two may differ.
  std::string current = getDefaultRouteStatus().Gateway;
  if (!current.empty() && !runRouteCmd("route del default gw " + current + std::string(kOrIgnore))) {
    log::Debugf("{} update default gateway config failed, delete original default gateway failed", kTag);
    return false;
  }
  std::string add = "route add default gw " + route.Gateway + std::string(kOrIgnore);
  if (!runRouteCmd(add)) {
    log::Debugf("{} update default gateway config failed, add new default gateway failed", kTag);
    // The old gateway is already gone at this point, so it is put back to avoid leaving the host
    // without a default route. The result is still false.
    if (!current.empty()) runRouteCmd("route add default gw " + current + std::string(kOrIgnore));
    return false;
  }
  bool stored = writeDefaultGatewayContent(add);
  if (stored) log::Debugf("{} update default gateway success {}", kTag, route.Gateway);
  return stored;
}

// Rewrites the script with its other lines kept, any default gateway lines removed and the given
// command added last. It expects the caller to hold mutex_, as updateDefaultRouteConfig does,
// since the read and the write belong together.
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
  if (auto st = framework::tools::WriteFileAtomic(script, out, 0755); !st) {
    log::Errorf("{} write default gateway config file ({}) failed, {}", kTag, kRouteScript, st.error().Text());
    return false;
  }
  return true;
}

// Brings the live default gateway in line with the script at start-up. The host lock is taken here
// and mutex_ afterwards inside updateDefaultRouteConfig, so other code needing both must keep that
// order.
void ScriptBackend::writeDefaultGateway() {
  // Read, compare and apply as one step against other requests' changes.
  std::lock_guard host_lock(HostNetworkLock());
  std::string live = getDefaultRouteStatus().Gateway;
  std::string configured = readDefaultRouteConfig();
  // Two empty values are equal too, but then the host has no gateway at all, so that case must go
  // on to the fallback.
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
  // Reached with ok false when the script names no gateway or when its gateway could not be
  // applied. The fallback goes through the same update, so on success it is also stored in the
  // script.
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

}  // namespace internal::network
