/*
 * Keeps MQTT clients connected and subscribed and moves messages between the broker and the
 * program. Outgoing messages enter one queue shared by the manager's clients, drained by a
 * publisher thread of each connected client. Connect and loss callbacks queue events for a thread
 * per client, which subscribes and starts the publisher; incoming messages are routed inside the
 * callback, to a waiting request or to the handler. A synchronous request leases a sequence ID
 * that ties the answer to its caller. Threads share ownership of the state, and the destructor
 * signals them and waits for a limited time.
 */
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "framework/broker/mask.h"
#include "framework/metrics/metrics.h"
#include "framework/utils/json/json.h"
#include "framework/utils/log/log.h"
#include "messaging/mqtt/mqtt.h"
#include "messaging/mqtt/publish_queue.h"
#include "messaging/mqtt/sequence.h"

namespace messaging::mqtt {

namespace log = framework::log;
using framework::errors::Error;
using framework::errors::Result;

namespace {

// The live values are read when clients are registered; a client keeps the copies in its connect
// options from then on.
struct BrokerSettings {
  framework::config::Live<std::string> password;
  framework::config::Live<std::string> ca_file;
};
std::mutex broker_settings_mu;
BrokerSettings broker_settings;

// Returns a copy so that the live values are read without holding the mutex.
BrokerSettings CurrentBrokerSettings() {
  std::lock_guard lock(broker_settings_mu);
  return broker_settings;
}

// The epoch is the client's loss count when the event was raised; OnConnected compares it with the
// current count to spot a stale event.
struct Event {
  enum Kind { kConnected, kLost } kind;
  std::uint64_t epoch;
};

// One broker connection and its work. The fields before `mu` are filled in before the client
// enters the map; after that the topic states change, but the list itself does not, so Dispatch
// reads it without a lock.
struct Client {
  std::string id;
  std::string broker;  // as configured, for log lines
  ConnectOptions copts;
  MqMsgHandler handler;
  std::vector<std::shared_ptr<SubscribeTopic>> topics;
  std::vector<Message> hello;

  // Guards subscribe work, topic states and `running`; held for the whole
  // on-connect work and each pass of the subscribe retry.
  std::mutex mu;
  // True from just before the publisher thread starts until its loop ends, which keeps a client to
  // one publisher at a time.
  bool running = false;
  // Apart from `mu`: registration sets it after its first connect and must
  // not wait behind on-connect work that a slow grant holds up.
  std::atomic<bool> retry_started{false};
  // Written under epoch_mu together with the epoch check or increment, and read without a lock
  // elsewhere.
  std::atomic<MqttState> state{kStateDown};
  std::atomic<MqttState> subscribe_state{kStateDown};
  std::atomic<std::int64_t> connect_at{0};

  // Connection object of the current attempt.
  std::mutex conn_mu;
  // Replaced by Connect on each attempt. Users take a shared copy through Conn(), so a replacement
  // cannot destroy the object in the middle of their call.
  std::shared_ptr<Connection> conn;

  // Counts losses, so on-connect work of a connection that is already gone
  // does not mark the client up.
  std::mutex epoch_mu;
  std::uint64_t epoch = 0;

  // Signalled whenever `state` changes, for a publisher that waits out a
  // link the client library already calls down.
  std::mutex state_mu;
  std::condition_variable state_cv;

  // The empty lock matters: a waiter that has just found the state unchanged holds state_mu until
  // it really waits, so the notify cannot fall between its check and its wait.
  void StateChanged() {
    { std::lock_guard lock(state_mu); }
    state_cv.notify_all();
  }

  // Connection events, handled in order on a thread of ours: waiting on the
  // client's tokens inside its own callbacks would block it.
  std::mutex ev_mu;
  std::condition_variable ev_cv;
  std::deque<Event> events;

  std::shared_ptr<Connection> Conn() {
    std::lock_guard lock(conn_mu);
    return conn;
  }
};

// Writes the bytes as decimal numbers: "Hi" gives "[72 105]", an empty body "[]". The cast through
// unsigned char keeps bytes above 127 from turning into huge values.
std::string GoBytes(std::string_view body) {
  std::string out = "[";
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(body[i])));
  }
  return out + "]";
}

// Uses the text as both message and identity, so a caller can recognise the error with Is().
Error Sentinel(const char* text) { return Error(text, text); }

// Messages a publisher takes from the queue at once.
constexpr std::size_t kPublishBatch = 64;
// How long a publisher refused as not connected waits before it tries again
// while the client is still marked up.
constexpr std::chrono::milliseconds kLinkRecheck{50};

}  // namespace

// Owned by shared pointer apart from the Manager, because detached threads may still use it after
// the Manager's destructor has stopped waiting for them.
struct Manager::State : std::enable_shared_from_this<Manager::State> {
  explicit State(ManagerOptions o)
      : opts(std::move(o)), queue(opts.queue_capacity), pool(opts.pool_size, opts.response_capacity) {
    if (!opts.factory) opts.factory = PahoFactory();
  }

  ManagerOptions opts;
  PublishQueue queue;
  SequencePool pool;

  mutable std::shared_mutex clients_mu;
  std::map<std::string, std::shared_ptr<Client>, std::less<>> clients;

  std::atomic<bool> stopping{false};
  std::mutex stop_mu;
  std::condition_variable stop_cv;
  int live_threads = 0;  // under stop_mu

  std::int64_t Now() const {
    if (opts.now_unix) return opts.now_unix();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Sleeps for d; false when the manager stops meanwhile.
  bool SleepFor(std::chrono::milliseconds d) {
    std::unique_lock lock(stop_mu);
    // wait_for returns the predicate's value, hence the negation. A stop raised before the call is
    // seen at once, without sleeping.
    return !stop_cv.wait_for(lock, d, [&] { return stopping.load(); });
  }

  // Starts a detached thread that owns a reference to this state; a thread
  // that cannot be started fails the work with a log line.
  bool Spawn(const char* what, std::function<void()> fn) {
    {
      std::lock_guard lock(stop_mu);
      // Counted before the thread exists, so the destructor cannot read zero while a thread is
      // just starting.
      ++live_threads;
    }
    try {
      std::thread([self = shared_from_this(), fn = std::move(fn)] {
        fn();
        {
          std::lock_guard lock(self->stop_mu);
          // The thread's own reference keeps the mutex and the condition variable alive through
          // this decrement and the notify after it.
          --self->live_threads;
        }
        self->stop_cv.notify_all();
      }).detach();
      return true;
    } catch (const std::system_error& e) {
      {
        std::lock_guard lock(stop_mu);
        --live_threads;
      }
      log::plain::Errorf("start mqtt {} thread failed: {}", what, e.what());
      return false;
    }
  }

  std::shared_ptr<Client> Find(std::string_view id) const {
    std::shared_lock lock(clients_mu);
    auto it = clients.find(id);
    return it == clients.end() ? nullptr : it->second;
  }

  // The callbacks hold weak pointers because the client owns the connection they are given to;
  // strong ones would form a cycle and keep both alive. A callback that comes after the client is
  // gone logs and returns.
  ConnectionCallbacks CallbacksFor(const std::shared_ptr<Client>& c) {
    std::weak_ptr<State> ws = weak_from_this();
    std::weak_ptr<Client> wc = c;
    std::string id = c->id;
    ConnectionCallbacks cb;
    cb.on_connected = [wc, id] {
      auto c = wc.lock();
      if (!c) {
        log::plain::Warnf("[PROTOCOL V3]未知的v3客户端(client id:{})\n", id);
        return;
      }
      std::uint64_t ep;
      {
        std::lock_guard lock(c->epoch_mu);
        // Taken now, not when the event is handled: a loss in between raises the count and makes
        // this event stale.
        ep = c->epoch;
      }
      {
        std::lock_guard lock(c->ev_mu);
        c->events.push_back({Event::kConnected, ep});
      }
      c->ev_cv.notify_all();
    };
    cb.on_connection_lost = [ws, wc, id](const std::string&) {
      log::plain::Warnf("[PROTOCOL V3]v3客户端与Broker断开连接, client id:{}\n", id);
      auto c = wc.lock();
      auto s = ws.lock();
      if (!c || !s) {
        log::plain::Warnf("[PROTOCOL V3]未知的v3客户端(client id:{})\n", id);
        return;
      }
      std::uint64_t ep;
      {
        std::lock_guard lock(c->epoch_mu);
        // The count and both states change under one lock. OnConnected checks the count and marks
        // the client up under the same lock, so late on-connect work cannot overwrite a newer
        // loss.
        ep = ++c->epoch;
        c->state = kStateDown;
        c->subscribe_state = kStateDown;
      }
      c->StateChanged();
      s->queue.Wake();  // the publisher stops; its message stays queued
      {
        std::lock_guard lock(c->ev_mu);
        // The topic states are guarded by c->mu, which on-connect work may hold for long, so the
        // event thread resets them instead of this callback.
        c->events.push_back({Event::kLost, ep});
      }
      c->ev_cv.notify_all();
    };
    cb.on_message = [ws, wc, id](const std::string& topic, const std::string& payload, int qos, bool) {
      auto c = wc.lock();
      auto s = ws.lock();
      if (!c || !s) {
        log::plain::Warnf("[PROTOCOL V3]未知的v3客户端(client id:{})\n", id);
        return;
      }
      s->Dispatch(*c, topic, payload, qos);
    };
    return cb;
  }

  // One connection attempt with a new client object; the previous object
  // is destroyed first, so two objects with one id never fight.
  bool Connect(const std::shared_ptr<Client>& c) {
    std::shared_ptr<Connection> old;
    {
      std::lock_guard lock(c->conn_mu);
      // Only moved out under the lock; the object is destroyed after it is released, so a slow
      // teardown does not block Conn().
      old = std::move(c->conn);
    }
    old.reset();
    std::shared_ptr<Connection> conn;
    try {
      conn = opts.factory(c->copts, CallbacksFor(c));
    } catch (const std::exception& e) {
      log::plain::Errorf("[PROTOCOL V3]v3客户端连接Broker失败, 地址:{}, error:{}", c->broker, e.what());
      return false;
    }
    if (!conn) return false;
    {
      std::lock_guard lock(c->conn_mu);
      // Stored before connecting: the connected event may be handled before Connect returns, and
      // OnConnected gives up when Conn() is empty.
      c->conn = conn;
    }
    auto st = conn->Connect();
    if (!st) {
      log::plain::Errorf("[PROTOCOL V3]v3客户端连接Broker失败, 地址:{}, error:{}", c->broker, st.error());
      // The failed object stays in c->conn, which lets ConnectRetryLoop notice when the library
      // gets through by itself.
      return false;
    }
    FirstConnected(c);
    return true;
  }

  // Starts the subscribe retry once the client has been connected.
  void FirstConnected(const std::shared_ptr<Client>& c) {
    // Both Connect and ConnectRetryLoop may come here, repeatedly; the exchange lets only the
    // first start the thread.
    if (!c->retry_started.exchange(true)) {
      auto self = shared_from_this();
      Spawn("subscribe retry", [self, c] { self->SubscribeRetryLoop(c); });
    }
  }

  void ConnectRetryLoop(const std::shared_ptr<Client>& c) {
    // Waits before the first attempt, since registration has just made one that failed.
    while (SleepFor(opts.retry_period)) {
      // The client library retries a failed first connect by itself; when
      // that got through meanwhile, keep that connection.
      if (auto conn = c->Conn(); conn && conn->IsConnected()) {
        FirstConnected(c);
        return;
      }
      if (Connect(c)) return;
    }
  }

  void EventLoop(const std::shared_ptr<Client>& c) {
    for (;;) {
      Event ev;
      {
        std::unique_lock lock(c->ev_mu);
        c->ev_cv.wait(lock, [&] { return stopping.load() || !c->events.empty(); });
        if (stopping) return;
        ev = c->events.front();
        c->events.pop_front();
      }
      if (ev.kind == Event::kConnected) {
        OnConnected(c, ev.epoch);
      } else {
        std::lock_guard lock(c->mu);
        // The retry loop skips topics marked up, and IsSubscribed needs them all up, so marks from
        // the lost connection must go.
        for (auto& t : c->topics) t->state = kStateDown;
        log::plain::Warnf("MQTT服务断开，现在重连");
      }
    }
  }

  // Brings a new connection into use in a fixed order: mark up, subscribe, send the hello
  // messages, start the publisher. This client therefore tries its filters before its own
  // publisher takes anything from the queue.
  void OnConnected(const std::shared_ptr<Client>& c, std::uint64_t epoch) {
    log::plain::Infof("[PROTOCOL V3]v3客户端与Broker建立连接, client id:{}\n", c->id);
    auto conn = c->Conn();
    if (!conn) return;
    // Held across the subscribe calls so that the retry loop does not work on the same topics at
    // the same time.
    std::lock_guard lock(c->mu);
    {
      std::lock_guard el(c->epoch_mu);
      // Example: an event raised at epoch 3 is handled after a loss made it 4; 3 != 4, so nothing
      // is marked up.
      if (epoch != c->epoch) return;  // lost again already; the next connect redoes this
      c->connect_at = Now();
      c->state = kStateUp;
      c->subscribe_state = kStateUp;
    }
    c->StateChanged();
    for (auto& t : c->topics) {
      log::plain::Debugf("sub topic :{}", t->Topic);
      auto st = conn->Subscribe(t->Topic, 1);
      if (!st) {
        log::plain::Warnf("[PROTOCOL V3]v3客户端关注主题失败, topic({}), error:{}\n", t->Topic, st.error());
        // One refused filter is enough to bring in SubscribeRetryLoop, which then asks only for
        // the topics not marked up.
        c->subscribe_state = kStateDown;
      } else {
        t->state = kStateUp;
      }
    }
    for (const auto& m : c->hello) {
      auto st = conn->PublishAndWait(m, 1);
      if (!st) log::plain::Warnf("[PROTOCOL V3]v3客户端发送消息失败, topic({}), error:{}\n", m.Topic, st.error());
    }
    StartPublisher(c);
  }

  // Makes its first pass at once, then one per retry_period until the manager stops. It acts only
  // while the client is up with a filter refused; a lost connection is left to the next
  // OnConnected.
  void SubscribeRetryLoop(const std::shared_ptr<Client>& c) {
    do {
      std::lock_guard lock(c->mu);
      if (c->state == kStateUp && c->subscribe_state != kStateUp) {
        c->subscribe_state = kStateUp;
        auto conn = c->Conn();
        for (auto& t : c->topics) {
          if (t->state == kStateUp || !conn) continue;
          auto st = conn->Subscribe(t->Topic, 1);
          if (!st) {
            log::plain::Errorf("[PROTOCOL V3]v3客户端关注主题失败, topic({}), error:{}\n", t->Topic, st.error());
            c->subscribe_state = kStateDown;
          } else {
            t->state = kStateUp;
          }
        }
      }
    } while (SleepFor(opts.retry_period));
  }

  // Called with c->mu held.
  void StartPublisher(const std::shared_ptr<Client>& c) {
    if (c->state != kStateUp || c->running) return;
    c->running = true;
    auto self = shared_from_this();
    // Without a thread the flag must fall again, or no later connect would start a publisher.
    if (!Spawn("publisher", [self, c] { self->PublisherLoop(c); })) c->running = false;
  }

  void PublisherLoop(const std::shared_ptr<Client>& c) {
    log::plain::Infof("client:{} is run now", c->id);
    std::deque<QueuedMessage> batch;
    for (;;) {
      queue.WaitPopBatch([&] { return stopping.load() || c->state != kStateUp; }, kPublishBatch, batch);
      if (batch.empty()) {
        // OnConnected holds this mutex from marking the client up to StartPublisher. So when the
        // link returns just now, either this loop sees it up and goes on, or it clears `running`
        // first and a new publisher is started.
        std::lock_guard lock(c->mu);
        if (!stopping && c->state == kStateUp) continue;
        log::plain::Warnf("client :{} stop now", c->id);
        c->running = false;
        return;
      }
      auto conn = c->Conn();
      while (!batch.empty()) {
        QueuedMessage& item = batch.front();
        // Set when the synchronous caller has returned; sending the request now could only bring
        // an answer that no one takes.
        if (item.abandoned && item.abandoned->load()) {
          log::plain::Debugf("drop request nobody waits for, topic:{}", item.msg.Topic);
          batch.pop_front();
          continue;
        }
        // A missing connection is reported as kErrNotConnected, so the batch goes back to the
        // queue instead of being dropped as a failed send.
        auto st = conn ? conn->Publish(item.msg, 1)
                       : framework::errors::Status(std::unexpected(Error("no connection", kErrNotConnected)));
        if (!st) {
          if (st.error().Is(kErrNotConnected) || !conn || !conn->IsConnected()) {
            // The refused message is still at the front, because entries leave the batch only once
            // sent or dropped, so it goes back ahead of the ones behind it.
            queue.PushFrontAll(batch);  // kept, in order, for the next connection
            WaitLinkChange(*c);
            break;
          }
          if (st.error().Is(kErrBusy)) {
            // The client's own buffer is full during a burst: offer it again.
            queue.PushFrontAll(batch);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
          }
          log::plain::Errorf("send message {} {} err: {}", item.msg.Topic, MaskSecrets(item.msg.Body), st.error());
          // An error other than these two, on a live connection, costs this one message; keeping
          // it would hold up the ones behind it.
          batch.pop_front();
          continue;
        }
        if (log::Enabled(log::Level::Debug)) {
          log::plain::Debugf("publish msg:{}, {}", item.msg.Topic, MaskSecrets(item.msg.Body));
        }
        batch.pop_front();
      }
    }
  }

  // The client library refused a publish as not connected while the client
  // is still marked up (its loss callback comes a moment later): waits for
  // the state to change, or a short while for the link to come back, rather
  // than offering the message again at once.
  void WaitLinkChange(Client& c) {
    std::unique_lock lock(c.state_mu);
    c.state_cv.wait_for(lock, kLinkRecheck, [&] { return stopping.load() || c.state != kStateUp; });
  }

  // Routes one incoming message: direction "res" goes to the request waiting on the topic's ID,
  // the rest to the client's handler. It runs in the library's message callback, so a slow handler
  // delays the return to the library.
  void Dispatch(Client& c, const std::string& topic, const std::string& payload, int qos) {
    // A message matching none of this client's filters is logged and goes no further.
    bool subscribed =
        std::any_of(c.topics.begin(), c.topics.end(), [&](const auto& t) { return TopicMatches(t->Topic, topic); });
    if (!subscribed) {
      log::plain::Infof("[PROTOCOL V3]v3客户接收到未知消息, topic: {}\n, message:{}, qos:{}", topic,
                        MaskSecrets(payload), qos);
      return;
    }
    if (log::Enabled(log::Level::Debug)) {
      log::plain::Debugf("接收V3消息：t:{},m:{}\n", topic, MaskSecrets(payload));
    }
    auto v = topic::GetTopicValue(topic);
    if (!v) {
      log::plain::Errorf("get invalid topic :{} m:{}", topic, MaskSecrets(payload));
      return;
    }
    // Responses end here even when they cannot be handed over, for instance after the request
    // timed out and freed its ID; the handler does not see them.
    if (v->Direction == "res") {
      switch (pool.Hand(v->ID, ResMsg{v->Primitive, payload})) {
        case SequencePool::Handed::kDelivered:
          break;
        case SequencePool::Handed::kNoRequest:
          log::plain::Errorf("hand over response failed, topic:{} m:{}, err:can not find seq msg chan", topic,
                             MaskSecrets(payload));
          break;
        case SequencePool::Handed::kFull:
          log::plain::Errorf("hand over response failed, topic:{} m:{}, err:response chan is full, drop msg", topic,
                             MaskSecrets(payload));
          break;
      }
      return;
    }
    if (v->Primitive.empty()) {
      auto body = framework::json::Parse(payload);
      // Valid JSON such as an array or a number is turned into an error here, so it takes the same
      // log-and-drop path as a body that does not parse.
      if (body && !body->is_object()) {
        body = std::unexpected(Error("json: cannot unmarshal " + framework::json::TypeName(*body) + " into an object"));
      }
      if (!body) {
        log::plain::Warnf("{} json消息反序列化失败, 设备ID:{}, error:{}\n", "[PROTOCOL_V3]", v->ID, body.error());
        return;
      }
      // The key is matched in exactly this spelling. An object without it, or with a value that is
      // not a string, still reaches the handler, with Primitive left empty.
      if (auto it = body->find("primative"); it != body->end() && it->is_string()) {
        v->Primitive = it->get<std::string>();
      }
    }
    if (!c.handler) return;
    // Exceptions stop here so that a failing handler does not unwind into the client library.
    try {
      c.handler(*v, payload);
    } catch (const std::exception& e) {
      log::plain::Errorf("mqtt handler of {} failed: {}", topic, e.what());
    } catch (...) {
      log::plain::Errorf("mqtt handler of {} failed", topic);
    }
  }

  // Blocks the caller while the queue is full: with 3 tries and a wait of 10 ms it gives up after
  // about 30 ms, then logs the message and drops it.
  RetCode Enqueue(QueuedMessage& q) {
    for (int i = 0; i < opts.queue_full_tries; ++i) {
      if (queue.TryPush(q)) return system::utils::kRetOk;
      log::plain::Errorf("msg queue has full wait 10ms");
      std::this_thread::sleep_for(opts.queue_full_wait);
    }
    log::plain::Errorf("msg buf has full, drop msg:{} {}", q.msg.Topic, MaskSecrets(q.msg.Body));
    return system::utils::kRetFail;
  }
};

Manager::Manager(ManagerOptions options) : st_(std::make_shared<State>(std::move(options))) {}

Manager::~Manager() {
  // Set before the empty lock and the notify: a thread in SleepFor has then either seen the flag
  // or is already waiting and gets woken.
  st_->stopping = true;
  { std::lock_guard lock(st_->stop_mu); }
  st_->stop_cv.notify_all();
  st_->queue.Wake();
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::shared_lock lock(st_->clients_mu);
    // Copied so that waking, waiting and closing below run without the map's lock.
    for (auto& [id, c] : st_->clients) clients.push_back(c);
  }
  for (auto& c : clients) {
    {
      std::lock_guard lock(c->ev_mu);
    }
    c->ev_cv.notify_all();
    c->StateChanged();
  }
  {
    std::unique_lock lock(st_->stop_mu);
    // The wait is bounded, so a stuck thread cannot block destruction forever; such a thread keeps
    // the state and its client alive through its own references.
    st_->stop_cv.wait_for(lock, std::chrono::seconds(60), [&] { return st_->live_threads == 0; });
  }
  for (auto& c : clients) {
    std::shared_ptr<Connection> conn;
    {
      std::lock_guard lock(c->conn_mu);
      // Taken only after the wait, so threads that ended within it never had their connection
      // closed under them.
      conn = std::move(c->conn);
    }
    if (conn) conn->Close();
  }
  std::unique_lock lock(st_->clients_mu);
  st_->clients.clear();
}

// Creates clients named by index: "rec" with count 2 gives "rec_0" and "rec_1". Only the first
// gets the will, the hello messages and the subscriptions, so messages are not received once per
// client; the others add publishers. A failed first connect still returns kRetOk, because a
// background thread goes on trying.
RetCode Manager::RegisterSubscribeHandler(std::string_view name, int count, const MqMsgHandler& handler,
                                          Config config) {
  const BrokerSettings settings = CurrentBrokerSettings();
  // The manager's own options win over the process-wide settings. A password counts as soon as it
  // is set, even an empty one, while an empty ca_file falls back.
  const std::string password = st_->opts.password ? *st_->opts.password : settings.password();
  const std::string ca_file = st_->opts.ca_file.empty() ? settings.ca_file() : st_->opts.ca_file;
  const std::string port = std::to_string(st_->opts.port);
  for (int i = 0; i < count; ++i) {
    auto c = std::make_shared<Client>();
    c->id = std::string(name) + "_" + std::to_string(i);
    c->broker = "tcp://" + config.Broker + ":" + port;
    // The client library refuses an empty host; the local host is meant.
    c->copts.server_uri = "tcp://" + (config.Broker.empty() ? std::string("localhost") : config.Broker) + ":" + port;
    c->copts.client_id = c->id;
    c->copts.user_name = kBrokerUser;
    c->copts.password = password;
    c->copts.ca_file = ca_file;
    c->handler = handler;
    if (i == 0) {
      // An MQTT connection carries a single will, so the last one configured is used.
      if (!config.Wills.empty()) c->copts.will = config.Wills.back();
      c->hello = config.Hello;
      c->topics = config.SubscribeTopics;
    }
    {
      std::unique_lock lock(st_->clients_mu);
      // An id already present keeps its client; the handler and configuration of this call are
      // dropped for it, and the loop goes on with the next index.
      if (st_->clients.contains(c->id)) {
        lock.unlock();
        log::plain::Infof("[PROTOCOL V3]id为{}的v3客户端已创建\n", c->id);
        continue;
      }
      st_->clients.emplace(c->id, c);
    }
    auto st = st_;
    // Started before connecting, so that the connected event finds a thread to handle it.
    st_->Spawn("event", [st, c] { st->EventLoop(c); });
    if (!st_->Connect(c)) {
      st_->Spawn("connect retry", [st, c] { st->ConnectRetryLoop(c); });
    }
  }
  return system::utils::kRetOk;
}

RetCode Manager::PublishMessage(Message m) {
  if (m.Topic.empty()) {
    log::plain::Warnf("err topic , message:{{{} {} {}}}", m.Topic, GoBytes(MaskSecrets(m.Body)), m.Retained);
    return system::utils::kRetBadInput;
  }
  QueuedMessage q{std::move(m), nullptr};
  // kRetOk means queued, not yet published; the call may block while the queue is full.
  return st_->Enqueue(q);
}

namespace {
// Synchronous requests by how they ended.
void CountRequest(const char* outcome) {
  static auto& family = framework::metrics::Counters("stelvo_mqtt_requests_total", "MQTT requests, by outcome");
  family.Add({{"outcome", outcome}}).Increment();
}
}  // namespace

// Blocks until the answer arrives or the time is up. The leased ID is written into *value and so
// becomes part of the request topic; Dispatch finds the caller's response queue by the same ID in
// the reply topic.
Result<ResMsg> Manager::SendSyncRequestMessage(topic::Value* value, const std::string& body) {
  if (value == nullptr) {
    log::plain::Errorf("topic is nil");
    return std::unexpected(Sentinel(kErrTopicNil));
  }
  auto lease = st_->pool.Take();
  if (!lease) {
    log::plain::Errorf("too many requests, request queue len:{} has full", st_->pool.Length());
    log::plain::Warnf("SendSyncRequestMessage failed, get seq ID fail :{}", kErrSeqIDEmpty);
    CountRequest("no_sequence_id");
    return std::unexpected(Sentinel(kErrSeqIDEmpty));
  }
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  // Runs on every return below. The request is marked abandoned before its ID is freed, so one
  // still queued is dropped rather than sent under an ID a later request may hold.
  struct Release {
    State* st;
    std::string id;
    std::shared_ptr<std::atomic<bool>> abandoned;
    ~Release() {
      abandoned->store(true);
      st->pool.Free(id);
    }
  } release{st_.get(), lease->id, abandoned};

  value->ID = lease->id;
  QueuedMessage q{Message{value->ToString(), body, false}, abandoned};
  (void)st_->Enqueue(q);

  // The topic value's Timeout is in seconds: 5 waits 5000 ms, while zero or less takes the
  // configured default. The clock starts after Enqueue, so time spent on a full queue comes on
  // top.
  const auto timeout =
      value->Timeout > 0 ? std::chrono::milliseconds(std::chrono::seconds(value->Timeout)) : st_->opts.request_timeout;
  ResMsg out;
  switch (lease->queue->Wait(timeout, out)) {
    case ResponseQueue::Outcome::kGot:
      CountRequest("answered");
      return out;
    case ResponseQueue::Outcome::kClosed:
      log::plain::Warnf("Msg chan:{} is closed, get response Msg failed", lease->id);
      CountRequest("closed");
      return std::unexpected(Sentinel(kErrChanClosed));
    case ResponseQueue::Outcome::kTimedOut:
      break;
  }
  log::plain::Warnf("get Msg :{} {} response failed", lease->id, MaskSecrets(body));
  CountRequest("timeout");
  return std::unexpected(Sentinel(kErrTimeout));
}

std::size_t Manager::QueueLength() const { return st_->queue.Size(); }
std::size_t Manager::FreeSequenceIDs() const { return st_->pool.FreeCount(); }
bool Manager::IsConnected(std::string_view id) const {
  auto c = st_->Find(id);
  return c && c->state == kStateUp;
}
// The client marks itself subscribed before it asks the broker; only every
// filter granted means a message published now reaches it.
bool Manager::IsSubscribed(std::string_view id) const {
  auto c = st_->Find(id);
  // all_of holds for an empty list, so a client without filters, such as "rec_1", counts as
  // subscribed once it is up.
  return c && c->state == kStateUp && c->subscribe_state == kStateUp &&
         std::all_of(c->topics.begin(), c->topics.end(), [](const auto& t) { return t->state == kStateUp; });
}
std::int64_t Manager::ConnectAt(std::string_view id) const {
  auto c = st_->Find(id);
  // Zero stands for both an unknown id and a client that has not connected yet.
  return c ? c->connect_at.load() : 0;
}

namespace {
// Not owned: whoever installs a manager here must keep it alive until it is swapped out.
std::atomic<Manager*> override_manager{nullptr};
}  // namespace

void SetBrokerSettings(framework::config::Live<std::string> password, framework::config::Live<std::string> ca_file) {
  std::lock_guard lock(broker_settings_mu);
  // Reaches clients registered from now on; existing ones keep the values they were created with.
  broker_settings = {std::move(password), std::move(ca_file)};
}

Manager& Default() {
  if (Manager* o = override_manager.load()) return *o;
  static Manager* m = new Manager();  // lives as long as the process
  return *m;
}

// Returns the previous override so that the caller can put it back; null brings the built-in
// manager back into use.
Manager* SwapDefault(Manager* m) { return override_manager.exchange(m); }

RetCode RegisterSubscribeHandler(std::string_view name, int count, const MqMsgHandler& handler, Config config) {
  return Default().RegisterSubscribeHandler(name, count, handler, std::move(config));
}
RetCode PublishMessage(Message m) { return Default().PublishMessage(std::move(m)); }
Result<ResMsg> SendSyncRequestMessage(topic::Value* value, const std::string& body) {
  return Default().SendSyncRequestMessage(value, body);
}

}  // namespace messaging::mqtt
