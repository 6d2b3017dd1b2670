#pragma once
// A stand-in for the platform's single-sign-on application on the MQTT
// broker: answers LoginReq from a user table with a token and the user's
// data, RefreshByTokenReq for a token it issued, and
// PrimitiveGetSSOIndexUrlReq with its index address. Requests arrive on
// /sso/input/<id>/<primitive>; answers go to the request's "res" + id + "/".
// The tests drive it in process; stelvo-dev-sso runs it for a local server.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/mqtt/peer.h"

namespace fakes {

class FakeSso {
 public:
  enum class Mode {
    kNormal,
    kSilent,            // never answers
    kSlow,              // answers after slow_delay (within the caller's wait)
    kLate,              // answers after late_delay (after the caller gave up)
    kDuplicated,        // answers twice
    kEmptyToken,        // "ret" 0 with an empty token
    kRetFailWithToken,  // "ret" -1 but a token
    kNotJson,           // a body that is not JSON
    kNoIndexUrl,        // log-ins and refreshes as usual, an empty index address
  };
  struct User {
    std::string login_name;
    std::string password;  // in clear, for tests; unused when password_hash is set
    std::int64_t id = 1;
    std::string name;
    std::string privilege_list;
    int type = 1;
    std::string sn{};             // the serial number, null in answers when empty
    std::string password_hash{};  // a HashPassword result (sso_users.h)
  };
  struct Options {
    std::string host = "127.0.0.1";
    int port = 8883;
    std::string user;  // the broker account of the peer ("sso")
    std::string password;
    std::string index_url = "http://sso.test/index";
    std::int64_t expire = 7200;
    std::chrono::milliseconds slow_delay{1000};
    std::chrono::milliseconds late_delay{3500};
    // Keeps every request and token for Requests() and Tokens(); a
    // long-running peer turns it off.
    bool keep_history = true;
  };

  explicit FakeSso(Options o);
  ~FakeSso();

  // Connects and subscribes to /sso/input/#.
  framework::errors::Status Start();
  void SetMode(Mode m);
  // The "expire" of the sessions issued from now on.
  void SetExpire(std::int64_t seconds);
  void AddUser(User u);

  struct Request {
    std::string topic;
    std::string primitive;
    std::string body;
  };
  std::vector<Request> Requests() const;
  // The tokens issued so far, newest last.
  std::vector<std::string> Tokens() const;

 private:
  void Handle(const PeerMessage& m);
  void Answer(const std::string& topic, const std::string& body, Mode mode);

  Options o_;
  std::unique_ptr<MqttPeer> peer_;
  mutable std::mutex mu_;
  Mode mode_ = Mode::kNormal;
  std::map<std::string, User> users_;
  std::map<std::string, std::string> sessions_;  // token -> login name
  std::vector<Request> requests_;
  std::vector<std::string> tokens_;
  std::vector<std::jthread> delayed_;
};

}  // namespace fakes
