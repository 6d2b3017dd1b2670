// Handlers of "/devices".
#include <charconv>
#include <filesystem>

#include "api/web_server.h"
#include "framework/utils/json/json.h"
#include "internal/protocol/device.h"

namespace api {

using framework::json::Json;
using tools::api::BindJSON;
namespace protocol = internal::protocol;

namespace {

// A whole base-10 64-bit number, else 0.
std::int64_t IdOrZero(const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

}  // namespace

Reply WebServer::deviceList(Context c) {
  auto req = BindJSON<protocol::DeviceListReq>(c);
  if (!req) return req.error();
  auto page = helper_->DeviceList(c, *req);
  if (!page) return tools::api::WithInternalError(page.error());
  Json data = Json::object();
  data["count"] = page->second;
  data["list"] = std::move(page->first);
  return data;
}

Reply WebServer::addDevice(Context c) {
  auto req = BindJSON<protocol::AddDeviceReq>(c);
  if (!req) return req.error();
  if (auto st =
          helper_->CreateDevice(c, req->DeviceID, req->IP, req->Name, req->Position, req->Username, req->Password);
      !st) {
    return tools::api::WithInternalError(st.error());
  }
  c.AddLog("设备名称：" + req->Name, "设备 ID：" + req->DeviceID, "设备 IP：" + req->IP);
  return {};
}

Reply WebServer::modifyDevice(Context c) {
  auto req = BindJSON<protocol::ModifyDeviceReq>(c);
  if (!req) return req.error();
  if (auto st = helper_->UpdateDevice(c, req->ID, *req); !st) return tools::api::WithInternalError(st.error());
  return {};
}

Reply WebServer::deleteDevice(Context c) {
  auto req = BindJSON<protocol::DeviceID>(c);
  if (!req) return req.error();
  if (auto st = helper_->DeleteDevice(c, req->ID); !st) return tools::api::WithInternalError(st.error());
  return {};
}

Reply WebServer::initDevice(Context c) {
  auto req = BindJSON<protocol::InitDeviceReq>(c);
  if (!req) return req.error();
  if (auto st = helper_->InitDevice(c, *req); !st) return tools::api::WithInternalError(st.error());
  return {};
}

Reply WebServer::deviceConfig(Context c) {
  auto req = BindJSON<protocol::DeviceID>(c);
  if (!req) return req.error();
  auto config = helper_->DeviceConfig(c, req->ID);
  if (!config) return tools::api::WithInternalError(config.error());
  return Json(*config);
}

Reply WebServer::updateFtp(Context c) {
  auto req = BindJSON<protocol::BatchActionReq>(c);
  if (!req) return req.error();
  if (auto st = helper_->BatchSetFTP(c, req->IDs, req->SelectedAll); !st) {
    return tools::api::WithInternalError(st.error());
  }
  return {};
}

Reply WebServer::batchControl(Context c) {
  auto req = BindJSON<protocol::BatchControlReq>(c);
  if (!req) return req.error();
  if (auto st = helper_->BatchControl(c, req->IDs, req->SelectedAll, req->Action); !st) {
    return tools::api::WithInternalError(st.error());
  }
  return {};
}

Reply WebServer::updateROM(Context c) {
  // The file first: its limit must be set before the form is read.
  auto file = uploadedFile(c, kRomLimitKey, kDefaultRomLimit);
  if (!file) return file.error();
  const bool selected_all = c.PostForm("selected_all") == "true";
  std::vector<std::int64_t> ids;
  for (const auto& v : c.PostFormArray("ids")) ids.push_back(IdOrZero(v));
  if (auto st = helper_->UpdateROM(c, *file, ids, selected_all); !st) {
    return tools::api::WithInternalError(st.error());
  }
  c.AddLog("ROM 文件：" + file->filename);
  return {};
}

Reply WebServer::finder(Context c) {
  auto req = BindJSON<protocol::DeviceFinderReq>(c);
  if (!req) return req.error();
  if (auto st = helper_->Finder(c, req->Cidr); !st) return tools::api::WithInternalError(st.error());
  return {};
}

Reply WebServer::pilot(Context c) {
  auto req = BindJSON<protocol::PilotReq>(c);
  if (!req) return req.error();
  if (auto st = helper_->Poilot(c, *req); !st) return tools::api::WithInternalError(st.error());
  return {};
}

Reply WebServer::getPilot(Context c) {
  auto req = BindJSON<protocol::DeviceID>(c);
  if (!req) return req.error();
  auto config = helper_->GetPilot(c, req->ID);
  if (!config) return tools::api::WithInternalError(config.error());
  return Json(*config);
}

}  // namespace api
