/*
 * Builds clients by applying options to a ClientOptions, then starts requests that combine the
 * client, an HTTP method and a URL. A client's state is its timeout and transport, held through a
 * shared pointer to const, so it stays fixed after construction.
 */
#include "tools/request/client.h"

#include "tools/request/request.h"

namespace tools::request {

Option WithTimeout(std::chrono::milliseconds timeout) {
  return [timeout](ClientOptions& o) { o.timeout = timeout; };
}

Option WithTransport(std::shared_ptr<Transport> transport) {
  return [transport = std::move(transport)](ClientOptions& o) { o.transport = transport; };
}

Option KeepAlive(std::chrono::seconds period) {
  return [period](ClientOptions& o) { o.keep_alive = period; };
}

Option WithCAFile(std::string path) {
  return [path = std::move(path)](ClientOptions& o) { o.ca_file = path; };
}

Client NewClientFrom(const std::vector<Option>& options) {
  ClientOptions o;
  for (const auto& apply : options)
    if (apply) apply(o);
  auto transport = o.transport;
  // A transport passed in is used as it is: keep_alive, max_idle_per_host and ca_file matter only
  // when one is built here, while the timeout is kept either way.
  if (!transport) {
    TransportOptions t;
    t.keep_alive = o.keep_alive;
    t.max_idle_per_host = o.max_idle_per_host;
    t.ca_file = o.ca_file;
    transport = Transport::New(std::move(t));
  }
  return Client(std::make_shared<const Client::State>(Client::State{o.timeout, std::move(transport)}));
}

Client::Client() : Client(NewClientFrom({})) {}

Request Client::Head(std::string url) const { return Request(*this, "HEAD", std::move(url)); }
Request Client::Get(std::string url) const { return Request(*this, "GET", std::move(url)); }
Request Client::Post(std::string url) const { return Request(*this, "POST", std::move(url)); }
Request Client::Put(std::string url) const { return Request(*this, "PUT", std::move(url)); }
Request Client::Delete(std::string url) const { return Request(*this, "DELETE", std::move(url)); }

}  // namespace tools::request
