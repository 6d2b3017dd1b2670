/*
 * Sends requests to the web API on loopback and reads the JSON envelope of its answers. The
 * request methods open a new connection per call and add the session token once SetToken has
 * stored one. Answers to JSON posts and to GETs pass through Capture before they are returned. The
 * Answer readers parse the body anew on each call and fall back to a default instead of throwing
 * when a field is missing or has another type.
 */
#include "e2e/api_client.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace e2e {

using framework::json::Json;

namespace {

// With STELVO_E2E_ANSWERS set, every answer is also written into that
// folder, one JSON file each, for the check of the answers against the API
// document (tests/e2e/check_answers.py).
void Capture(std::string_view method, const std::string& target, const Answer& a) {
  const char* dir = std::getenv("STELVO_E2E_ANSWERS");
  if (dir == nullptr || *dir == '\0' || a.status == 0) return;
  static std::atomic<int> count{0};
  std::filesystem::create_directories(dir);
  // Drops the query: "/a?b=1" is recorded as "/a". Without a '?', find gives npos and substr keeps
  // the whole target.
  const std::string path = target.substr(0, target.find('?'));
  Json j{{"method", method},
         {"path", path},
         {"status", a.status},
         {"content_type", a.Header("Content-Type")},
         {"body", a.body}};
  // The process id keeps parallel test programs apart, the atomic counter the threads within one.
  const auto file = std::filesystem::path(dir) / (std::to_string(::getpid()) + "-" + std::to_string(count++) + ".json");
  std::ofstream(file) << framework::json::Dump(j, false);
}

}  // namespace

Json Answer::Envelope() const {
  auto j = framework::json::Parse(body);
  // A body that does not parse becomes a null Json, which the is_object() checks of the other
  // readers turn into their defaults.
  return j ? *j : Json();
}

long long Answer::Code() const {
  Json e = Envelope();
  return e.is_object() && e.contains("status") && e["status"].is_number() ? e["status"].get<long long>() : -1;
}

std::string Answer::Message() const {
  Json e = Envelope();
  return e.is_object() && e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : "";
}

Json Answer::Data() const {
  Json e = Envelope();
  return e.is_object() && e.contains("data") ? e["data"] : Json();
}

std::string Answer::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

ApiClient::ApiClient(int port) : port_(port) {}

Answer ApiClient::Post(const std::string& path, const Json& body) const {
  return PostText(path, framework::json::Dump(body));
}

Answer ApiClient::PostText(const std::string& path, const std::string& body) const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(30, 0);
  httplib::Headers h;
  if (!token_.empty()) h.emplace("Token", token_);
  auto r = c.Post(path, h, body, "application/json");
  // No response at all leaves status 0 and an empty body, so Code() gives -1.
  if (!r) return {};
  Answer a{r->status, r->body, r->headers};
  Capture("POST", path, a);
  return a;
}

Answer ApiClient::PostForm(const std::string& path, const httplib::MultipartFormDataItems& items) const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(30, 0);
  httplib::Headers h;
  if (!token_.empty()) h.emplace("Token", token_);
  auto r = c.Post(path, h, items);
  if (!r) return {};
  return {r->status, r->body, r->headers};
}

Answer ApiClient::Get(const std::string& target, const httplib::Headers& extra) const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(30, 0);
  httplib::Headers h = extra;
  // Headers is a multimap: the token is added beside the caller's headers and replaces none.
  if (!token_.empty()) h.emplace("Token", token_);
  auto r = c.Get(target, h);
  if (!r) return {};
  Answer a{r->status, r->body, r->headers};
  Capture("GET", target, a);
  return a;
}

}  // namespace e2e
