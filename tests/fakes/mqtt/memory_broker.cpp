/*
 * Simulates broker links in memory: Factory hands out connections that share one MemoryBroker, and
 * each has a Conn holding its link state, filters and callbacks. The broker's mu_ guards the
 * switches and records, while each Conn's mu guards its own link. Publishing only records the
 * message and runs the hook; messages reach subscribers through Deliver alone. Callbacks and the
 * hook run with no lock held, so they may call back into the connection or the broker.
 */
#include "fakes/mqtt/memory_broker.h"

#include <algorithm>

#include "framework/broker/connection.h"

namespace fakes {

using framework::broker::ConnectionCallbacks;
using framework::broker::ConnectOptions;
using framework::broker::Message;
using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Status;

// Owned by its MemoryConnection; the broker keeps only a weak_ptr, so a destroyed connection drops
// out of SetUp, Deliver and DropSilently.
struct MemoryBroker::Conn {
  std::weak_ptr<MemoryBroker> broker;
  ConnectOptions opts;
  ConnectionCallbacks cb;
  std::mutex mu;
  bool connected = false;
  // Set once a connect succeeds and cleared on close. It tells a lost link, which SetUp(true)
  // brings back, from one that was never up.
  bool ever = false;
  bool failed = false;  // its connect failed
  std::vector<std::string> filters;
};

namespace {

class MemoryConnection final : public framework::broker::Connection {
 public:
  MemoryConnection(std::shared_ptr<MemoryBroker> b, std::shared_ptr<MemoryBroker::Conn> c)
      : broker_(std::move(b)), c_(std::move(c)) {}
  // SetUp or Deliver may hold a temporary reference to the Conn on another thread, so the flags
  // are cleared under its lock.
  ~MemoryConnection() override {
    std::lock_guard lock(c_->mu);
    c_->connected = false;
    c_->ever = false;
  }
  const std::string& ClientId() const override { return c_->opts.client_id; }
  Status Connect() override;
  Status Subscribe(const std::string& filter, int) override;
  // There is no acknowledgement to wait for: the outcome is already known when Publish returns.
  Status PublishAndWait(const Message& m, int qos) override { return Publish(m, qos); }
  Status Publish(const Message& m, int) override;
  bool IsConnected() const override {
    std::lock_guard lock(c_->mu);
    return c_->connected;
  }
  void Close() override {
    std::lock_guard lock(c_->mu);
    c_->connected = false;
    c_->ever = false;
  }

  std::shared_ptr<MemoryBroker> broker_;
  std::shared_ptr<MemoryBroker::Conn> c_;
};

}  // namespace

std::shared_ptr<MemoryBroker> MemoryBroker::Create(bool up) {
  std::shared_ptr<MemoryBroker> b(new MemoryBroker());
  b->up_ = up;
  return b;
}

framework::broker::ConnectionFactory MemoryBroker::Factory() {
  // The factory and every connection it makes hold this shared_ptr, so the broker outlives them.
  // shared_from_this needs an owner, which Create provides.
  auto self = shared_from_this();
  return [self](const ConnectOptions& o, ConnectionCallbacks cb) -> std::unique_ptr<framework::broker::Connection> {
    auto c = std::make_shared<Conn>();
    c->broker = self;
    c->opts = o;
    c->cb = std::move(cb);
    {
      std::lock_guard lock(self->mu_);
      // Registered at creation, before any Connect, so Options also lists connections that never
      // came up.
      self->conns_.push_back(c);
      self->options_.push_back(o);
    }
    return std::make_unique<MemoryConnection>(self, c);
  };
}

Status MemoryConnection::Connect() {
  {
    std::lock_guard lock(broker_->mu_);
    if (!broker_->up_) {
      // Where both locks are held, the broker's is taken first, here and in DropSilently. Taking
      // them in the opposite order could deadlock.
      std::lock_guard cl(c_->mu);
      c_->failed = true;
      return Fail("connection refused");
    }
    ++broker_->connects_;
  }
  {
    std::lock_guard lock(c_->mu);
    c_->connected = true;
    c_->ever = true;
  }
  if (c_->cb.on_connected) c_->cb.on_connected();
  return {};
}

Status MemoryConnection::Subscribe(const std::string& filter, int) {
  {
    std::unique_lock lock(broker_->mu_);
    // Waiting releases mu_, so other calls go on while a filter is held. There is no timeout: the
    // call blocks until HoldSubscribe clears the filter, and up_ is read only afterwards, so a
    // broker that went down meanwhile is noticed.
    broker_->cv_.wait(lock, [&] { return !broker_->held_.contains(filter); });
    if (!broker_->up_) return std::unexpected(Error("not connected", framework::broker::kErrNotConnected));
    if (broker_->failing_.contains(filter)) return Fail("subscription refused");
    broker_->subscribed_.push_back(filter);
  }
  std::lock_guard lock(c_->mu);
  if (!c_->connected) return std::unexpected(Error("not connected", framework::broker::kErrNotConnected));
  // Repeats are stored once here but counted each time in subscribed_: subscribing twice to "a/b"
  // gives one filter and Subscribes("a/b") of 2.
  if (std::find(c_->filters.begin(), c_->filters.end(), filter) == c_->filters.end()) c_->filters.push_back(filter);
  return {};
}

Status MemoryConnection::Publish(const Message& m, int) {
  bool drop = false;
  bool connected;
  {
    std::lock_guard lock(c_->mu);
    connected = c_->connected;
  }
  // Only this path raises refused_; busy answers and the publish that drops the link are not
  // counted.
  if (!connected) {
    std::lock_guard lock(broker_->mu_);
    ++broker_->refused_;
    return std::unexpected(Error("not connected", framework::broker::kErrNotConnected));
  }
  std::function<void(const Message&)> hook;
  {
    std::lock_guard lock(broker_->mu_);
    // Busy is tested before the drop. After BusyNext(2) and DropOnNextPublish, the first two
    // publishes return busy with the link still up, and the third drops it. None of the three is
    // recorded.
    if (broker_->busy_next_ > 0) {
      --broker_->busy_next_;
      return std::unexpected(Error("send buffer full", framework::broker::kErrBusy));
    }
    if (broker_->drop_next_) {
      broker_->drop_next_ = false;
      drop = true;
    } else {
      broker_->published_.push_back(m);
      // Copied so that it can run after mu_ is released; a hook that calls Published or Deliver
      // would otherwise lock mu_ twice.
      hook = broker_->hook_;
    }
  }
  if (drop) {
    {
      std::lock_guard lock(c_->mu);
      c_->connected = false;
    }
    if (c_->cb.on_connection_lost) c_->cb.on_connection_lost("dropped");
    return std::unexpected(Error("not connected", framework::broker::kErrNotConnected));
  }
  broker_->cv_.notify_all();
  if (hook) hook(m);
  return {};
}

void MemoryBroker::SetUp(bool up) {
  std::vector<std::shared_ptr<Conn>> conns;
  bool retry_failed;
  {
    std::lock_guard lock(mu_);
    up_ = up;
    retry_failed = retry_failed_;
    // Strong references are gathered first, so each Conn stays alive while its callbacks run
    // without mu_.
    for (auto& w : conns_)
      if (auto c = w.lock()) conns.push_back(c);
  }
  for (auto& c : conns) {
    bool fire = false;
    {
      std::lock_guard lock(c->mu);
      // Only a change of state fires a callback, so repeating SetUp(true) on connected links does
      // nothing. Going down also forgets the filters, so clients must subscribe again after
      // on_connected to receive messages.
      if (!up && c->connected) {
        c->connected = false;
        c->filters.clear();
        fire = true;
      } else if (up && !c->connected && (c->ever || (retry_failed && c->failed))) {
        c->connected = true;
        c->ever = true;
        fire = true;
      }
    }
    if (fire && up) {
      {
        std::lock_guard lock(mu_);
        ++connects_;
      }
      if (c->cb.on_connected) c->cb.on_connected();
    } else if (fire && c->cb.on_connection_lost) {
      c->cb.on_connection_lost("broker down");
    }
  }
}

void MemoryBroker::Deliver(const std::string& topic, const std::string& payload, bool retained) {
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(mu_);
    for (auto& w : conns_)
      if (auto c = w.lock()) conns.push_back(c);
  }
  for (auto& c : conns) {
    bool match = false;
    {
      std::lock_guard lock(c->mu);
      if (!c->connected) continue;
      // One matching filter is enough, so a client whose filters overlap gets the message once,
      // not once per filter.
      match = std::any_of(c->filters.begin(), c->filters.end(),
                          [&](const std::string& f) { return framework::broker::TopicMatches(f, topic); });
    }
    if (match && c->cb.on_message) c->cb.on_message(topic, payload, 1, retained);
  }
}

void MemoryBroker::DropSilently() {
  std::lock_guard lock(mu_);
  for (auto& w : conns_) {
    if (auto c = w.lock()) {
      std::lock_guard cl(c->mu);
      // Leaves ever and the filters alone and calls no callback, so SetUp(true) later finds a lost
      // link to reconnect, with its subscriptions still in place.
      c->connected = false;
    }
  }
}

int MemoryBroker::Refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

void MemoryBroker::Mark(std::set<std::string>& filters, const std::string& filter, bool on) {
  {
    std::lock_guard lock(mu_);
    if (on)
      filters.insert(filter);
    else
      filters.erase(filter);
  }
  // Wakes any Subscribe blocked on a held filter so that it checks the set again.
  cv_.notify_all();
}

void MemoryBroker::FailSubscribe(const std::string& filter, bool fail) { Mark(failing_, filter, fail); }

void MemoryBroker::HoldSubscribe(const std::string& filter, bool hold) { Mark(held_, filter, hold); }

void MemoryBroker::DropOnNextPublish() {
  std::lock_guard lock(mu_);
  drop_next_ = true;
}

void MemoryBroker::BusyNext(int n) {
  std::lock_guard lock(mu_);
  // Replaces what remains of an earlier count instead of adding to it.
  busy_next_ = n;
}

void MemoryBroker::RetryFailedConnects(bool on) {
  std::lock_guard lock(mu_);
  retry_failed_ = on;
}

void MemoryBroker::OnPublish(std::function<void(const Message&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

std::vector<Message> MemoryBroker::Published() const {
  std::lock_guard lock(mu_);
  return published_;
}

bool MemoryBroker::WaitPublished(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // n is a total since the broker was created, not since this call, so it returns at once if
  // enough messages are already recorded.
  return cv_.wait_for(lock, timeout, [&] { return published_.size() >= n; });
}

std::vector<ConnectOptions> MemoryBroker::Options() const {
  std::lock_guard lock(mu_);
  return options_;
}

int MemoryBroker::Connects() const {
  std::lock_guard lock(mu_);
  return connects_;
}

int MemoryBroker::Subscribes(const std::string& filter) const {
  std::lock_guard lock(mu_);
  // Compares the filter text exactly, without wildcard matching.
  return static_cast<int>(std::count(subscribed_.begin(), subscribed_.end(), filter));
}

}  // namespace fakes
