#pragma once
// An in-memory stand-in for the MQTT broker behind the connection manager's
// Connection interface: tests switch it up and down, see what clients
// publish and deliver messages to their subscriptions.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/broker/connection.h"

namespace fakes {

class MemoryBroker : public std::enable_shared_from_this<MemoryBroker> {
 public:
  static std::shared_ptr<MemoryBroker> Create(bool up = true);

  framework::broker::ConnectionFactory Factory();

  // Down: connections are lost and connects fail. Up again: connections
  // that were up reconnect by themselves (as the client library does).
  void SetUp(bool up);
  // Delivers a message to every connected client whose filter matches,
  // on the calling thread (as the client's delivery thread would).
  void Deliver(const std::string& topic, const std::string& payload, bool retained = false);
  // Subscriptions to this filter fail while set.
  void FailSubscribe(const std::string& filter, bool fail);
  // While set, subscriptions to this filter wait for their grant (as over a
  // slow link) until it is cleared.
  void HoldSubscribe(const std::string& filter, bool hold);
  // The next publish reports "not connected" once and drops the link.
  void DropOnNextPublish();
  // The links go down without the loss being reported yet (the client still
  // believes it is up): publishes are refused as "not connected" until
  // SetUp(true) brings the links back.
  void DropSilently();
  // Publishes refused as "not connected" so far.
  int Refused() const;
  // The next n publishes are refused as "busy" (the client's send buffer).
  void BusyNext(int n);
  // When on, a connection whose connect failed comes up by itself once the
  // broker is up again (the client library retries a failed first connect).
  void RetryFailedConnects(bool on);
  // Called for every message a client publishes (after it is recorded).
  void OnPublish(std::function<void(const framework::broker::Message&)> hook);

  std::vector<framework::broker::Message> Published() const;
  // Waits until at least n messages were published.
  bool WaitPublished(std::size_t n, std::chrono::milliseconds timeout) const;
  std::vector<framework::broker::ConnectOptions> Options() const;  // every connection made
  int Connects() const;                                            // successful connects and reconnects
  int Subscribes(const std::string& filter) const;

  struct Conn;

 private:
  // Adds or removes `filter` in one of the per-filter sets and wakes waiters.
  void Mark(std::set<std::string>& filters, const std::string& filter, bool on);
  MemoryBroker() = default;

 public:  // shared with the fake's connections
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool up_ = true;
  bool drop_next_ = false;
  int busy_next_ = 0;
  bool retry_failed_ = false;
  std::vector<std::weak_ptr<Conn>> conns_;
  std::set<std::string> failing_;
  std::set<std::string> held_;
  std::vector<framework::broker::Message> published_;
  std::vector<framework::broker::ConnectOptions> options_;
  std::vector<std::string> subscribed_;
  std::function<void(const framework::broker::Message&)> hook_;
  int connects_ = 0;
  int refused_ = 0;
};

}  // namespace fakes
