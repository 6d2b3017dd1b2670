#include "fakes/netdisk/fake_netdisk.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "fakes/netdisk/test_pki.h"
#include "fakes/recorddevice/http_server.h"
#include "framework/tools/md5.h"
#include "framework/utils/json/json.h"

namespace fakes::netdisk {

namespace errors = framework::errors;
namespace json = framework::json;
using json::Json;

namespace {

// Reads a query string or a form body: "a=1&b&&a=2" gives a as "1" and b as an empty text. Pairs
// are split before they are unescaped, so an escaped "&" or "=" inside a value does not cut it.
std::map<std::string, std::string> ParsePairs(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates, so a value may hold more of them. Without one, substr(0, npos)
    // takes the whole pair as the name.
    auto eq = pair.find('=');
    std::string name = QueryUnescape(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : QueryUnescape(pair.substr(eq + 1));
    out.emplace(std::move(name), std::move(value));  // the first value wins
  }
  return out;
}

// Absent and empty look the same here; a caller to whom the difference matters asks contains, as
// PreCreate does.
std::string Get(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

std::string ErrnoBody(long long errno_value, std::string_view errmsg) {
  Json j;
  j["errno"] = errno_value;
  j["errmsg"] = errmsg;
  j["request_id"] = "fake-request";
  return json::Dump(j);
}

std::string OAuthBody(std::string_view error, std::string_view description) {
  Json j;
  j["error"] = error;
  j["error_description"] = description;
  return json::Dump(j);
}

std::string Upper(std::string s) {
  // The parameter is unsigned char because toupper is undefined for negative values, which a plain
  // char may hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// A different digest of the same form: the first digit changed.
std::string Wrong(std::string s) {
  // "7ab" becomes "0ab" and "0ab" becomes "1ab", so the result differs whatever the first digit
  // was.
  if (!s.empty()) s[0] = s[0] == '0' ? '1' : '0';
  return s;
}

// The whole text must be used up: for "12x" stoll stops after 2 of 3 characters, and the value is
// refused. Empty texts and numbers beyond long long make stoll throw and give nullopt as well.
std::optional<long long> ToInt(const std::string& s) {
  try {
    std::size_t used = 0;
    long long v = std::stoll(s, &used);
    if (used != s.size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A JSON array of texts, or null for none; nullopt when malformed.
std::optional<std::vector<std::string>> TextList(const std::string& s) {
  auto parsed = json::Parse(s);
  if (!parsed) return std::nullopt;
  std::vector<std::string> out;
  if (parsed->is_null()) return out;
  if (!parsed->is_array()) return std::nullopt;
  for (const auto& e : *parsed) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

Reply Reply::Errno(long long errno_value, std::string errmsg, int status) {
  return Reply{status, ErrnoBody(errno_value, errmsg), {}};
}

Reply Reply::OAuthError(std::string error, std::string description, int status) {
  return Reply{status, OAuthBody(error, description), {}};
}

// One upload between precreate and create. part_numbers[i] is the number of block i and the key of
// that block in parts, so create can go through the blocks in order, whatever order they arrived
// in.
struct FakeNetdisk::Session {
  std::string path;
  std::uint64_t size = 0;
  std::string content_md5;
  std::vector<long long> part_numbers;  // as answered by precreate, block by block
  struct Part {
    std::string md5;
    std::size_t size = 0;
    // Filled only when options_.keep_content is set; create's checks need just md5 and size.
    std::string content;
  };
  std::map<long long, Part> parts;
};

FakeNetdisk::FakeNetdisk() : FakeNetdisk(Options{}) {}
FakeNetdisk::FakeNetdisk(Options options) : options_(std::move(options)) {}
// The thread has to be joined before the members go, since destroying a joinable std::thread ends
// the process.
FakeNetdisk::~FakeNetdisk() { Stop(); }

errors::Status FakeNetdisk::Start() {
  auto pki = TestPki::Make(options_.cert_names);
  if (!pki) return std::unexpected(pki.error());
  pki_ = std::move(*pki);
  server_ = std::make_unique<httplib::SSLServer>(pki_->ServerCert(), pki_->ServerKey());
  if (!server_->is_valid()) return errors::Fail("fake netdisk: TLS server set-up failed");
  // 64 MiB for a request body. The library refuses a longer one before Handle sees it, so it does
  // not show up in the log.
  server_->set_payload_max_length(64 * 1024 * 1024);
  // The endpoint names given here are the keys that Script, SetDelay and Requests go by. Capturing
  // the bare pointer is enough, as the names are string literals.
  auto route = [this](const char* endpoint) {
    return [this, endpoint](const httplib::Request& req, httplib::Response& res) { Handle(endpoint, req, res); };
  };
  server_->Get("/oauth/2.0/token", route("token"));
  server_->Get("/rest/2.0/xpan/nas", route("uinfo"));
  server_->Post("/rest/2.0/xpan/file", [this](const httplib::Request& req, httplib::Response& res) {
    // Two endpoints share this path and are told apart by the method parameter; whatever is not
    // "create" counts as precreate.
    std::string method = req.has_param("method") ? req.get_param_value("method") : "";
    Handle(method == "create" ? "create" : "precreate", req, res);
  });
  server_->Post("/rest/2.0/pcs/superfile2", route("upload"));
  server_->Get("/rest/2.0/xpan/multimedia", route("filemetas"));
  server_->Post("/apaas/1.0/share/set", route("share"));
  // The system picks a free port, so several fakes can run side by side. Binding apart from the
  // loop makes port_ known before the thread starts.
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return errors::Fail("fake netdisk: cannot listen on 127.0.0.1");
  port_ = static_cast<std::uint16_t>(port);
  // The thread holds a bare pointer, so server_ must stay in place until Stop has joined it.
  thread_ = std::thread([srv = server_.get()] { srv->listen_after_bind(); });
  // stop() before the loop runs would be lost and Stop() would wait forever.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) return errors::Fail("fake netdisk: server did not start");
  return {};
}

// Can be called twice or without Start, since each step first checks that there is something to
// end. stop() makes listen_after_bind return, so it has to come before the join.
void FakeNetdisk::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeNetdisk::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }
// Empty until Start has made the certificates.
std::string FakeNetdisk::CaFile() const { return pki_ ? pki_->CaFile() : std::string(); }

tools::netdisk::Settings FakeNetdisk::ClientSettings() const {
  tools::netdisk::Settings s;
  // One server plays all three hosts, as their paths do not overlap.
  s.oauth_host = s.api_host = s.upload_host = BaseUrl();
  s.ca_file = CaFile();
  return s;
}

void FakeNetdisk::SetUser(UserAccount user) {
  std::lock_guard lock(mu_);
  user_ = std::move(user);
}

// The redirect URI is kept with the code because Token demands the same one when the code is
// exchanged.
void FakeNetdisk::AddAuthCode(std::string code, std::string redirect_uri) {
  std::lock_guard lock(mu_);
  auth_codes_[std::move(code)] = std::move(redirect_uri);
}

void FakeNetdisk::AddAccessToken(std::string token) {
  std::lock_guard lock(mu_);
  // Being in the map is what makes a token valid; the lookups do not read the stored true.
  access_tokens_[std::move(token)] = true;
}

void FakeNetdisk::AddRefreshToken(std::string token) {
  std::lock_guard lock(mu_);
  refresh_tokens_[std::move(token)] = true;
}

bool FakeNetdisk::AccessTokenValid(const std::string& token) const {
  // Locks mu_ only for the lookup, so Serve has to call it before an endpoint's method takes the
  // lock.
  std::lock_guard lock(mu_);
  return access_tokens_.contains(token);
}

// Replies for an endpoint queue up, and Handle uses the front one until its times run out. One
// with times 2 followed by one with times 0 answers two requests, then the second reply serves all
// later ones until ClearScripts.
void FakeNetdisk::Script(const std::string& endpoint, Reply reply, int times) {
  std::lock_guard lock(mu_);
  scripts_[endpoint].emplace_back(std::move(reply), times);
}

void FakeNetdisk::ClearScripts() {
  std::lock_guard lock(mu_);
  scripts_.clear();
}

void FakeNetdisk::SetDelay(const std::string& endpoint, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  delays_[endpoint] = delay;
}

void FakeNetdisk::SetMd5Echo(Md5Echo mode) {
  std::lock_guard lock(mu_);
  md5_echo_ = mode;
}

void FakeNetdisk::SetPrecreateBlockListLimit(std::optional<std::size_t> limit) {
  std::lock_guard lock(mu_);
  block_list_limit_ = limit;
}

void FakeNetdisk::SetFirstPartNumber(long long first) {
  std::lock_guard lock(mu_);
  first_part_number_ = first;
}

// Size and md5 are taken as given and no content is stored, so a test can have a huge file without
// its data.
std::uint64_t FakeNetdisk::AddFile(std::string path, std::uint64_t size, std::string md5) {
  std::lock_guard lock(mu_);
  StoredFile f;
  // next_id_ also numbers tokens, uploads and shares, so ids do not repeat but may leave gaps.
  f.fs_id = 100000 + next_id_++;
  f.path = std::move(path);
  f.size = size;
  f.md5 = std::move(md5);
  f.ctime = 1700000000;
  // Kept apart because f is moved from in the next step.
  auto id = f.fs_id;
  files_[id] = std::move(f);
  return id;
}

void FakeNetdisk::RemoveFile(std::uint64_t fs_id) {
  std::lock_guard lock(mu_);
  files_.erase(fs_id);
}

std::vector<StoredFile> FakeNetdisk::Files() const {
  std::lock_guard lock(mu_);
  std::vector<StoredFile> out;
  for (const auto& [id, f] : files_) out.push_back(f);
  return out;
}

std::optional<StoredFile> FakeNetdisk::FileByPath(const std::string& path) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, f] : files_)
    if (f.path == path) return f;
  return std::nullopt;
}

std::vector<LoggedRequest> FakeNetdisk::Requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<LoggedRequest> FakeNetdisk::Requests(const std::string& endpoint) const {
  std::lock_guard lock(mu_);
  std::vector<LoggedRequest> out;
  for (const auto& r : log_)
    if (r.endpoint == endpoint) out.push_back(r);
  return out;
}

std::size_t FakeNetdisk::Count(const std::string& endpoint) const { return Requests(endpoint).size(); }

void FakeNetdisk::ClearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
}

// Runs on the server's threads, possibly for several requests at once. Everything up to the log
// entry is built in locals, without the lock.
void FakeNetdisk::Handle(const std::string& endpoint, const httplib::Request& req, httplib::Response& res) {
  LoggedRequest logged;
  logged.endpoint = endpoint;
  logged.method = req.method;
  logged.path = req.path;
  // Taken from the raw target to keep query and form apart; httplib's own params mix the two for a
  // url-encoded body.
  if (auto q = req.target.find('?'); q != std::string::npos) logged.query = ParsePairs(req.target.substr(q + 1));
  if (req.has_header("User-Agent")) logged.user_agent = req.get_header_value("User-Agent");
  logged.content_type = req.get_header_value("Content-Type");
  if (logged.content_type.starts_with("application/x-www-form-urlencoded")) logged.form = ParsePairs(req.body);
  if (!req.files.empty()) {
    // Of an uploaded file only the names and the size are logged, not the content, and only for
    // one file part.
    const auto& part = req.files.begin()->second;
    logged.file_field = part.name;
    logged.file_name = part.filename;
    logged.file_size = part.content.size();
  }

  std::optional<Reply> scripted;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mu_);
    // Logged before an answer is chosen, so scripted and refused requests count too, and a test
    // can see a request while its delay still runs.
    log_.push_back(logged);
    if (auto it = delays_.find(endpoint); it != delays_.end()) delay = it->second;
    if (auto it = scripts_.find(endpoint); it != scripts_.end() && !it->second.empty()) {
      // Both names refer into the queue, so times counts down in place. The reply is copied first,
      // because pop_front destroys the entry.
      auto& [reply, times] = it->second.front();
      scripted = reply;
      if (times > 0 && --times == 0) it->second.pop_front();
    }
  }
  Outcome out;
  if (scripted) {
    // The endpoint's delay and the reply's own add up: 200 ms and 300 ms make 500 ms. A scripted
    // reply skips Serve, so it changes no tokens, sessions or files.
    delay += scripted->delay;
    out = {scripted->status, scripted->body};
  } else {
    out = Serve(endpoint, logged, req);
  }
  // Slept without mu_, so a slow endpoint does not hold up the others. Serve has already run by
  // then: a client that gives up waiting may still have used up its refresh token or created its
  // file.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  res.status = out.status;
  res.set_content(out.body, "application/json");
}

FakeNetdisk::Outcome FakeNetdisk::Serve(const std::string& endpoint, const LoggedRequest& r,
                                        const httplib::Request& req) {
  // Comes before the token check, since this is where a client gets its access token.
  if (endpoint == "token") return Token(r);
  // Refusals from here on mostly travel as HTTP 200 with an errno in the body, whereas Token
  // answers with 4xx statuses and OAuth error fields.
  if (!AccessTokenValid(Get(r.query, "access_token"))) return {200, ErrnoBody(-6, "invalid access token")};
  if (endpoint == "uinfo") return UserInfo(r);
  if (endpoint == "precreate") return PreCreate(r);
  if (endpoint == "upload") return Upload(r, req);
  if (endpoint == "create") return Create(r);
  if (endpoint == "filemetas") return FileMetas(r);
  if (endpoint == "share") return Share(r);
  return {404, ErrnoBody(2, "unknown endpoint")};
}

// Registers a new pair under one number and returns the answer's body. Access tokens issued
// earlier stay valid.
std::string FakeNetdisk::IssueTokens() {
  // Called with mu_ held.
  auto n = next_id_++;
  std::string access = "fake-access-token-" + std::to_string(n);
  std::string refresh = "fake-refresh-token-" + std::to_string(n);
  access_tokens_[access] = true;
  refresh_tokens_[refresh] = true;
  Json j;
  j["expires_in"] = 2592000;
  j["refresh_token"] = refresh;
  j["access_token"] = access;
  j["session_secret"] = "";
  j["session_key"] = "";
  j["scope"] = "basic netdisk";
  return json::Dump(j);
}

FakeNetdisk::Outcome FakeNetdisk::Token(const LoggedRequest& r) {
  if (Get(r.query, "client_id") != options_.app_key || Get(r.query, "client_secret") != options_.secret_key)
    return {401, OAuthBody("invalid_client", "unknown client id")};
  std::string grant = Get(r.query, "grant_type");
  std::lock_guard lock(mu_);
  if (grant == "authorization_code") {
    auto it = auth_codes_.find(Get(r.query, "code"));
    if (it == auth_codes_.end()) return {400, OAuthBody("invalid_grant", "invalid code , expired or revoked")};
    // A mismatch leaves the code in place, so a second try with the right URI still succeeds.
    if (it->second != Get(r.query, "redirect_uri"))
      return {400, OAuthBody("redirect_uri_mismatch", "redirect uri mismatch")};
    auth_codes_.erase(it);  // a code serves once
    return {200, IssueTokens()};
  }
  if (grant == "refresh_token") {
    auto it = refresh_tokens_.find(Get(r.query, "refresh_token"));
    if (it == refresh_tokens_.end()) return {400, OAuthBody("expired_token", "refresh token has been used")};
    refresh_tokens_.erase(it);  // each refresh token serves once
    // The answer carries a new refresh token, which the client must keep, as the one it sent is
    // gone now.
    return {200, IssueTokens()};
  }
  return {400, OAuthBody("unsupported_grant_type", "unsupported grant type")};
}

FakeNetdisk::Outcome FakeNetdisk::UserInfo(const LoggedRequest& r) {
  if (Get(r.query, "method") != "uinfo") return {200, ErrnoBody(2, "invalid method")};
  std::lock_guard lock(mu_);
  Json j;
  j["errno"] = 0;
  j["errmsg"] = "succ";
  j["baidu_name"] = user_.baidu_name;
  j["netdisk_name"] = user_.netdisk_name;
  j["avatar_url"] = user_.avatar_url;
  j["vip_type"] = user_.vip_type;
  j["uk"] = user_.uk;
  j["request_id"] = "fake-request";
  return {200, json::Dump(j)};
}

// Opens a session and answers with one part number for each listed block. The digests in
// block_list are not kept; create gets the list again and compares that one with the parts.
FakeNetdisk::Outcome FakeNetdisk::PreCreate(const LoggedRequest& r) {
  const auto& f = r.form;
  // Asks only whether the fields are there; empty or malformed values are judged below, under
  // another message.
  for (const char* key : {"path", "size", "isdir", "autoinit", "block_list"})
    if (!f.contains(key)) return {200, ErrnoBody(2, std::string("missing ") + key)};
  auto size = ToInt(Get(f, "size"));
  auto blocks = TextList(Get(f, "block_list"));
  if (!size || *size < 0 || !blocks || Get(f, "path").empty()) return {200, ErrnoBody(2, "invalid parameters")};
  auto session = std::make_shared<Session>();
  session->path = Get(f, "path");
  session->size = static_cast<std::uint64_t>(*size);
  // Optional: when absent it is empty, and so is the md5 of the file that create stores.
  session->content_md5 = Get(f, "content-md5");

  std::lock_guard lock(mu_);
  std::string id = "fake-upload-" + std::to_string(next_id_++);
  sessions_[id] = session;
  std::vector<long long> numbers;
  // With a first number of 5, three blocks get 5, 6 and 7.
  for (std::size_t i = 0; i < blocks->size(); ++i) numbers.push_back(first_part_number_ + static_cast<long long>(i));
  // A limit of 2 cuts 5, 6, 7 down to 5, 6. Upload then refuses part 7, and create reports the
  // third block as missing.
  if (block_list_limit_ && numbers.size() > *block_list_limit_) numbers.resize(*block_list_limit_);
  session->part_numbers = numbers;
  Json j;
  j["errno"] = 0;
  j["path"] = session->path;
  j["uploadid"] = id;
  j["return_type"] = 1;
  j["block_list"] = numbers;
  j["request_id"] = "fake-request";
  return {200, json::Dump(j)};
}

FakeNetdisk::Outcome FakeNetdisk::Upload(const LoggedRequest& r, const httplib::Request& req) {
  if (Get(r.query, "method") != "upload" || Get(r.query, "type") != "tmpfile")
    return {200, ErrnoBody(2, "invalid method")};
  auto seq = ToInt(Get(r.query, "partseq"));
  if (!seq || *seq < 0 || !req.has_file("file")) return {200, ErrnoBody(31023, "invalid part")};
  auto part = req.get_file_value("file");
  Session::Part received;
  // Hashed before mu_ is taken, so a large part does not hold up other requests. Digest and size
  // must be read before the content is moved out below.
  received.md5 = framework::tools::Md5(part.content);
  received.size = part.content.size();
  if (options_.keep_content) received.content = std::move(part.content);

  std::lock_guard lock(mu_);
  auto it = sessions_.find(Get(r.query, "uploadid"));
  if (it == sessions_.end()) return {200, ErrnoBody(31363, "upload session not found")};
  if (it->second->path != Get(r.query, "path")) return {200, ErrnoBody(31064, "path does not match the session")};
  const auto& numbers = it->second->part_numbers;
  // The number must be one of those precreate answered, so a client that counts from 0 by itself
  // is caught when the first number is set to something else.
  if (std::find(numbers.begin(), numbers.end(), *seq) == numbers.end())
    return {200, ErrnoBody(31023, "partseq was not given by precreate")};
  // Only this copy is altered by the echo mode. The session keeps the true digest, so create still
  // compares against what really arrived.
  std::string echo = received.md5;
  if (md5_echo_ == Md5Echo::kWrong) echo = Wrong(echo);
  if (md5_echo_ == Md5Echo::kUpperCase) echo = Upper(echo);
  // A part sent again replaces the earlier one, so a retry does not count twice in create's total.
  it->second->parts[*seq] = std::move(received);
  Json j;
  j["md5"] = echo;
  j["request_id"] = "fake-request";
  return {200, json::Dump(j)};
}

// Closes an upload. A refusal leaves the session open, so the client can send what is missing and
// call again; success removes it, and a second call with the same uploadid finds no session.
FakeNetdisk::Outcome FakeNetdisk::Create(const LoggedRequest& r) {
  const auto& f = r.form;
  auto size = ToInt(Get(f, "size"));
  auto blocks = TextList(Get(f, "block_list"));
  if (!size || *size < 0 || !blocks) return {200, ErrnoBody(2, "invalid parameters")};

  std::lock_guard lock(mu_);
  auto it = sessions_.find(Get(f, "uploadid"));
  if (it == sessions_.end()) return {200, ErrnoBody(31363, "upload session not found")};
  const Session& s = *it->second;
  if (s.path != Get(f, "path") || s.size != static_cast<std::uint64_t>(*size))
    return {200, ErrnoBody(31355, "path or size differs from precreate")};
  // Every listed block must have arrived under the part number precreate
  // gave it.
  std::uint64_t total = 0;
  StoredFile file;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    // Reached when the list holds more blocks than precreate gave numbers for, as happens under a
    // block list limit.
    if (i >= s.part_numbers.size()) return {200, ErrnoBody(31363, "block missing")};
    auto p = s.parts.find(s.part_numbers[i]);
    // The digests are compared as texts, so upper and lower case count as different.
    if (p == s.parts.end() || p->second.md5 != (*blocks)[i]) return {200, ErrnoBody(31363, "block missing")};
    total += p->second.size;
    // Joined in block order, not in the order of arrival.
    if (options_.keep_content) file.content += p->second.content;
  }
  // Catches a list that is too short: of parts with 4, 4 and 2 bytes, naming only the first two
  // gives 8 against a declared 10.
  if (total != s.size) return {200, ErrnoBody(31363, "size of the parts differs")};
  file.fs_id = 100000 + next_id_++;
  file.path = s.path;
  file.size = s.size;
  file.md5 = s.content_md5;
  file.block_list = *blocks;
  file.ctime = 1700000000;
  // s refers into the session that ends here, so its fields have to be copied into file first.
  sessions_.erase(it);
  Json j;
  j["errno"] = 0;
  j["fs_id"] = file.fs_id;
  j["md5"] = file.md5;
  // "/a/b.mp4" gives "b.mp4". Without a slash rfind returns npos, and npos + 1 wraps to 0, so the
  // whole path is the name.
  j["server_filename"] = file.path.substr(file.path.rfind('/') + 1);
  j["category"] = 6;
  j["path"] = file.path;
  j["size"] = file.size;
  j["ctime"] = file.ctime;
  j["mtime"] = file.ctime;
  j["isdir"] = 0;
  // Comes last because the answer above still reads from file.
  files_[file.fs_id] = std::move(file);
  return {200, json::Dump(j)};
}

FakeNetdisk::Outcome FakeNetdisk::FileMetas(const LoggedRequest& r) {
  if (Get(r.query, "method") != "filemetas") return {200, ErrnoBody(2, "invalid method")};
  auto ids = json::Parse(Get(r.query, "fsids"));
  if (!ids || !ids->is_array()) return {200, ErrnoBody(2, "invalid fsids")};
  std::lock_guard lock(mu_);
  Json list = Json::array();
  for (const auto& id : *ids) {
    // Ids are JSON numbers here, while Share takes them as texts. A negative or quoted one refuses
    // the whole request.
    if (!id.is_number_unsigned()) return {200, ErrnoBody(2, "invalid fsids")};
    auto it = files_.find(id.get<std::uint64_t>());
    // An unknown id is left out without an error, so the list can be shorter than the request, or
    // empty.
    if (it == files_.end()) continue;
    const auto& f = it->second;
    Json item;
    item["category"] = 6;
    // The .invalid domain is reserved and does not resolve, so the address can be compared but not
    // fetched.
    item["dlink"] = "https://example.invalid/file/" + std::to_string(f.fs_id);
    item["filename"] = f.path.substr(f.path.rfind('/') + 1);
    item["fs_id"] = f.fs_id;
    item["isdir"] = 0;
    item["md5"] = f.md5;
    item["path"] = f.path;
    item["server_ctime"] = f.ctime;
    item["server_mtime"] = f.ctime;
    item["size"] = f.size;
    list.push_back(std::move(item));
  }
  Json j;
  j["errmsg"] = "succ";
  j["errno"] = 0;
  j["list"] = std::move(list);
  j["names"] = Json::object();
  j["request_id"] = "fake-request";
  return {200, json::Dump(j)};
}

FakeNetdisk::Outcome FakeNetdisk::Share(const LoggedRequest& r) {
  if (Get(r.query, "appid") != options_.app_key || Get(r.query, "product") != "netdisk")
    return {200, ErrnoBody(2, "invalid appid")};
  auto ids = TextList(Get(r.form, "fsid_list"));
  if (!ids || ids->empty()) return {200, ErrnoBody(2, "invalid fsid_list")};
  std::lock_guard lock(mu_);
  // One id that is malformed or unknown refuses the whole share, unlike in FileMetas, which passes
  // over unknown ones.
  for (const auto& id : *ids) {
    auto n = ToInt(id);
    if (!n || !files_.contains(static_cast<std::uint64_t>(*n))) return {200, ErrnoBody(-9, "file not found")};
  }
  // The share itself is not stored; the number only makes each answer's id and addresses distinct.
  auto share_id = next_id_++;
  Json data;
  data["short_url"] = "https://pan.example.invalid/s/" + std::to_string(share_id);
  data["link"] = "https://pan.example.invalid/share/init?surl=" + std::to_string(share_id);
  data["share_id"] = share_id;
  // A missing period, or one that is no whole number, is answered as 0.
  data["period"] = ToInt(Get(r.form, "period")).value_or(0);
  data["pwd"] = Get(r.form, "pwd");
  data["remark"] = Get(r.form, "remark");
  Json j;
  j["errno"] = 0;
  j["request_id"] = "fake-request";
  j["show_msg"] = "";
  j["data"] = std::move(data);
  return {200, json::Dump(j)};
}

}  // namespace fakes::netdisk
