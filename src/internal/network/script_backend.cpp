/*
 * Carries the steps that the script-based backends have in common: filling the card table at
 * start, settling name servers, finding the intranet card and applying an update request. Readers
 * such as GetCardInfo answer from netCards_, which putCards replaces as a whole, while the virtual
 * methods reach the host's own files and tools. Two locks are at work: HostNetworkLock serialises
 * changes to the host's network, mutex_ guards the object, and where both are needed the host lock
 * is taken first. Start must run once the object is owned by a shared_ptr, since its threads hold
 * a reference to it.
 */
#include "internal/network/script_backend.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "framework/tools/atomic_file.h"
#include "framework/utils/log/log.h"
#include "internal/network/common.h"
#include "internal/util/ipv4.h"
#include "internal/util/path_exists.h"

namespace internal::network {

namespace log = framework::log::plain;
using framework::errors::Fail;
using framework::tools::OutputMode;

// The map iterates in name order, so equal tables give equal text; an empty table gives "map[]".
std::string CardTableText(const CardTable& table) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, c] : table) {
    if (!first) out += " ";
    first = false;
    out += name + ":{state:{Address:" + c.state.Address + " Mac:" + c.state.Mac + " Netmask:" + c.state.Netmask +
           "} config:{Address:" + c.config.Address + " Netmask:" + c.config.Netmask + " Type:" + c.config.Type +
           " Gateway:" + c.config.Gateway + "} enable:" + (c.enable ? "true" : "false") + "}";
  }
  return out + "]";
}

ScriptBackend::ScriptBackend(const Host& host) : host_(host.Completed()) {}

// Returns a copy, so the caller can walk it after the lock is released while putCards swaps in a
// newer table.
CardTable ScriptBackend::Cards() const {
  std::lock_guard lock(mutex_);
  return netCards_;
}

// Swaps the whole table under the lock, so a reader sees the old cards or the new ones, not a mix.
// The caller must not hold mutex_, which is not re-entrant.
void ScriptBackend::putCards(CardTable table) {
  std::lock_guard lock(mutex_);
  netCards_ = std::move(table);
}

framework::errors::Status ScriptBackend::Start() {
  // A virtual call, which is why this lives in Start: during the base constructor it could not
  // reach the derived backend.
  readNetCards(true);
  {
    // The script re-adds its routes: an update running meanwhile could have
    // deleted one of them a moment ago.
    std::lock_guard host_lock(HostNetworkLock());
    // A failure returns before any thread is spawned, so a backend that did not start leaves no
    // reconcile running.
    if (auto st = initRouteConfig(); !st) return st;
  }
  // The lambdas copy this pointer and so keep the object alive until their work is done.
  auto self = shared_from_this();
  background_.Spawn(Background::kReconcile, [self] { self->writeDefaultGateway(); });
  background_.Spawn(Background::kReconcile, [self] { self->writeDefaultDns(); });
  log::Debugf("{} initialize success", kTag);
  return {};
}

bool ScriptBackend::getNetCardOperstate(const std::string& card) {
  auto text = ReadFile(host_.Path(std::string(kSysClassNet) + "/" + card + "/operstate"));
  if (!text) {
    // An unreadable state counts as enabled; once the file is read, only the exact word "up" does,
    // so "unknown" or "down" gives false.
    log::Errorf("{} get net card \"{}\" state failed: {}, default enable", kTag, card, text.error().Text());
    return true;
  }
  return Trim(*text) == "up";
}

std::optional<std::vector<std::string>> ScriptBackend::listCards(bool log_failure) {
  auto list = ListDir(host_.Path(kSysClassNet));
  if (!list) {
    if (log_failure) log::Errorf("{} read net-cards list ({}) failed, {}", kTag, kSysClassNet, list.error().Text());
    // nullopt means the listing failed, which callers can tell from an empty list of cards.
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const auto& e : *list) names.push_back(e.Name);
  return names;
}

std::vector<std::string> ScriptBackend::hostCardNames() {
  // Here a failed listing is folded into an empty list, without a log line.
  return listCards(false).value_or(std::vector<std::string>{});
}

protocal::IPConfig ScriptBackend::GetCardInfo(const std::string& card) {
  std::lock_guard lock(mutex_);
  auto it = netCards_.find(card);
  if (it == netCards_.end()) return {};
  const auto& c = it->second;
  // Mixes two sources: address and mask are the live ones, type and gateway the configured ones.
  // An unknown card gives an empty record.
  return {c.state.Address, c.state.Netmask, c.config.Type, c.config.Gateway};
}

protocal::IntranetCardInfo ScriptBackend::GetDefaultIntranetCardInfo() {
  protocal::IntranetCardInfo info;
  info.Static = true;
  // Five tries with a sleep before each but the first, so at most 4 x 400 ms = 1.6 s of sleeping.
  // Both a failed listing and one without a usable address lead to another try; after the last,
  // Name and IP stay empty.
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
          // Unpacks the integer from the highest byte down, each cast keeping the low eight bits:
          // 0x0A000005 becomes 10, 0, 0, 5.
          v4 = {static_cast<std::uint8_t>(*n >> 24), static_cast<std::uint8_t>(*n >> 16),
                static_cast<std::uint8_t>(*n >> 8), static_cast<std::uint8_t>(*n)};
        }
        // The emptiness test must come first, as v4[0] does not exist for an address that has no
        // IPv4 form.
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
  // Held through writeDns as well, so an override of writeDns must not lock mutex_ again.
  std::lock_guard lock(mutex_);
  std::vector<std::string> servers = list;
  if (servers.empty()) servers = {"166.111.8.28", "114.114.114.114"};
  std::vector<std::string> unique;
  for (const auto& s : servers) {
    // A linear search keeps the order of first appearance, which a sorted set would lose; the
    // order decides which two servers survive: a, b, a, c becomes a, b.
    if (std::find(unique.begin(), unique.end(), s) == unique.end()) unique.push_back(s);
  }
  if (unique.size() > 2) unique.resize(2);
  return writeDns(unique);
}

void ScriptBackend::writeDefaultDns() {
  std::lock_guard host_lock(HostNetworkLock());
  // Servers in use go ahead of the configured ones, so they win when updateDns cuts the list to
  // two. With neither, updateDns falls back to its built-in pair.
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
    // The call stands left of "&& ok" so that it runs even after an earlier part failed; swapped,
    // one failure would skip the remaining parts.
    ok = updateRouteConfig(*req.Route.Config) && ok;
    // The default route is applied only along with a route list, and an empty gateway leaves it as
    // it is.
    if (!req.Route.Default.Gateway.empty()) ok = updateDefaultRouteConfig(req.Route.Default) && ok;
  }
  if (req.IP.Config) {
    ok = updateIpConfig(*req.IP.Config, req.Dns.Config.value_or(std::vector<std::string>{}), req.Route.Default) && ok;
  }
  // An absent list leaves this step out, whereas a present but empty one makes updateDns write its
  // fallback servers.
  if (req.Dns.Config) ok = updateDns(*req.Dns.Config) && ok;
  // With a reboot asked for, neither the restart nor the table refresh runs; the caller has to
  // carry out the reboot.
  if (req.Reboot) return {ok, true, true};
  bool restarted = restartNetwork();
  auto self = shared_from_this();
  // Reads the cards again in the background after the restart, so the answer does not wait for it
  // and GetCardInfo may give the earlier values for a while.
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
    // Each failed step returns what was read so far: without a MAC everything is empty, without a
    // mask the MAC and address remain.
    return state;
  }
  state.Mac = Trim(*mac);
  // Runs ifconfig afresh on each call and takes one field from every line holding the marker.
  // Several matches are joined by newlines, and a line too short for the field adds an empty
  // entry; with field 4, a line of three parts adds "".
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
