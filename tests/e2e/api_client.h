#pragma once
// The web API from outside: JSON posts and forms with the session token in
// the "Token" header, and plain GETs (with a Range) for the recordings' files.
#include <httplib.h>

#include <string>

#include "framework/utils/json/json.h"

namespace e2e {

struct Answer {
  int status = 0;  // HTTP status; 0 when the request failed
  std::string body;
  httplib::Headers headers;
  framework::json::Json Envelope() const;
  // The envelope's "status"; -1 without one.
  long long Code() const;
  std::string Message() const;
  framework::json::Json Data() const;
  std::string Header(const std::string& name) const;
};

class ApiClient {
 public:
  explicit ApiClient(int port);
  void SetToken(std::string token) { token_ = std::move(token); }
  const std::string& Token() const { return token_; }
  Answer Post(const std::string& path, const framework::json::Json& body) const;
  Answer PostText(const std::string& path, const std::string& body) const;
  Answer PostForm(const std::string& path, const httplib::MultipartFormDataItems& items) const;
  Answer Get(const std::string& target, const httplib::Headers& extra = {}) const;

 private:
  int port_;
  std::string token_;
};

}  // namespace e2e
