#pragma once
// The requests and answers ("data") that belong to the web API alone (the
// business layer's records live in internal/protocol): records, so that
// the API document describes them.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "framework/utils/json/json.h"
#include "internal/model/audit_log.h"
#include "internal/model/device.h"

namespace api {

// The settings update of "/basics/update".
struct BasicUpdate {
  std::string Name;       // "name"
  std::string Logo;       // "logo"
  std::string Watermark;  // "watermark"
};

// Of the session refresh only the platform token is read.
struct RefreshRequest {
  std::string Token;  // "token"
};

struct CaptchaAnswer {
  std::string Key;  // "key": answered back with the code
  std::string Img;  // "img": a PNG as a data URL
};

struct TokenAnswer {
  std::string Token;  // "token"
};

struct BaiduAccountAnswer {
  std::string BaiduName;  // "baidu_name"
  std::string AvatarUrl;  // "avatar_url"
};

struct WatermarkAnswer {
  std::string Watermark;  // "watermark"
};

struct UploadAnswer {
  std::string Url;  // "url": where the file is served
};

// One page of the device list ("/devices/list").
struct DevicePage {
  std::int64_t Count = 0;                             // "count": rows in all pages
  std::vector<internal::model::DeviceListItem> List;  // "list"
};

// One page of the audit log ("/log/list").
struct LogPage {
  std::int64_t Count = 0;                               // "count": entries in all pages
  std::vector<internal::model::AuditLogListItem> List;  // "list"
};

void from_json(const nlohmann::ordered_json& j, BasicUpdate& v);
void from_json(const nlohmann::ordered_json& j, RefreshRequest& v);
void to_json(nlohmann::ordered_json& j, const CaptchaAnswer& v);
void to_json(nlohmann::ordered_json& j, const TokenAnswer& v);
void to_json(nlohmann::ordered_json& j, const BaiduAccountAnswer& v);
void to_json(nlohmann::ordered_json& j, const WatermarkAnswer& v);
void to_json(nlohmann::ordered_json& j, const UploadAnswer& v);
void to_json(nlohmann::ordered_json& j, const DevicePage& v);
void to_json(nlohmann::ordered_json& j, const LogPage& v);

}  // namespace api
