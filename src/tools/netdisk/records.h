#pragma once
// The drive's reply and form records. Replies begin with the drive's error
// fields (BasicResponse), so in JSON those keys stand at the reply's top
// level; every record is written with the drive's own keys, in this order,
// and read back tolerantly (missing keys leave defaults).
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/request/values.h"

namespace tools::netdisk {

using JsonValue = nlohmann::ordered_json;

struct BasicResponse {
  std::int64_t Errno = 0;        // "errno": 0 when the call succeeded
  std::string Errmsg;            // "errmsg"
  std::string Error;             // "error": OAuth error code
  std::string ErrorDescription;  // "error_description"

  // The call's outcome from the drive's error fields and the request's own
  // result, in this order: a non-zero errno; the exact invalid_grant pair
  // (ErrInvalidCode); any other OAuth error; the request's own error.
  framework::errors::Status Check(const framework::errors::Status& request) const;
};

struct Oauth2Response : BasicResponse {
  std::int64_t ExpiresIn = 0;  // seconds
  std::string RefreshToken;
  std::string AccessToken;
  std::string SessionSecret;
  std::string SessionKey;
  std::string Scope;
};

struct UserInfo : BasicResponse {
  std::string BaiduName;
  std::string NetdiskName;
  std::string AvatarUrl;
  std::int64_t VipType = 0;
  std::int64_t Uk = 0;
};

struct PreCreateResponse : BasicResponse {
  std::string Path;
  std::string UploadId;  // "uploadid"
  std::int64_t ReturnType = 0;
  std::vector<std::int64_t> BlockList;  // the part numbers to upload
};

struct UploadResponse : BasicResponse {
  std::string Md5;  // the part's MD5 as the drive received it
};

struct CreateResponse : BasicResponse {
  std::uint64_t FsId = 0;
  std::string Md5;
  std::string ServerFilename;
  std::int64_t Category = 0;
  std::string Path;
  std::uint64_t Size = 0;
  std::uint64_t Ctime = 0;
  std::uint64_t Mtime = 0;
  std::int64_t Isdir = 0;
};

struct MetaThumbs {
  std::string Icon, Url1, Url2, Url3;
};

struct MetaItem {
  std::int64_t Category = 0;
  std::int64_t DateTaken = 0;
  std::string Dlink;
  std::string Filename;
  std::uint64_t FsId = 0;
  std::int64_t Height = 0;
  std::int64_t Isdir = 0;
  std::string Md5;
  std::int64_t OperId = 0;
  std::string Path;
  std::uint64_t ServerCtime = 0;
  std::uint64_t ServerMtime = 0;
  std::uint64_t Size = 0;
  MetaThumbs Thumbs;
  std::int64_t Width = 0;
};

struct MetaResponse : BasicResponse {
  std::vector<MetaItem> List;
  std::map<std::string, std::string> Names;  // key "Names"
  std::string RequestId;
};

struct ShareData {
  std::string ShortUrl;
  std::string Link;
  std::uint64_t ShareId = 0;
  std::int64_t Period = 0;
  std::string Pwd;
  std::string Remark;
};

struct ShareResponse : BasicResponse {
  std::string RequestId;
  std::string ShowMsg;
  ShareData Data;
};

// Form records. Lists go out as JSON arrays of texts; an empty list as the
// JSON null (the drive's form of "no list").
struct PreCreateRequest {
  std::string Path;
  std::int64_t Size = 0;
  std::int64_t Isdir = 0;
  std::vector<std::string> BlockList;
  std::int64_t Autoinit = 0;
  std::int64_t Rtype = 0;
  std::string UploadId;
  std::string ContentMd5;
  std::string SliceMd5;
  std::int64_t LocalCtime = 0;
  std::int64_t LocalMtime = 0;

  // "path", "size", "isdir", "autoinit", "block_list" always; the others
  // only when not 0 or empty.
  request::Values Form() const;
};

struct CreateRequest {
  std::string Path;
  std::int64_t Size = 0;
  std::int64_t Isdir = 0;
  std::vector<std::string> BlockList;
  std::string UploadId;
  std::int64_t Rtype = 0;
  std::int64_t LocalCtime = 0;
  std::int64_t LocalMtime = 0;
  std::int64_t ZipQuality = 0;
  std::string ZipSign;
  std::int64_t IsRevision = 0;
  std::int64_t Mode = 0;
  std::string ExifInfo;

  // All thirteen keys, zero and empty values included.
  request::Values Form() const;
};

struct ShareRequest {
  std::vector<std::string> FsidList;  // JSON key "fsid_list"
  std::int64_t Period = 0;
  std::string Pwd;
  std::string Remark;
  std::string Ticket;

  request::Values Form() const;
};

// A list of texts as the drive's forms carry it: a JSON array, or null when empty.
std::string FormList(const std::vector<std::string>& list);

void to_json(JsonValue& j, const BasicResponse& r);
void from_json(const JsonValue& j, BasicResponse& r);
void to_json(JsonValue& j, const Oauth2Response& r);
void from_json(const JsonValue& j, Oauth2Response& r);
void to_json(JsonValue& j, const UserInfo& r);
void from_json(const JsonValue& j, UserInfo& r);
void to_json(JsonValue& j, const PreCreateResponse& r);
void from_json(const JsonValue& j, PreCreateResponse& r);
void to_json(JsonValue& j, const UploadResponse& r);
void from_json(const JsonValue& j, UploadResponse& r);
void to_json(JsonValue& j, const CreateResponse& r);
void from_json(const JsonValue& j, CreateResponse& r);
void to_json(JsonValue& j, const MetaThumbs& r);
void from_json(const JsonValue& j, MetaThumbs& r);
void to_json(JsonValue& j, const MetaItem& r);
void from_json(const JsonValue& j, MetaItem& r);
void to_json(JsonValue& j, const MetaResponse& r);
void from_json(const JsonValue& j, MetaResponse& r);
void to_json(JsonValue& j, const ShareData& r);
void from_json(const JsonValue& j, ShareData& r);
void to_json(JsonValue& j, const ShareResponse& r);
void from_json(const JsonValue& j, ShareResponse& r);
void to_json(JsonValue& j, const ShareRequest& r);
void from_json(const JsonValue& j, ShareRequest& r);

// Reads only the error fields, each on its own, so that a reply whose other
// members do not fit the record still yields its "errno".
void DecodeErrorFields(const JsonValue& j, BasicResponse& r);

}  // namespace tools::netdisk
