// Handlers of "/devices".
#include <charconv>
#include <filesystem>

#include "api/records.h"
#include "api/web_server.h"
#include "framework/utils/json/json.h"
#include "internal/protocol/device.h"
#include "internal/util/ipv4.h"
#include "tools/api/lengths.h"

namespace api {

using framework::json::Json;
using tools::api::BindJSON;
namespace protocol = internal::protocol;

namespace {

// A whole base-10 64-bit number with an optional sign, else 0.
std::int64_t IdOrZero(const std::string& text) {
  // std::from_chars takes a minus sign but no plus, so one leading '+' is removed first. "+12"
  // gives 12, while "+-5" must be refused by hand because the rest would parse as -5.
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return 0;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  // Parsing stops quietly at the first foreign character, so the end is compared too: "12a" gives
  // 0, as do an empty text and a number beyond 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return v;
}

// Code 4 unless the text is a device address (dotted IPv4, optional port):
// checked before anything is stored or sent there.
std::optional<tools::api::Error> CheckAddress(std::string_view key, const std::string& text) {
  if (internal::util::IsDeviceAddress(text)) return std::nullopt;
  return tools::api::NewError(tools::api::kParamsInvalid,
                              framework::errors::Errorf("{} 应为 IPv4 地址（如 192.168.1.10，可带端口 1-65535）", key));
}

// The texts a device row stores; an update may leave the address out.
template <typename Req>
std::optional<tools::api::Error> CheckDeviceTexts(const Req& r, bool address_required) {
  // Leaving the address out is the sole exemption: one that is given gets checked in both modes.
  // Req can be any record with these five text fields and IP, which lets adding and modifying
  // share the rules.
  if (address_required || !r.IP.empty()) {
    if (auto bad = CheckAddress("ip", r.IP)) return bad;
  }
  return tools::api::CheckLengths({{"name", r.Name, tools::api::kNameChars},
                                   {"dev_id", r.DeviceID, tools::api::kNameChars},
                                   {"position", r.Position, tools::api::kNameChars},
                                   {"username", r.Username, tools::api::kNameChars},
                                   {"password", r.Password, tools::api::kNameChars}});
}

}  // namespace

Reply WebServer::deviceList(Context c) {
  auto req = BindJSON<protocol::DeviceListReq>(c);
  if (!req) return req.error();
  // The requested size is replaced by the result of PageSize before the query, so the helper never
  // sees the raw value.
  req->PageSize = PageSize(req->PageSize);
  auto page = helper_->DeviceList(c, *req);
  if (!page) return tools::api::WithInternalError(page.error());
  // Count is the total the helper reports, not the number of rows in this page; the rows are moved
  // out, so page must not be read afterwards.
  return Json(DevicePage{.Count = page->total, .List = std::move(page->rows)});
}

Reply WebServer::addDevice(Context c) {
  auto req = BindJSON<protocol::AddDeviceReq>(c);
  if (!req) return req.error();
  // Runs before CreateDevice, so a refused request creates nothing. A new device must have an
  // address, hence true.
  if (auto bad = CheckDeviceTexts(*req, true)) return *bad;
  if (auto st =
          helper_->CreateDevice(c, req->DeviceID, req->IP, req->Name, req->Position, req->Username, req->Password);
      !st) {
    return tools::api::WithInternalError(st.error());
  }
  // Added only once the device exists. The audit step joins these lines into the record's
  // description, so the password is kept out of them.
  c.AddLog("设备名称：" + req->Name, "设备 ID：" + req->DeviceID, "设备 IP：" + req->IP);
  return {};
}

Reply WebServer::modifyDevice(Context c) {
  auto req = BindJSON<protocol::ModifyDeviceReq>(c);
  if (!req) return req.error();
  // False lets an update omit the address; the length limits apply all the same.
  if (auto bad = CheckDeviceTexts(*req, false)) return *bad;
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
  // The device's new address, where the server logs in next.
  if (!req->Network.ip.empty()) {
    // An empty address skips the check and still reaches InitDevice, so the helper must cope with
    // a request that has none.
    if (auto bad = CheckAddress("ip", req->Network.ip)) return *bad;
  }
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
  // The ID list and the select-all flag are passed on together, unchecked; an empty list is not
  // refused here, and how the two combine is up to the helper.
  if (auto st = helper_->BatchSetFTP(c, req->IDs, req->SelectedAll); !st) {
    return tools::api::WithInternalError(st.error());
  }
  return {};
}

Reply WebServer::batchControl(Context c) {
  auto req = BindJSON<protocol::BatchControlReq>(c);
  if (!req) return req.error();
  // Action also goes through unchecked, so a value the helper can't handle has to come back as its
  // error, which is answered as an internal error.
  if (auto st = helper_->BatchControl(c, req->IDs, req->SelectedAll, req->Action); !st) {
    return tools::api::WithInternalError(st.error());
  }
  return {};
}

Reply WebServer::updateROM(Context c) {
  // The file first: its limit must be set before the form is read.
  auto file = uploadedFile(c, {.limit = options_.settings.rom_limit, .fallback = kDefaultRomLimit});
  if (!file) return file.error();
  // Form values are plain text and only the exact "true" counts; "1", "TRUE" or a missing field
  // all mean false.
  const bool selected_all = c.PostForm("selected_all") == "true";
  std::vector<std::int64_t> ids;
  // An ID that doesn't parse becomes 0 instead of failing the upload, so the list keeps its length
  // and order: "7", "x", "+9" give 7, 0, 9.
  for (const auto& v : c.PostFormArray("ids")) ids.push_back(IdOrZero(v));
  if (auto st = helper_->UpdateROM(c, *file, ids, selected_all); !st) {
    return tools::api::WithInternalError(st.error());
  }
  // Reached only after the helper succeeded, so the file name is not logged for a failed update.
  c.AddLog("ROM 文件：" + file->filename);
  return {};
}

Reply WebServer::finder(Context c) {
  auto req = BindJSON<protocol::DeviceFinderReq>(c);
  if (!req) return req.error();
  // The range is handed over as received; unlike the device addresses above, it gets no format
  // check in this handler.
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
  // A failed lookup returns before config is dereferenced; keep that order, since reading an
  // expected value that holds an error is undefined.
  auto config = helper_->GetPilot(c, req->ID);
  if (!config) return tools::api::WithInternalError(config.error());
  return Json(*config);
}

}  // namespace api
