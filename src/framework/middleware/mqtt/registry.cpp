/*
 * Creates MQTT clients, connects each on a thread of its own, and turns the library's connect,
 * loss and message events into subscriptions, state changes and handler calls. newClient fills a
 * slot and starts connect, whose event callbacks carry only the client id and look the client up
 * again through find. Each successful connection starts a thread that subscribes and then
 * publishes the hello message; one shared retry loop picks up connected clients whose subscription
 * failed. The registry lock mu guards the slots, each client's mu_ its state, and where both are
 * held mu is taken first.
 */
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/broker/mask.h"
#include "framework/middleware/background.h"
#include "framework/middleware/mqtt/mqtt.h"
#include "framework/middleware/mqtt/registry_state.h"
#include "framework/tools/random.h"
#include "framework/utils/log/log.h"

namespace framework::middleware::mqtt {

using errors::Fail;
using errors::Result;

namespace {

std::string UnknownClient(const std::string& id) { return fmt::format("unknown client id {}", id); }

std::string Masked(const std::string& body) { return framework::broker::MaskSecrets(body); }

}  // namespace

bool RegistryState::spawn(const char* what, std::function<void()> fn) {
  auto started = deps.spawn ? deps.spawn(std::move(fn)) : framework::middleware::StartDetached(std::move(fn));
  if (!started) log::Errorf("{} {} thread start failed, {}", kTag, what, started.error());
  return started.has_value();
}

namespace {
std::mutex default_login_mu;
std::function<void(Options&)> default_login_setting;
}  // namespace

void SetDefaultLogin(std::function<void(Options&)> login) {
  std::lock_guard lock(default_login_mu);
  default_login_setting = std::move(login);
}

Options DefaultOptions() {
  Options o;
  o.Username = "web";
  std::function<void(Options&)> login;
  {
    // Copied out so that login runs without the lock: it may be slow, or call SetDefaultLogin
    // itself, which would block on the held mutex.
    std::lock_guard lock(default_login_mu);
    login = default_login_setting;
  }
  if (login) login(o);
  return o;
}

// mu is held from the name check to the stored slot, so two calls cannot pick the same slot or id.
// deps.defaults and setOpts also run under it and must not call back into NewClient or Find, which
// would wait on the same mutex.
Result<std::shared_ptr<Client>> RegistryState::newClient(const std::string& name, MsgHandler handler,
                                                         const OptsSetHandler& setOpts, std::optional<Message> will,
                                                         std::optional<Message> hello, const std::vector<Topic>& subs) {
  std::lock_guard lock(mu);
  if (name.empty()) return Fail("client name is empty");
  const int n = count.load();
  if (n >= kMaxClients) return Fail(fmt::format("he client has reached the max {}", kMaxClients));

  std::string id;
  for (;;) {
    // A name of gate gives an id such as gate_7KQ2M9XA; the suffix lets several clients share a
    // name, and a clash with a stored id draws again.
    id = name + "_" + tools::RandomString(8, kIdAlphabet);
    bool taken = false;
    for (int i = 0; i < n; ++i) taken = taken || ids[i] == id;
    if (!taken) break;
  }
  if (!handler) log::Warnf("{} client {} message process handler is empty", kTag, name);
  if (!will) log::Warnf("{} client {} will message is empty", kTag, name);
  if (!hello) log::Warnf("{} client {} hello message is empty", kTag, name);

  std::shared_ptr<Client> c(new Client());
  c->service_ = weak_from_this();
  c->id_ = id;
  c->name_ = name;
  c->msgHandler_ = std::move(handler);
  c->opts_ = deps.defaults ? deps.defaults() : DefaultOptions();
  // Set before setOpts runs, so the handler sees it; connect sends id_, so a changed ClientID does
  // not rename the client at the broker.
  c->opts_.ClientID = id;
  c->will_ = std::move(will);
  c->hello_ = std::move(hello);
  // Only the filter is copied: the state starts at 0 whatever the caller passed, since no broker
  // has granted it yet.
  for (auto& t : subs) c->topics_.push_back(Topic{t.Topic, 0});
  if (c->topics_.empty()) log::Warnf("{} client {} subscribe topic is empty", kTag, name);
  c->SetOpts(setOpts);

  // The thread starts first: a client it cannot serve is never stored, so
  // the count, which the retry loop reads without the lock, only grows. The
  // connection thread finds the client by id only once the lock is released.
  auto self = shared_from_this();
  if (!spawn("connect", [self, c] { self->connect(c); })) return Fail("cannot start the connection thread");
  clients[n] = c;
  ids[n] = id;
  count.store(n + 1);  // the slot is filled before the count covers it
  return c;
}

std::shared_ptr<Client> RegistryState::find(const std::string& id) const {
  std::lock_guard lock(mu);
  const int n = count.load();
  for (int i = 0; i < n; ++i) {
    if (ids[i] == id) return clients[i];
  }
  return nullptr;
}

void RegistryState::stop() {
  {
    std::lock_guard lock(stop_mu);
    // Set under stop_mu, so a thread between testing the flag and going to sleep cannot miss the
    // notification.
    stopped = true;
  }
  stop_cv.notify_all();
  std::vector<std::shared_ptr<framework::broker::Connection>> conns;
  {
    std::lock_guard lock(mu);
    for (int i = 0; i < count.load(); ++i) {
      std::lock_guard cl(clients[i]->mu_);
      if (clients[i]->conn_) conns.push_back(clients[i]->conn_);
    }
  }
  // Closed after the locks are released: an event callback the library runs meanwhile takes mu in
  // find and would otherwise have to wait for this thread.
  for (auto& conn : conns) conn->Close();
}

// A period of 0 only tests the flag. The predicate absorbs spurious wake-ups and sees a stop that
// came before the wait began.
bool RegistryState::waitStop(std::chrono::milliseconds period) {
  std::unique_lock lock(stop_mu);
  return stop_cv.wait_for(lock, period, [&] { return stopped; });
}

// Works from one snapshot of the options, so a later SetOpts changes the credentials but not the
// broker, timeouts or retry settings. Only the first address in Brokers is used. The loop lasts
// until the first successful Connect; after that, reconnecting is the library's task.
void RegistryState::connect(const std::shared_ptr<Client>& c) {
  log::Infof("{} client {} connect broker now", kTag, c->Name());
  const Options o = c->Opts();
  framework::broker::ConnectOptions co;
  co.server_uri = o.Brokers.empty() ? std::string(kDefaultBroker) : o.Brokers.front();
  co.client_id = c->id_;
  co.user_name = o.Username;
  co.password = o.Password;
  co.keep_alive = o.KeepAlive;
  co.connect_timeout = o.ConnectTimeout;
  co.max_retry = o.MaxReconnectInterval;
  co.ca_file = o.CaFile;
  // Asked again before every attempt, so a later SetOpts reaches the
  // library's own reconnects.
  std::weak_ptr<Client> weak_client = c;
  // Holds the client weakly, because the client owns the connection these options go to, and a
  // strong pointer could keep both alive in a cycle.
  co.credentials = [weak_client, fallback = framework::broker::Credentials{o.Username, o.Password}] {
    auto client = weak_client.lock();
    if (!client) return fallback;
    const Options now = client->Opts();
    return framework::broker::Credentials{now.Username, now.Password};
  };
  if (c->will_) co.will = framework::broker::Message{c->will_->Topic, c->will_->Body, c->will_->Retained};

  std::weak_ptr<RegistryState> weak = weak_from_this();
  const std::string id = c->id_;
  framework::broker::ConnectionCallbacks cb;
  cb.on_connected = [weak, id] {
    if (auto s = weak.lock()) s->onConnected(id);
  };
  cb.on_connection_lost = [weak, id](const std::string& cause) {
    if (auto s = weak.lock()) s->onLost(id, cause);
  };
  cb.on_message = [weak, id](const std::string& topic, const std::string& payload, int qos, bool retained) {
    if (auto s = weak.lock()) s->onMessage(id, topic, payload, qos, retained);
  };
  auto factory = deps.factory ? deps.factory : framework::broker::PahoFactory();
  std::shared_ptr<framework::broker::Connection> conn = factory(co, std::move(cb));
  {
    std::lock_guard lock(c->mu_);
    // Stored before Connect is called, because the subscribe thread started by onConnected reads
    // conn_ and would find it null.
    c->conn_ = conn;
  }

  bool first = true;
  while (!waitStop(std::chrono::milliseconds(0))) {
    log::Infof("{} broker {} will be connection attempt", kTag, co.server_uri);
    auto st = conn->Connect();
    if (st) return;
    // The first failure is an error, the repeats debug lines, so a broker that stays down does not
    // fill the log at every interval.
    if (first) {
      log::Errorf("{} client {} connect broker {} failed, {}", kTag, c->Name(), c->Broker(), st.error().Text());
    } else {
      log::Debugf("{} client {} connect broker {} failed, {}", kTag, c->Name(), c->Broker(), st.error().Text());
    }
    first = false;
    if (!o.ConnectRetry || waitStop(o.ConnectRetryInterval)) return;
  }
}

// Asks for the remaining filters even after one is refused. With three filters and the second
// refused, the first and third are marked granted, subscribeState_ ends at 0, and the retry loop
// asks for all three again.
void RegistryState::subscribe(const std::shared_ptr<Client>& c) {
  std::shared_ptr<framework::broker::Connection> conn;
  std::vector<std::string> filters;
  {
    std::lock_guard lock(c->mu_);
    c->subscribeState_ = 1;
    conn = c->conn_;
    for (const auto& t : c->topics_) filters.push_back(t.Topic);
  }
  // Asked outside our lock: the library takes its own lock here, and it
  // calls onConnected, which takes ours, while holding it.
  if (!conn || !conn->IsConnected()) return;
  for (const auto& f : filters) {
    auto st = conn->Subscribe(f, 1);
    std::unique_lock lock(c->mu_);
    for (auto& t : c->topics_) {
      if (t.Topic == f) t.state = st ? 1 : 0;
    }
    if (!st) {
      c->subscribeState_ = 0;
      lock.unlock();
      log::Warnf("{} client {} subscribe topic {} failed, {}", kTag, c->Name(), f, st.error().Text());
      startRetryLoop();
    }
  }
}

// call_once keeps this to one thread per registry however many clients fail; it also serves
// clients added later, since count is read anew each round.
void RegistryState::startRetryLoop() {
  std::call_once(retry_once, [this] {
    auto self = shared_from_this();
    spawn("subscribe retry", [self] {
      while (!self->waitStop(self->deps.subscribe_retry)) {
        const int n = self->count.load();
        for (int i = 0; i < n; ++i) {
          std::shared_ptr<Client> c;
          {
            // The slot lock is dropped before the client's is taken, and both are free when
            // subscribe runs, which calls into the library and locks mu_ itself.
            std::lock_guard lock(self->mu);
            c = self->clients[i];
          }
          if (!c) continue;
          bool again = false;
          {
            std::lock_guard lock(c->mu_);
            again = c->state_ == 1 && c->subscribeState_ != 1;
          }
          if (again) self->subscribe(c);
        }
      }
    });
  });
}

// Runs the application's handler on the calling thread with no registry or client lock held, so
// the handler may use the client's methods. msgHandler_ and opaque_ are read without mu_ because
// they do not change once the connection thread starts.
void RegistryState::handOver(const Client& c, const Message& m) {
  if (!c.msgHandler_) {
    log::Debugf("{} client {} message handler is nil", kTag, c.Name());
    return;
  }
  int rc = c.msgHandler_(m, c.opaque_);
  if (rc != 0) {
    log::Warnf("{} client {} process return code {}, topic:{}, body:{}", kTag, c.Name(), rc, m.Topic, Masked(m.Body));
  }
}

void RegistryState::onConnected(const std::string& id) {
  auto c = find(id);
  if (!c) {
    log::Errorf("{} handler broker onconnect, {}", kTag, UnknownClient(id));
    return;
  }
  log::Infof("{} client {} is connected", kTag, c->Name());
  {
    std::lock_guard lock(c->mu_);
    c->connectAt_ =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    c->state_ = 1;
  }
  // The library's callback thread must not wait for its own acknowledgements.
  auto self = shared_from_this();
  const bool started = spawn("subscribe", [self, c] {
    self->subscribe(c);
    // The hello goes out after the filters were asked for, so an answer to it can reach the
    // client, and it is sent even when a filter was refused.
    if (!c->hello_) return;
    std::shared_ptr<framework::broker::Connection> conn;
    {
      std::lock_guard lock(c->mu_);
      conn = c->conn_;
    }
    if (!conn) return;
    const Message& h = *c->hello_;
    auto st = conn->PublishAndWait(framework::broker::Message{h.Topic, h.Body, h.Retained}, 1);
    if (!st) {
      log::Warnf("{} client {} publish hello message(topic:{}) failed, {}", kTag, c->Name(), h.Topic,
                 st.error().Text());
    }
  });
  // Left unsubscribed: the retry loop takes the client over.
  if (!started) startRetryLoop();
}

// Clears the granted state of each filter so Subscribed turns false at once; after the reconnect,
// onConnected asks for all filters again.
void RegistryState::onLost(const std::string& id, const std::string& cause) {
  auto c = find(id);
  if (!c) {
    log::Errorf("{} handler broker lost, {}", kTag, UnknownClient(id));
    return;
  }
  if (!cause.empty()) log::Infof("{} handler broker lost have error: {}", kTag, cause);
  log::Infof("{} client {} is disconnect", kTag, c->Name());
  bool reconnect = false;
  {
    std::lock_guard lock(c->mu_);
    c->state_ = 0;
    c->subscribeState_ = 0;
    for (auto& t : c->topics_) t.state = 0;
    reconnect = c->opts_.AutoReconnect;
  }
  startRetryLoop();
  // The library starts reconnecting on its own right after a loss.
  if (reconnect) log::Infof("{} client {} is reconnecting", kTag, c->Name());
}

void RegistryState::onMessage(const std::string& id, const std::string& topic, const std::string& payload, int qos,
                              bool retained) {
  auto c = find(id);
  bool subscribed = false;
  if (c) {
    std::lock_guard lock(c->mu_);
    // Matches by filter, not by granted state, so a message that arrives before the grant is
    // recorded still counts. A filter dev/+/up accepts dev/7/up but not dev/7/8/up.
    for (const auto& t : c->topics_) subscribed = subscribed || framework::broker::TopicMatches(t.Topic, topic);
  }
  if (!subscribed) {
    if (!c) {
      log::Errorf("{} handler default, {}", kTag, UnknownClient(id));
      return;
    }
    log::Warnf("{} receive unknown message, topic:{}, message:{}, qos:{}", kTag, topic, Masked(payload), qos);
    return;
  }
  Message m{topic, payload, retained};
  // Masking parses the body: only for a line that is written.
  if (log::Enabled(log::Level::Debug)) {
    log::Debugf("{} client {} receive message, topic: {}, message:{}", kTag, c->Name(), topic, Masked(payload));
  }
  handOver(*c, m);
}

Registry::Registry(RegistryDeps deps) : st_(std::make_shared<RegistryState>()) {
  if (!deps.factory) RouteLibraryLog();
  st_->deps = std::move(deps);
}

// Does not join: running threads hold the state by shared pointer and leave their loops once
// waitStop reports the stop.
Registry::~Registry() { st_->stop(); }

std::shared_ptr<Client> Registry::NewClient(const std::string& name, MsgHandler handler, const OptsSetHandler& setOpts,
                                            std::optional<Message> will, std::optional<Message> hello,
                                            const std::vector<Topic>& subs) {
  auto c = st_->newClient(name, std::move(handler), setOpts, std::move(will), std::move(hello), subs);
  if (!c) {
    log::Errorf("{} create new client {} failed, {}", kTag, name, c.error().Text());
    return nullptr;
  }
  return *c;
}

int Registry::Count() const { return st_->count.load(); }

std::shared_ptr<Client> Registry::Find(const std::string& id) const { return st_->find(id); }

Registry& Default() {
  static Registry* r = new Registry();  // its threads live as long as the process
  return *r;
}

std::shared_ptr<Client> NewClient(const std::string& name, MsgHandler handler, const OptsSetHandler& setOpts,
                                  std::optional<Message> will, std::optional<Message> hello,
                                  const std::vector<Topic>& subs) {
  return Default().NewClient(name, std::move(handler), setOpts, std::move(will), std::move(hello), subs);
}

}  // namespace framework::middleware::mqtt
