#pragma once
// A fake of the cloud drive's open API over HTTPS on 127.0.0.1, for tests of
// the drive client and end-to-end uploads.
//
// It speaks both OAuth grants (checking client id and secret), user info,
// precreate / part upload / create with upload sessions and a per-part MD5
// echo, filemetas and share. Replies can be scripted per endpoint (any errno,
// any HTTP status, an OAuth "error", delays), the MD5 echo made wrong or
// upper-case and the precreate block list cut short. Every request is logged.
//
// Endpoint names used by the scripting and the log: "token", "uinfo",
// "precreate", "upload", "create", "filemetas", "share".
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/netdisk/settings.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace fakes::netdisk {

class TestPki;

struct LoggedRequest {
  std::string endpoint;  // one of the names above, or "" for an unknown path
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;  // decoded
  std::map<std::string, std::string> form;   // decoded x-www-form-urlencoded body
  std::optional<std::string> user_agent;     // absent when not sent
  std::string content_type;
  // Multipart file part, when one came.
  std::string file_field;
  std::string file_name;
  std::size_t file_size = 0;
};

// A scripted answer that replaces the normal handling of one request.
struct Reply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};

  // {"errno": n, "errmsg": msg}
  static Reply Errno(long long errno_value, std::string errmsg, int status = 200);
  // {"error": error, "error_description": description}
  static Reply OAuthError(std::string error, std::string description, int status = 400);
};

enum class Md5Echo { kCorrect, kWrong, kUpperCase };

struct StoredFile {
  std::uint64_t fs_id = 0;
  std::string path;
  std::uint64_t size = 0;
  std::string md5;                      // content-md5 given at precreate
  std::vector<std::string> block_list;  // part MD5s as received
  std::string content;                  // kept only with Options::keep_content
  std::int64_t ctime = 0;
};

struct UserAccount {
  std::string baidu_name = "fake_user";
  std::string netdisk_name = "fake_netdisk_user";
  std::string avatar_url = "https://example.invalid/avatar.png";
  std::int64_t vip_type = 2;
  std::int64_t uk = 4242;
};

class FakeNetdisk {
 public:
  struct Options {
    std::string app_key = "fake-app-key-0123456789abcdef0123";
    std::string secret_key = "fake-secret-key-0123456789abcdef";
    // Names the server certificate is made for.
    std::vector<std::string> cert_names{"127.0.0.1", "localhost"};
    // Keep uploaded bytes (tests comparing content); off for large uploads.
    bool keep_content = false;
  };

  FakeNetdisk();
  explicit FakeNetdisk(Options options);
  ~FakeNetdisk();
  FakeNetdisk(const FakeNetdisk&) = delete;
  FakeNetdisk& operator=(const FakeNetdisk&) = delete;

  // Makes the test CA and certificate and listens on 127.0.0.1, port 0.
  framework::errors::Status Start();
  void Stop();

  std::uint16_t Port() const { return port_; }
  // "https://127.0.0.1:<port>".
  std::string BaseUrl() const;
  // PEM file of the CA that signed the server's certificate.
  std::string CaFile() const;
  const Options& GetOptions() const { return options_; }
  // Client settings with the three hosts at this fake and its CA file.
  tools::netdisk::Settings ClientSettings() const;

  // Accounts and tokens.
  void SetUser(UserAccount user);
  // A code the authorisation-code grant accepts once, with this redirect address.
  void AddAuthCode(std::string code, std::string redirect_uri);
  void AddAccessToken(std::string token);
  void AddRefreshToken(std::string token);
  bool AccessTokenValid(const std::string& token) const;

  // Scripting. Replies queued for an endpoint answer its next requests in
  // order; times < 0 repeats the reply for good.
  void Script(const std::string& endpoint, Reply reply, int times = 1);
  void ClearScripts();
  // Delays every answer of an endpoint.
  void SetDelay(const std::string& endpoint, std::chrono::milliseconds delay);
  void SetMd5Echo(Md5Echo mode);
  // Precreate answers at most this many part numbers.
  void SetPrecreateBlockListLimit(std::optional<std::size_t> limit);
  // Precreate numbers the parts from this one on (0 by default): with 5, a
  // three-block file gets [5,6,7]. Parts must come under those numbers.
  void SetFirstPartNumber(long long first);

  // Stored files.
  std::uint64_t AddFile(std::string path, std::uint64_t size, std::string md5);
  void RemoveFile(std::uint64_t fs_id);
  std::vector<StoredFile> Files() const;
  std::optional<StoredFile> FileByPath(const std::string& path) const;

  // The request log.
  std::vector<LoggedRequest> Requests() const;
  std::vector<LoggedRequest> Requests(const std::string& endpoint) const;
  std::size_t Count(const std::string& endpoint) const;
  void ClearLog();

 private:
  struct Session;
  struct Outcome {
    int status = 200;
    std::string body;
  };
  void Handle(const std::string& endpoint, const httplib::Request& req, httplib::Response& res);
  Outcome Serve(const std::string& endpoint, const LoggedRequest& logged, const httplib::Request& req);
  Outcome Token(const LoggedRequest& r);
  Outcome UserInfo(const LoggedRequest& r);
  Outcome PreCreate(const LoggedRequest& r);
  Outcome Upload(const LoggedRequest& r, const httplib::Request& req);
  Outcome Create(const LoggedRequest& r);
  Outcome FileMetas(const LoggedRequest& r);
  Outcome Share(const LoggedRequest& r);
  std::string IssueTokens();

  Options options_;
  std::unique_ptr<TestPki> pki_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;

  mutable std::mutex mu_;
  UserAccount user_;
  std::map<std::string, std::string> auth_codes_;  // code -> redirect address
  std::map<std::string, bool> access_tokens_;
  std::map<std::string, bool> refresh_tokens_;
  std::map<std::string, std::deque<std::pair<Reply, int>>> scripts_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  Md5Echo md5_echo_ = Md5Echo::kCorrect;
  std::optional<std::size_t> block_list_limit_;
  long long first_part_number_ = 0;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::map<std::uint64_t, StoredFile> files_;
  std::vector<LoggedRequest> log_;
  std::uint64_t next_id_ = 1;
};

}  // namespace fakes::netdisk
