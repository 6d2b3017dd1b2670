/*
 * Converts the drive's records between C++ and the two shapes they travel in. Form() flattens a
 * request record into key and value texts, with lists packed into one JSON text. For JSON, a
 * FIELDS list pairs keys with members, and JSON_BOTH follows each list for the same record.
 * Replies share the error keys through ErrorFields, and Check then weighs those fields against the
 * request's own result.
 */
#include "tools/netdisk/records.h"

#include "framework/utils/json/fields.h"
#include "framework/utils/json/json.h"
#include "tools/netdisk/errors.h"

namespace tools::netdisk {

namespace errors = framework::errors;
namespace json = framework::json;
using json::Get;
using json::NullIfEmpty;

// The drive's own error fields outrank the request's result, because they say more precisely what
// went wrong.
errors::Status BasicResponse::Check(const errors::Status& request) const {
  if (Errno != 0) {
    // With Errno -9 and Errmsg "x" the text is "errno: -9, 文件或目录不存在, x"; a number the table lacks
    // leaves out the middle part.
    if (auto text = ErrnoText(Errno)) return errors::Fail(fmt::format("errno: {}, {}, {}", Errno, *text, Errmsg));
    return errors::Fail(fmt::format("errno: {}, {}", Errno, Errmsg));
  }
  // Both texts must match exactly, including the space before the comma. The same code with
  // another description falls to the general OAuth error below, which callers can't recognise as
  // ErrInvalidCode().
  if (Error == "invalid_grant" && ErrorDescription == "invalid code , expired or revoked")
    return errors::Fail(ErrInvalidCode());
  // Counting any other OAuth error as success would hand an empty token on.
  if (!Error.empty()) return errors::Fail(fmt::format("oauth error: {}, {}", Error, ErrorDescription));
  // A record left at its defaults has errno 0 and no error text, so a failed exchange must still
  // show through here.
  return request;
}

// The result is a single text: {"1", "2"} becomes ["1","2"] with the quotes kept, since the
// elements are strings even when they hold numbers.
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
// Zero stands for "not set", so a caller can't send an explicit 0 through this overload.
void PutIfSet(request::Values& v, const char* key, std::int64_t value) {
  if (value != 0) Put(v, key, value);
}

}  // namespace

// Put writes its key whatever the value, while PutIfSet drops zero and empty ones; choosing
// between them decides which keys the drive sees.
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

// Uses Put throughout, unlike the precreate form, so an unset mode goes out as "0" and an unset
// zip_sign as an empty text.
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
  // An empty FsidList is sent as the text null; the key itself is still present.
  Put(v, "fsid_list", FormList(FsidList));
  return v;
}

namespace {
// The error keys every response starts with.
template <typename R, typename F>
void ErrorFields(R& v, F&& f) {
  // The replies' field lists and DecodeErrorFields both go through here, so a changed key takes
  // effect in full and partial decoding alike.
  f("errno", v.Errno);
  f("errmsg", v.Errmsg);
  f("error", v.Error);
  f("error_description", v.ErrorDescription);
}
}  // namespace

FIELDS(BasicResponse) { ErrorFields(v, f); }
JSON_BOTH(BasicResponse)

void DecodeErrorFields(const JsonValue& j, BasicResponse& r) {
  // Each field has its own try block, so one mismatch can't stop the rest: if errmsg has an
  // unfitting type, errno before it and error after it are still read.
  ErrorFields(r, [&j](const char* key, auto& field) {
    try {
      Get(j, key, field);
    } catch (const std::exception&) {
      // Left as it was: the whole record's decoding reports the mismatch.
    }
  });
}

FIELDS(Oauth2Response) {
  ErrorFields(v, f);
  f("expires_in", v.ExpiresIn);
  f("refresh_token", v.RefreshToken);
  f("access_token", v.AccessToken);
  f("session_secret", v.SessionSecret);
  f("session_key", v.SessionKey);
  f("scope", v.Scope);
}
JSON_BOTH(Oauth2Response)

FIELDS(UserInfo) {
  ErrorFields(v, f);
  f("baidu_name", v.BaiduName);
  f("netdisk_name", v.NetdiskName);
  f("avatar_url", v.AvatarUrl);
  f("vip_type", v.VipType);
  f("uk", v.Uk);
}
JSON_BOTH(UserInfo)

FIELDS(PreCreateResponse) {
  ErrorFields(v, f);
  f("path", v.Path);
  f("uploadid", v.UploadId);
  f("return_type", v.ReturnType);
  f("block_list", v.BlockList);
}
JSON_BOTH(PreCreateResponse)

FIELDS(UploadResponse) {
  ErrorFields(v, f);
  f("md5", v.Md5);
}
JSON_BOTH(UploadResponse)

FIELDS(CreateResponse) {
  ErrorFields(v, f);
  f("fs_id", v.FsId);
  f("md5", v.Md5);
  f("server_filename", v.ServerFilename);
  f("category", v.Category);
  f("path", v.Path);
  f("size", v.Size);
  f("ctime", v.Ctime);
  f("mtime", v.Mtime);
  f("isdir", v.Isdir);
}
JSON_BOTH(CreateResponse)

FIELDS(MetaThumbs) {
  f("icon", v.Icon);
  f("url1", v.Url1);
  f("url2", v.Url2);
  f("url3", v.Url3);
}
JSON_BOTH(MetaThumbs)

FIELDS(MetaItem) {
  f("category", v.Category);
  f("date_taken", v.DateTaken);
  f("dlink", v.Dlink);
  f("filename", v.Filename);
  f("fs_id", v.FsId);
  f("height", v.Height);
  f("isdir", v.Isdir);
  f("md5", v.Md5);
  f("oper_id", v.OperId);
  f("path", v.Path);
  f("server_ctime", v.ServerCtime);
  f("server_mtime", v.ServerMtime);
  f("size", v.Size);
  // A nested object, handled by the MetaThumbs conversions above.
  f("thumbs", v.Thumbs);
  f("width", v.Width);
}
JSON_BOTH(MetaItem)

FIELDS(MetaResponse) {
  ErrorFields(v, f);
  f("list", v.List);
  f("Names", v.Names);
  f("request_id", v.RequestId);
}
JSON_BOTH(MetaResponse)

FIELDS(ShareData) {
  f("short_url", v.ShortUrl);
  f("link", v.Link);
  f("share_id", v.ShareId);
  f("period", v.Period);
  f("pwd", v.Pwd);
  f("remark", v.Remark);
}
JSON_BOTH(ShareData)

FIELDS(ShareResponse) {
  ErrorFields(v, f);
  f("request_id", v.RequestId);
  f("show_msg", v.ShowMsg);
  // The share's details sit one level down under "data", while the error keys stay at the top
  // level where Check's fields are read.
  f("data", v.Data);
}
JSON_BOTH(ShareResponse)

FIELDS(ShareRequest) {
  f("fsid_list", v.FsidList, NullIfEmpty{});
  f("period", v.Period);
  f("pwd", v.Pwd);
  f("remark", v.Remark);
  f("ticket", v.Ticket);
}
JSON_BOTH(ShareRequest)

}  // namespace tools::netdisk
