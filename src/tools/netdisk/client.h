#pragma once
// The cloud drive's client: the OAuth grants, the account's information,
// the chunked upload of one local file and the metadata of stored files.
//
// One instance serves every thread at once: calls change no state of it.
// Addresses carry "access_token" and "client_secret" in their query; they
// appear in no error text and no log line.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"
#include "tools/netdisk/errors.h"
#include "tools/netdisk/records.h"
#include "tools/netdisk/settings.h"
#include "tools/netdisk/upload_file.h"
#include "tools/request/client.h"
#include "tools/request/context.h"

namespace tools::netdisk {

using framework::errors::Result;

class NetdiskClient {
 public:
  NetdiskClient(std::string app_key, std::string secret_key, std::string sign_key, Settings settings);

  const std::string& AppKey() const { return app_key_; }
  const std::string& SecretKey() const { return secret_key_; }
  const std::string& SignKey() const { return sign_key_; }
  const Settings& GetSettings() const { return settings_; }

  // The contexts are accepted for the callers' sake and not passed on: each
  // exchange is bounded by the client's time limits alone.

  // Authorisation-code grant. A code the drive rejects gives ErrInvalidCode().
  Result<Oauth2Response> Auth(const request::Context& ctx, std::string_view code, std::string_view redirect_uri) const;
  // Refresh-token grant.
  Result<Oauth2Response> RefreshByToken(const request::Context& ctx, std::string_view refresh_token) const;
  Result<netdisk::UserInfo> UserInfo(const request::Context& ctx, std::string_view access_token) const;
  Result<PreCreateResponse> PreCreate(const request::Context& ctx, std::string_view access_token,
                                      const netdisk::UploadFile& file) const;
  // Sends one part; bounded by the part-upload time limit.
  Result<UploadResponse> Upload(const request::Context& ctx, std::string_view access_token, std::string_view upload_id,
                                std::string_view net_path, std::int64_t part_seq, std::string_view bytes) const;
  Result<CreateResponse> Create(const request::Context& ctx, std::string_view access_token, std::string_view upload_id,
                                const netdisk::UploadFile& file) const;
  // The metadata of one stored file; file_id is a decimal number (anything
  // else fails before a request is sent).
  Result<MetaResponse> FileExists(const request::Context& ctx, std::string_view access_token,
                                  std::string_view file_id) const;
  Result<ShareResponse> Share(const request::Context& ctx, std::string_view access_token,
                              const ShareRequest& share) const;
  // The whole chunked upload of a local file to net_path: precreate, every
  // part in order (each part's MD5 echo checked), create. Nothing is retried.
  Result<CreateResponse> UploadFile(const request::Context& ctx, std::string_view access_token,
                                    const std::string& local_path, const std::string& net_path) const;

 private:
  std::string app_key_;
  std::string secret_key_;
  std::string sign_key_;
  Settings settings_;
  request::Client client_;         // every call but part uploads
  request::Client upload_client_;  // part uploads: same transport, longer limit
};

NetdiskClient NewNetdiskClient(std::string app_key, std::string secret_key, std::string sign_key,
                               Settings settings = {});

}  // namespace tools::netdisk
