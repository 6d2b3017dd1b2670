/*
 * Plays a sign-on service over MQTT: a request from the broker goes through Handle, which builds
 * the JSON answer, and then Answer, which sends it in the way the current mode asks for. A log-in
 * is checked against the user table, and the token given out is kept in sessions_ so that a
 * refresh can find the login name again. mu_ guards the mode, the expiry, the users, the sessions
 * and the histories, since tests change and read them while the delivery thread serves requests.
 * Handle releases it before calling Answer, which may lock it again.
 */
#include "fakes/mqtt/sso.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <random>

#include "fakes/mqtt/sso_users.h"
#include "framework/utils/json/json.h"
#include "messaging/topic/topic.h"

namespace fakes {

using framework::json::Json;

FakeSso::FakeSso(Options o) : o_(std::move(o)) {
  peer_ = std::make_unique<MqttPeer>(MqttPeer::Options{o_.host, o_.port, o_.user, o_.password, "", o_.keep_history});
}

// The handler and the connection go before delayed_ is emptied, since a request handled later
// could add a thread to it. The threads are joined outside mu_ and while peer_ still exists,
// because they publish through it.
FakeSso::~FakeSso() {
  peer_->OnMessage(nullptr);
  peer_->Disconnect();
  std::vector<std::jthread> delayed;
  {
    std::lock_guard lock(mu_);
    delayed.swap(delayed_);
  }
  delayed.clear();  // joins: each stops early when asked
}

framework::errors::Status FakeSso::Start() {
  // Set before the subscription, so that a request arriving right after it already finds Handle.
  peer_->OnMessage([this](const PeerMessage& m) { Handle(m); });
  if (auto st = peer_->Connect(); !st) return st;
  return peer_->Subscribe("/sso/input/#");
}

void FakeSso::SetMode(Mode m) {
  std::lock_guard lock(mu_);
  mode_ = m;
}

void FakeSso::SetExpire(std::int64_t seconds) {
  std::lock_guard lock(mu_);
  o_.expire = seconds;
}

void FakeSso::AddUser(User u) {
  std::lock_guard lock(mu_);
  // The key is read before the assignment moves from u. A user with the same login name is
  // replaced.
  users_[u.login_name] = std::move(u);
}

std::vector<FakeSso::Request> FakeSso::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> FakeSso::Tokens() const {
  std::lock_guard lock(mu_);
  return tokens_;
}

namespace {

// A hash, when set, decides alone. A user with neither a hash nor a password is refused, even for
// an empty pwd.
bool Accepts(const FakeSso::User& u, const std::string& pwd) {
  if (!u.password_hash.empty()) {
    const bool ok = PasswordMatches(u.password_hash, pwd);
    // This runs on the MQTT client's delivery thread, which may still be
    // there when the process ends: OpenSSL's state for it goes at once.
    OPENSSL_thread_stop();
    return ok;
  }
  return !u.password.empty() && u.password == pwd;
}

Json NullIfEmpty(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

// Unguessable, since the server hands a token back to refresh a session.
// Drawn from the system's source: OpenSSL's generator would keep state on
// the client's delivery thread that outlives the peer.
std::string NewToken() {
  std::random_device source;
  std::string token = "tok-";
  // Four draws of eight zero-padded hex digits give 32 digits after the prefix.
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", source());
  return token;
}

}  // namespace

void FakeSso::Handle(const PeerMessage& m) {
  auto v = messaging::topic::GetTopicValue(m.topic);
  if (!v || v->AppName != "sso" || v->Direction != "input") return;
  auto req = framework::json::Parse(m.body);
  if (!req || !req->is_object()) return;
  std::string res;
  framework::json::Get(*req, "res", res);
  // Without "res" there is nowhere to answer, so the request is dropped before it reaches the
  // history.
  if (res.empty()) return;
  // A "res" of "/app/output/" and an ID of 7 give "/app/output/7/"; no slash is added between the
  // two.
  const std::string topic = res + v->ID + "/";

  Json answer = Json::object();
  Mode mode;
  {
    std::lock_guard lock(mu_);
    // One copy serves the whole request, so a SetMode in between cannot mix two modes in one
    // answer.
    mode = mode_;
    if (o_.keep_history) requests_.push_back({m.topic, v->Primitive, m.body});
    // Needs mu_ held. The modes change only what is sent: under kEmptyToken the session and the
    // history still hold the real token.
    auto issue = [&](const User& u) {
      std::string token = NewToken();
      sessions_[token] = u.login_name;
      if (o_.keep_history) tokens_.push_back(token);
      answer["ret"] = mode == Mode::kRetFailWithToken ? -1 : 0;
      answer["token"] = mode == Mode::kEmptyToken ? std::string() : token;
      answer["expire"] = o_.expire;
      answer["datetime"] = "2024-01-01 08:00:00";
      answer["user"] = Json{{"id", u.id},
                            {"privilege_list", u.privilege_list},
                            {"priority", 0},
                            {"ic_card", nullptr},
                            {"phone", nullptr},
                            {"name", u.name},
                            {"login_name", u.login_name},
                            {"sn", NullIfEmpty(u.sn)},
                            {"type", u.type}};
    };
    if (v->Primitive == "LoginReq") {
      std::string user, pwd;
      framework::json::Get(*req, "user", user);
      framework::json::Get(*req, "pwd", pwd);
      auto it = users_.find(user);
      if (it != users_.end() && Accepts(it->second, pwd)) {
        issue(it->second);
      } else {
        answer["ret"] = -1;
        answer["token"] = "";
      }
    } else if (v->Primitive == "RefreshByTokenReq") {
      std::string token;
      framework::json::Get(*req, "token", token);
      auto it = sessions_.find(token);
      // Goes from token to login name to user; an unknown token and a user no longer found both
      // end in users_.end() and are refused. The old token stays valid beside the new one.
      auto u = it == sessions_.end() ? users_.end() : users_.find(it->second);
      if (u != users_.end()) {
        issue(u->second);
      } else {
        answer["ret"] = -1;
        answer["token"] = "";
      }
    } else if (v->Primitive == "PrimitiveGetSSOIndexUrlReq") {
      answer["ret"] = 0;
      bool empty = mode == Mode::kEmptyToken || mode == Mode::kNoIndexUrl;
      answer["index_url"] = empty ? std::string() : o_.index_url;
    } else {
      // Other primitives stay in the history but get no answer.
      return;
    }
  }
  std::string body = mode == Mode::kNotJson ? std::string("<html>not json</html>") : framework::json::Dump(answer);
  Answer(topic, body, mode);
}

// Must be called without mu_, which the delayed branch locks.
void FakeSso::Answer(const std::string& topic, const std::string& body, Mode mode) {
  if (mode == Mode::kSilent) return;
  if (mode == Mode::kSlow || mode == Mode::kLate) {
    // Not on the delivery thread: later requests keep being served.
    auto delay = mode == Mode::kSlow ? o_.slow_delay : o_.late_delay;
    std::lock_guard lock(mu_);
    // Topic and body are copied, since the thread outlives this call. It publishes with a wait,
    // which is possible here because it is not the delivery thread.
    delayed_.emplace_back([this, topic, body, delay](std::stop_token stop) {
      auto end = std::chrono::steady_clock::now() + delay;
      // Sleeps in slices of 10 ms, so that the destructor need not wait out a delay of seconds.
      while (std::chrono::steady_clock::now() < end) {
        if (stop.stop_requested()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      (void)peer_->Publish(topic, body);
    });
    return;
  }
  (void)peer_->PublishAsync(topic, body);
  if (mode == Mode::kDuplicated) (void)peer_->PublishAsync(topic, body);
}

}  // namespace fakes
