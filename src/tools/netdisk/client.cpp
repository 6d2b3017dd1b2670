/*
 * Makes the netdisk's HTTP calls. Each method builds a request from a host in the settings and a
 * fixed path, adds its query and form, and passes it to Call, which sends it, decodes the JSON
 * answer and turns a reported error into a failed Result. An upload takes three methods in order:
 * PreCreate announces the file, Upload sends one block at a time, and Create completes it, tied
 * together by the upload id from PreCreate's answer. Blocks travel through a second HTTP client
 * with its own time-out.
 */
#include "tools/netdisk/client.h"

#include <charconv>

#include "tools/request/request.h"
#include "tools/request/transport.h"

namespace tools::netdisk {

namespace errors = framework::errors;
namespace json = framework::json;

namespace {

constexpr std::string_view kTokenPath = "/oauth/2.0/token";
constexpr std::string_view kNasPath = "/rest/2.0/xpan/nas";
constexpr std::string_view kFilePath = "/rest/2.0/xpan/file";
constexpr std::string_view kUploadPath = "/rest/2.0/pcs/superfile2";
constexpr std::string_view kMultimediaPath = "/rest/2.0/xpan/multimedia";
constexpr std::string_view kSharePath = "/apaas/1.0/share/set";

// Drops all trailing slashes from the host, since the path constants start with one: "host/" and
// "/rest" give "host/rest".
std::string Url(std::string_view host, std::string_view path) {
  while (host.ends_with('/')) host.remove_suffix(1);
  std::string url(host);
  url += path;
  return url;
}

// Query takes owned strings in nested braces, and std::string does not convert from a view
// implicitly.
std::string S(std::string_view v) { return std::string(v); }

// Sends the request (any status is an answer), decodes the body into a T
// and lets the drive's error fields decide, ahead of the request's own error.
template <typename T>
Result<T> Call(request::Request req) {
  // Value-initialized, so Check below has defined fields to look at even when no body arrived.
  T out{};
  errors::Status outcome;
  auto body = req.WithResponseWhenFail().ToString();
  if (!body) {
    outcome = std::unexpected(body.error());
  } else {
    errors::Status decoded;
    auto parsed = json::Parse(*body);
    if (!parsed) {
      decoded = std::unexpected(parsed.error());
    } else if (decoded = json::DecodeInto(*parsed, out); !decoded) {
      // An error answer may not fit the shape of T, so its error fields are read on their own.
      // decoded stays failed, and outcome still becomes an error.
      DecodeErrorFields(*parsed, out);
    }
    if (!decoded) {
      framework::log::Debugf("response: {}", request::ShownBody(*body));
      // The prefix tells an unreadable answer apart from a request that failed in transit, whose
      // error is passed on unchanged.
      outcome = errors::Fail(errors::Error::WithPrefix("unmarshal response: ", decoded.error()));
    }
  }
  // Runs on each path, also after a successful decode, because a well-formed body can itself
  // report an error.
  if (auto st = out.Check(outcome); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace

NetdiskClient::NetdiskClient(std::string app_key, std::string secret_key, std::string sign_key, Settings settings)
    : app_key_(std::move(app_key)),
      secret_key_(std::move(secret_key)),
      sign_key_(std::move(sign_key)),
      settings_(std::move(settings)) {
  // Uses settings_, as the parameter of nearly the same name has already been moved from.
  request::TransportOptions topt;
  topt.ca_file = settings_.ca_file;
  auto transport = request::Transport::New(std::move(topt));
  client_ = request::NewClient(request::WithTransport(transport), request::WithTimeout(settings_.timeout));
  // Same transport, so ca_file holds for uploads too; only the time-out differs, as a block takes
  // longer to send than a small form.
  upload_client_ =
      request::NewClient(request::WithTransport(transport), request::WithTimeout(settings_.upload_timeout));
}

NetdiskClient NewNetdiskClient(std::string app_key, std::string secret_key, std::string sign_key, Settings settings) {
  return NetdiskClient(std::move(app_key), std::move(secret_key), std::move(sign_key), std::move(settings));
}

// Exchanges an OAuth authorization code for tokens. By that standard a code works once, and
// redirect_uri must equal the one it was requested with.
Result<Oauth2Response> NetdiskClient::Auth(const request::Context&, std::string_view code,
                                           std::string_view redirect_uri) const {
  auto req = client_.Get(Url(settings_.oauth_host, kTokenPath));
  req.Query({{"grant_type", {"authorization_code"}},
             {"code", {S(code)}},
             {"client_id", {app_key_}},
             {"client_secret", {secret_key_}},
             {"redirect_uri", {S(redirect_uri)}}});
  return Call<Oauth2Response>(std::move(req));
}

// Under OAuth the answer may carry a new refresh token; the caller should then store it in place
// of the old one.
Result<Oauth2Response> NetdiskClient::RefreshByToken(const request::Context&, std::string_view refresh_token) const {
  auto req = client_.Get(Url(settings_.oauth_host, kTokenPath));
  req.Query({{"grant_type", {"refresh_token"}},
             {"refresh_token", {S(refresh_token)}},
             {"client_id", {app_key_}},
             {"client_secret", {secret_key_}}});
  return Call<Oauth2Response>(std::move(req));
}

// The type needs its namespace because inside the class UserInfo names this method. The same holds
// for UploadFile below.
Result<netdisk::UserInfo> NetdiskClient::UserInfo(const request::Context&, std::string_view access_token) const {
  auto req = client_.Get(Url(settings_.api_host, kNasPath));
  req.Query({{"method", {"uinfo"}}, {"access_token", {S(access_token)}}});
  return Call<netdisk::UserInfo>(std::move(req));
}

// First step of an upload: sends the path, size and digests, but no content. The answer supplies
// the upload id and the part numbers that the next step needs.
Result<PreCreateResponse> NetdiskClient::PreCreate(const request::Context&, std::string_view access_token,
                                                   const netdisk::UploadFile& file) const {
  PreCreateRequest form;
  form.Path = file.NetPath;
  form.Size = file.Size;
  form.Isdir = 0;
  form.Autoinit = 1;
  form.Rtype = 3;
  // One digest per block in file order, taken of the same content as Size; the caller checks that
  // their number fits the size.
  form.BlockList = file.BlockList;
  form.ContentMd5 = file.MD5;
  form.SliceMd5 = file.SliceMD5;
  auto req = client_.Post(Url(settings_.api_host, kFilePath));
  req.Query({{"method", {"precreate"}}, {"access_token", {S(access_token)}}})
      .SetHeader("User-Agent", settings_.user_agent)
      .Form(form.Form());
  return Call<PreCreateResponse>(std::move(req));
}

// Sends one block. part_seq is the number PreCreate answered for it, not simply the loop index.
// The caller compares the digest in the answer with its own, so a successful Result alone does not
// prove that the block arrived intact. bytes is a view and must stay valid until this returns.
Result<UploadResponse> NetdiskClient::Upload(const request::Context&, std::string_view access_token,
                                             std::string_view upload_id, std::string_view net_path,
                                             std::int64_t part_seq, std::string_view bytes) const {
  auto req = upload_client_.Post(Url(settings_.upload_host, kUploadPath));
  req.Query({{"method", {"upload"}},
             {"access_token", {S(access_token)}},
             {"type", {"tmpfile"}},
             {"uploadid", {S(upload_id)}},
             {"path", {S(net_path)}},
             {"partseq", {std::to_string(part_seq)}}})
      .FileWithBytes("file", net_path, bytes);
  return Call<UploadResponse>(std::move(req));
}

// Last step, to be called once all blocks are uploaded. It must get the same file description as
// PreCreate, so that path, size and digests agree.
Result<CreateResponse> NetdiskClient::Create(const request::Context&, std::string_view access_token,
                                             std::string_view upload_id, const netdisk::UploadFile& file) const {
  CreateRequest form;
  form.Path = file.NetPath;
  form.Size = file.Size;
  form.Isdir = 0;
  // These are the local digests again, not the part numbers that PreCreate's answer holds under
  // the same name.
  form.BlockList = file.BlockList;
  form.UploadId = S(upload_id);
  auto req = client_.Post(Url(settings_.api_host, kFilePath));
  req.Query({{"method", {"create"}}, {"access_token", {S(access_token)}}}).Form(form.Form());
  return Call<CreateResponse>(std::move(req));
}

// Answers the drive's metadata, not a yes or no, so the caller has to look into the response. The
// id is checked first, and a bad one fails without a request.
Result<MetaResponse> NetdiskClient::FileExists(const request::Context&, std::string_view access_token,
                                               std::string_view file_id) const {
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(file_id.data(), file_id.data() + file_id.size(), id);
  // from_chars stops at the first character that is not a digit, so "12a" leaves end short of the
  // text's end, and "-1" is invalid for an unsigned type. For a number that is too large, end
  // still passes all digits, so 99999999999999999999 gets through here and is reported as out of
  // range below.
  if (file_id.empty() || ec == std::errc::invalid_argument || end != file_id.data() + file_id.size())
    return errors::Fail(fmt::format("parse file id \"{}\": invalid syntax", file_id));
  if (ec == std::errc::result_out_of_range)
    return errors::Fail(fmt::format("parse file id \"{}\": value out of range", file_id));
  auto req = client_.Get(Url(settings_.api_host, kMultimediaPath));
  // fsids is a list, here with one element, written from the parsed number: "007" is sent as [7].
  req.Query({{"method", {"filemetas"}}, {"access_token", {S(access_token)}}, {"fsids", {fmt::format("[{}]", id)}}})
      .SetHeader("User-Agent", settings_.user_agent);
  return Call<MetaResponse>(std::move(req));
}

// Sends the app key as appid next to the user's token; the terms of the share come entirely from
// share.Form().
Result<ShareResponse> NetdiskClient::Share(const request::Context&, std::string_view access_token,
                                           const ShareRequest& share) const {
  auto req = client_.Post(Url(settings_.api_host, kSharePath));
  req.Query({{"appid", {app_key_}}, {"access_token", {S(access_token)}}, {"product", {"netdisk"}}})
      .SetHeader("User-Agent", settings_.user_agent)
      .Form(share.Form());
  return Call<ShareResponse>(std::move(req));
}

}  // namespace tools::netdisk
