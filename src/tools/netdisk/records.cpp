#include "tools/netdisk/records.h"

#include "framework/utils/json/json.h"
#include "tools/netdisk/errors.h"

namespace tools::netdisk {

namespace errors = framework::errors;
namespace json = framework::json;
using json::Get;

errors::Status BasicResponse::Check(const errors::Status& request) const {
  if (Errno != 0) {
    if (auto text = ErrnoText(Errno)) return errors::Fail(fmt::format("errno: {}, {}, {}", Errno, *text, Errmsg));
    return errors::Fail(fmt::format("errno: {}, {}", Errno, Errmsg));
  }
  if (Error == "invalid_grant" && ErrorDescription == "invalid code , expired or revoked")
    return errors::Fail(ErrInvalidCode());
  // Counting any other OAuth error as success would hand an empty token on.
  if (!Error.empty()) return errors::Fail(fmt::format("oauth error: {}, {}", Error, ErrorDescription));
  return request;
}

std::string FormList(const std::vector<std::string>& list) {
  if (list.empty()) return "null";
  return json::Dump(json::Json(list));
}

namespace {

void Put(request::Values& v, const char* key, std::string value) { v[key] = {std::move(value)}; }
void Put(request::Values& v, const char* key, std::int64_t value) { v[key] = {std::to_string(value)}; }
void PutIfSet(request::Values& v, const char* key, const std::string& value) {
  if (!value.empty()) Put(v, key, value);
}
void PutIfSet(request::Values& v, const char* key, std::int64_t value) {
  if (value != 0) Put(v, key, value);
}

}  // namespace

request::Values PreCreateRequest::Form() const {
  request::Values v;
  Put(v, "path", Path);
  Put(v, "size", Size);
  Put(v, "isdir", Isdir);
  Put(v, "block_list", FormList(BlockList));
  Put(v, "autoinit", Autoinit);
  PutIfSet(v, "rtype", Rtype);
  PutIfSet(v, "uploadid", UploadId);
  PutIfSet(v, "content-md5", ContentMd5);
  PutIfSet(v, "slice-md5", SliceMd5);
  PutIfSet(v, "local_ctime", LocalCtime);
  PutIfSet(v, "local_mtime", LocalMtime);
  return v;
}

request::Values CreateRequest::Form() const {
  request::Values v;
  Put(v, "path", Path);
  Put(v, "size", Size);
  Put(v, "isdir", Isdir);
  Put(v, "block_list", FormList(BlockList));
  Put(v, "uploadid", UploadId);
  Put(v, "rtype", Rtype);
  Put(v, "local_ctime", LocalCtime);
  Put(v, "local_mtime", LocalMtime);
  Put(v, "zip_quality", ZipQuality);
  Put(v, "zip_sign", ZipSign);
  Put(v, "is_revision", IsRevision);
  Put(v, "mode", Mode);
  Put(v, "exif_info", ExifInfo);
  return v;
}

request::Values ShareRequest::Form() const {
  request::Values v;
  Put(v, "period", Period);
  Put(v, "pwd", Pwd);
  Put(v, "remark", Remark);
  Put(v, "ticket", Ticket);
  Put(v, "fsid_list", FormList(FsidList));
  return v;
}

void to_json(JsonValue& j, const BasicResponse& r) {
  j["errno"] = r.Errno;
  j["errmsg"] = r.Errmsg;
  j["error"] = r.Error;
  j["error_description"] = r.ErrorDescription;
}

void from_json(const JsonValue& j, BasicResponse& r) {
  Get(j, "errno", r.Errno);
  Get(j, "errmsg", r.Errmsg);
  Get(j, "error", r.Error);
  Get(j, "error_description", r.ErrorDescription);
}

void DecodeErrorFields(const JsonValue& j, BasicResponse& r) {
  auto tolerant = [&](const char* key, auto& field) {
    try {
      Get(j, key, field);
    } catch (const std::exception&) {
      // Left as it was: the whole record's decoding reports the mismatch.
    }
  };
  tolerant("errno", r.Errno);
  tolerant("errmsg", r.Errmsg);
  tolerant("error", r.Error);
  tolerant("error_description", r.ErrorDescription);
}

void to_json(JsonValue& j, const Oauth2Response& r) {
  to_json(j, static_cast<const BasicResponse&>(r));
  j["expires_in"] = r.ExpiresIn;
  j["refresh_token"] = r.RefreshToken;
  j["access_token"] = r.AccessToken;
  j["session_secret"] = r.SessionSecret;
  j["session_key"] = r.SessionKey;
  j["scope"] = r.Scope;
}

void from_json(const JsonValue& j, Oauth2Response& r) {
  from_json(j, static_cast<BasicResponse&>(r));
  Get(j, "expires_in", r.ExpiresIn);
  Get(j, "refresh_token", r.RefreshToken);
  Get(j, "access_token", r.AccessToken);
  Get(j, "session_secret", r.SessionSecret);
  Get(j, "session_key", r.SessionKey);
  Get(j, "scope", r.Scope);
}

void to_json(JsonValue& j, const UserInfo& r) {
  to_json(j, static_cast<const BasicResponse&>(r));
  j["baidu_name"] = r.BaiduName;
  j["netdisk_name"] = r.NetdiskName;
  j["avatar_url"] = r.AvatarUrl;
  j["vip_type"] = r.VipType;
  j["uk"] = r.Uk;
}

void from_json(const JsonValue& j, UserInfo& r) {
  from_json(j, static_cast<BasicResponse&>(r));
  Get(j, "baidu_name", r.BaiduName);
  Get(j, "netdisk_name", r.NetdiskName);
  Get(j, "avatar_url", r.AvatarUrl);
  Get(j, "vip_type", r.VipType);
  Get(j, "uk", r.Uk);
}

void to_json(JsonValue& j, const PreCreateResponse& r) {
  to_json(j, static_cast<const BasicResponse&>(r));
  j["path"] = r.Path;
  j["uploadid"] = r.UploadId;
  j["return_type"] = r.ReturnType;
  j["block_list"] = r.BlockList;
}

void from_json(const JsonValue& j, PreCreateResponse& r) {
  from_json(j, static_cast<BasicResponse&>(r));
  Get(j, "path", r.Path);
  Get(j, "uploadid", r.UploadId);
  Get(j, "return_type", r.ReturnType);
  Get(j, "block_list", r.BlockList);
}

void to_json(JsonValue& j, const UploadResponse& r) {
  to_json(j, static_cast<const BasicResponse&>(r));
  j["md5"] = r.Md5;
}

void from_json(const JsonValue& j, UploadResponse& r) {
  from_json(j, static_cast<BasicResponse&>(r));
  Get(j, "md5", r.Md5);
}

void to_json(JsonValue& j, const CreateResponse& r) {
  to_json(j, static_cast<const BasicResponse&>(r));
  j["fs_id"] = r.FsId;
  j["md5"] = r.Md5;
  j["server_filename"] = r.ServerFilename;
  j["category"] = r.Category;
  j["path"] = r.Path;
  j["size"] = r.Size;
  j["ctime"] = r.Ctime;
  j["mtime"] = r.Mtime;
  j["isdir"] = r.Isdir;
}

void from_json(const JsonValue& j, CreateResponse& r) {
  from_json(j, static_cast<BasicResponse&>(r));
  Get(j, "fs_id", r.FsId);
  Get(j, "md5", r.Md5);
  Get(j, "server_filename", r.ServerFilename);
  Get(j, "category", r.Category);
  Get(j, "path", r.Path);
  Get(j, "size", r.Size);
  Get(j, "ctime", r.Ctime);
  Get(j, "mtime", r.Mtime);
  Get(j, "isdir", r.Isdir);
}

void to_json(JsonValue& j, const MetaThumbs& r) {
  j["icon"] = r.Icon;
  j["url1"] = r.Url1;
  j["url2"] = r.Url2;
  j["url3"] = r.Url3;
}

void from_json(const JsonValue& j, MetaThumbs& r) {
  Get(j, "icon", r.Icon);
  Get(j, "url1", r.Url1);
  Get(j, "url2", r.Url2);
  Get(j, "url3", r.Url3);
}

void to_json(JsonValue& j, const MetaItem& r) {
  j["category"] = r.Category;
  j["date_taken"] = r.DateTaken;
  j["dlink"] = r.Dlink;
  j["filename"] = r.Filename;
  j["fs_id"] = r.FsId;
  j["height"] = r.Height;
  j["isdir"] = r.Isdir;
  j["md5"] = r.Md5;
  j["oper_id"] = r.OperId;
  j["path"] = r.Path;
  j["server_ctime"] = r.ServerCtime;
  j["server_mtime"] = r.ServerMtime;
  j["size"] = r.Size;
  j["thumbs"] = r.Thumbs;
  j["width"] = r.Width;
}

void from_json(const JsonValue& j, MetaItem& r) {
  Get(j, "category", r.Category);
  Get(j, "date_taken", r.DateTaken);
  Get(j, "dlink", r.Dlink);
  Get(j, "filename", r.Filename);
  Get(j, "fs_id", r.FsId);
  Get(j, "height", r.Height);
  Get(j, "isdir", r.Isdir);
  Get(j, "md5", r.Md5);
  Get(j, "oper_id", r.OperId);
  Get(j, "path", r.Path);
  Get(j, "server_ctime", r.ServerCtime);
  Get(j, "server_mtime", r.ServerMtime);
  Get(j, "size", r.Size);
  Get(j, "thumbs", r.Thumbs);
  Get(j, "width", r.Width);
}

void to_json(JsonValue& j, const MetaResponse& r) {
  to_json(j, static_cast<const BasicResponse&>(r));
  j["list"] = r.List;
  j["Names"] = r.Names;
  j["request_id"] = r.RequestId;
}

void from_json(const JsonValue& j, MetaResponse& r) {
  from_json(j, static_cast<BasicResponse&>(r));
  Get(j, "list", r.List);
  Get(j, "Names", r.Names);
  Get(j, "request_id", r.RequestId);
}

void to_json(JsonValue& j, const ShareData& r) {
  j["short_url"] = r.ShortUrl;
  j["link"] = r.Link;
  j["share_id"] = r.ShareId;
  j["period"] = r.Period;
  j["pwd"] = r.Pwd;
  j["remark"] = r.Remark;
}

void from_json(const JsonValue& j, ShareData& r) {
  Get(j, "short_url", r.ShortUrl);
  Get(j, "link", r.Link);
  Get(j, "share_id", r.ShareId);
  Get(j, "period", r.Period);
  Get(j, "pwd", r.Pwd);
  Get(j, "remark", r.Remark);
}

void to_json(JsonValue& j, const ShareResponse& r) {
  to_json(j, static_cast<const BasicResponse&>(r));
  j["request_id"] = r.RequestId;
  j["show_msg"] = r.ShowMsg;
  j["data"] = r.Data;
}

void from_json(const JsonValue& j, ShareResponse& r) {
  from_json(j, static_cast<BasicResponse&>(r));
  Get(j, "request_id", r.RequestId);
  Get(j, "show_msg", r.ShowMsg);
  Get(j, "data", r.Data);
}

void to_json(JsonValue& j, const ShareRequest& r) {
  if (r.FsidList.empty()) j["fsid_list"] = nullptr;
  else j["fsid_list"] = r.FsidList;
  j["period"] = r.Period;
  j["pwd"] = r.Pwd;
  j["remark"] = r.Remark;
  j["ticket"] = r.Ticket;
}

void from_json(const JsonValue& j, ShareRequest& r) {
  Get(j, "fsid_list", r.FsidList);
  Get(j, "period", r.Period);
  Get(j, "pwd", r.Pwd);
  Get(j, "remark", r.Remark);
  Get(j, "ticket", r.Ticket);
}

}  // namespace tools::netdisk
