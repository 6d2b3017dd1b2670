#pragma once
// The outbound HTTP client: a whole-exchange time-out over a transport that
// pools connections. A Client is a cheap handle; copies share the transport
// and may be used by many threads at once.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/request/transport.h"

namespace tools::request {

class Request;

struct ClientOptions {
  // The whole exchange: connecting, sending, the headers and the body.
  std::chrono::milliseconds timeout{std::chrono::seconds(5)};
  std::chrono::seconds keep_alive{30};
  std::size_t max_idle_per_host = 2;
  // CA bundle of the client's own transport (empty: the system's store).
  std::string ca_file;
  // A ready transport; when set, keep_alive, max_idle_per_host and ca_file
  // have no effect.
  std::shared_ptr<Transport> transport;
};

using Option = std::function<void(ClientOptions&)>;

Option WithTimeout(std::chrono::milliseconds timeout);
Option WithTransport(std::shared_ptr<Transport> transport);
Option KeepAlive(std::chrono::seconds period);
Option WithCAFile(std::string path);

class Client {
 public:
  // A client with the defaults (what NewClient() gives).
  Client();

  Request Head(std::string url) const;
  Request Get(std::string url) const;
  Request Post(std::string url) const;
  Request Put(std::string url) const;
  Request Delete(std::string url) const;

  std::chrono::milliseconds Timeout() const { return state_->timeout; }
  const std::shared_ptr<Transport>& GetTransport() const { return state_->transport; }
  void CloseIdleConnections() const { state_->transport->CloseIdleConnections(); }

 private:
  friend Client NewClientFrom(const std::vector<Option>& options);
  struct State {
    std::chrono::milliseconds timeout;
    std::shared_ptr<Transport> transport;
  };
  explicit Client(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

// Applies the options in order over the defaults.
Client NewClientFrom(const std::vector<Option>& options);
template <typename... Opts>
Client NewClient(Opts&&... options) {
  return NewClientFrom(std::vector<Option>{Option(std::forward<Opts>(options))...});
}

}  // namespace tools::request
