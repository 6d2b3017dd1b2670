// Handlers of "/system": the host's network settings through a backend
// built afresh for each request, and the reboot a change may ask for.
#include <arpa/inet.h>

#include <thread>

#include "api/web_server.h"
#include "framework/middleware/background.h"
#include "framework/utils/log/log.h"

namespace api {

using internal::network::protocal::NetworkConfig;
using tools::api::BindJSON;

namespace {

// Answers of a change that was not complete; the code table has no text
// for these codes, so each carries its own.
constexpr std::string_view kRebootSoon = "网络配置部分更新失败，服务器即将重启";
constexpr std::string_view kRestartFailed = "网络配置部分失败，网络重启失败";

tools::api::Error NetworkError(tools::api::ErrorCode code, std::string_view text) {
  return tools::api::Error(code, framework::errors::Error(std::string(text)));
}

// The answer for the three flags of a change.
Reply ChangeReply(const internal::network::UpdateResult& r) {
  if (r.Reboot) return r.Written ? Reply() : Reply(NetworkError(20214, kRebootSoon));
  if (r.Written) return r.Restarted ? Reply() : Reply(NetworkError(20503, kRebootSoon));
  return r.Restarted ? Reply(NetworkError(20214, kRebootSoon)) : Reply(NetworkError(20502, kRestartFailed));
}

bool IsIPv4(const std::string& text) {
  in_addr addr{};
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

}  // namespace

framework::errors::Result<std::shared_ptr<internal::network::IService>> WebServer::NewNetwork() const {
  if (options_.network) return options_.network();
  return internal::network::NewService();
}

Reply WebServer::systemInfo(Context c) {
  auto facts = helper_->SystemInfo(c);
  if (!facts) return tools::api::WithInternalError(facts.error());
  return framework::json::Json(*facts);
}

Reply WebServer::networkList(Context) {
  auto backend = NewNetwork();
  if (!backend) {
    framework::log::plain::Errorf("network backend: {}", backend.error());
    return Reply::HTTPStatus(500);
  }
  return framework::json::Json((*backend)->GetNetOverview());
}

Reply WebServer::setNetwork(Context c) {
  auto req = BindJSON<NetworkConfig>(c);
  if (!req) return req.error();
  std::unique_lock lock(network_mu_);
  auto backend = NewNetwork();
  if (!backend) {
    framework::log::plain::Errorf("network backend: {}", backend.error());
    return Reply::HTTPStatus(500);
  }
  internal::network::UpdateResult result = (*backend)->UpdateNetConfig(*req);
  // Cards in name order (the map's); a card without an IPv4 address (DHCP)
  // names no host.
  if (req->IP.Config) {
    for (const auto& [card, ip] : *req->IP.Config) {
      if (!IsIPv4(ip.Address)) continue;
      if (auto st = helper_->UpdateConfigHost(tools::request::Context::Background(), ip.Address); !st) {
        framework::log::plain::Errorf("Failed to update the host config: {}", st.error());
      }
    }
  }
  lock.unlock();
  if (result.Reboot) startReboot();
  return ChangeReply(result);
}

void WebServer::startReboot() const {
  auto runner = options_.reboot_runner ? options_.reboot_runner : framework::tools::DefaultRunner();
  auto delay = options_.reboot_delay;
  auto st = framework::middleware::StartDetached([runner, delay] {
    std::this_thread::sleep_for(delay);
    auto r = runner->Combined("reboot", {"now"});
    if (!r) {
      framework::log::plain::Errorf("Failed to restart the server: {}", r.error());
    } else if (!r->Success()) {
      framework::log::plain::Errorf("Failed to restart the server: {}", r->StatusText());
    }
  });
  if (!st) framework::log::plain::Errorf("Failed to restart the server: {}", st.error());
}

}  // namespace api
