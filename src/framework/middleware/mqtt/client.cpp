#include <algorithm>

#include "framework/middleware/mqtt/mqtt.h"

namespace framework::middleware::mqtt {

std::string Client::Broker() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const auto& b : opts_.Brokers) {
    if (!out.empty()) out += "; ";
    out += b;
  }
  return out;
}

void Client::SetOpts(const OptsSetHandler& fn) {
  if (id_.empty() || !fn) return;
  Options copy = Opts();
  Options next = fn(std::move(copy));
  std::lock_guard lock(mu_);
  opts_ = std::move(next);
}

Options Client::Opts() const {
  std::lock_guard lock(mu_);
  return opts_;
}

bool Client::Connected() const {
  std::lock_guard lock(mu_);
  return state_ == 1;
}

// Marked before the broker is asked; only every filter granted means a
// message published now reaches the client.
bool Client::Subscribed() const {
  std::lock_guard lock(mu_);
  return subscribeState_ == 1 &&
         std::all_of(topics_.begin(), topics_.end(), [](const Topic& t) { return t.state == 1; });
}

std::int64_t Client::ConnectAt() const {
  std::lock_guard lock(mu_);
  return connectAt_;
}

}  // namespace framework::middleware::mqtt
