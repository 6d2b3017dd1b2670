// Connection over Eclipse Paho C++ (MQTT 3.1.1).
#include <MQTTAsync.h>
#include <mqtt/async_client.h>

#include <mutex>

#include "framework/broker/connection.h"
#include "framework/utils/log/log.h"

namespace framework::broker {

namespace {

namespace log = framework::log;
using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Status;

// The client library's own warnings and errors go to the process log; its
// chatter is discarded.
void PahoTrace(MQTTASYNC_TRACE_LEVELS level, char* message) {
  if (message == nullptr) return;
  if (level == MQTTASYNC_TRACE_ERROR) {
    log::plain::Warnf("{}", message);
  } else if (level == MQTTASYNC_TRACE_SEVERE) {
    log::plain::Errorf("{}", message);
  }
}

Status FromException(const ::mqtt::exception& e) {
  if (e.get_return_code() == MQTTASYNC_DISCONNECTED) {
    return std::unexpected(Error(e.what(), kErrNotConnected));
  }
  if (e.get_return_code() == MQTTASYNC_MAX_BUFFERED_MESSAGES) {
    return std::unexpected(Error(e.what(), kErrBusy));
  }
  return Fail(e.what());
}

// Publishes the client library takes before its sender thread has caught
// up; beyond it a publish is refused for the moment (kErrBusy).
constexpr int kSendBuffer = 1024;

// Without offline buffering: a publish while the link is down is refused
// (kErrNotConnected) instead of being kept inside the library, so the
// caller's queue decides what goes out after a reconnect and in which order,
// and a request whose caller gave up is never sent late.
::mqtt::create_options CreateOptions() {
  ::mqtt::create_options o(MQTTVERSION_3_1_1);
  o.set_send_while_disconnected(false);
  o.set_max_buffered_messages(kSendBuffer);
  return o;
}

class PahoConnection final : public Connection {
 public:
  PahoConnection(const ConnectOptions& o, const ConnectionCallbacks& cb)
      : id_(o.client_id),
        wait_(o.connect_timeout + std::chrono::seconds(5)),
        credentials_(o.credentials),
        cli_(o.server_uri, o.client_id, CreateOptions()) {
    auto b = ::mqtt::connect_options_builder()
                 .clean_session(true)
                 .mqtt_version(MQTTVERSION_3_1_1)
                 .keep_alive_interval(o.keep_alive)
                 .connect_timeout(o.connect_timeout)
                 .automatic_reconnect(o.min_retry, o.max_retry)
                 .user_name(o.user_name)
                 .password(o.password);
    if (o.will) {
      b.will(::mqtt::message(o.will->Topic, o.will->Body, 1, o.will->Retained));
    }
    if (o.server_uri.starts_with("ssl://") && !o.ca_file.empty()) {
      b.ssl(::mqtt::ssl_options_builder().trust_store(o.ca_file).enable_server_cert_auth(true).finalize());
    }
    opts_ = b.finalize();
    cli_.set_connected_handler([cb](const std::string&) {
      if (cb.on_connected) cb.on_connected();
    });
    cli_.set_connection_lost_handler([cb](const std::string& cause) {
      if (cb.on_connection_lost) cb.on_connection_lost(cause);
    });
    cli_.set_message_callback([cb](const ::mqtt::const_message_ptr& m) {
      if (cb.on_message && m) cb.on_message(m->get_topic(), m->to_string(), m->get_qos(), m->is_retained());
    });
    if (credentials_) {
      // The library's automatic reconnects ask here before each attempt.
      cli_.set_update_connection_handler([creds = credentials_](::mqtt::connect_data& d) {
        const Credentials c = creds();
        d.set_user_name(c.user_name);
        d.set_password(c.password);
        return true;
      });
    }
  }

  ~PahoConnection() override {
    // The callbacks may hold the last references to the manager's records;
    // stop them before the client goes.
    try {
      cli_.set_connected_handler(nullptr);
      cli_.set_connection_lost_handler(nullptr);
      cli_.set_message_callback(nullptr);
    } catch (...) {
    }
  }

  const std::string& ClientId() const override { return id_; }

  Status Connect() override {
    try {
      if (credentials_) {
        const Credentials c = credentials_();
        opts_.set_user_name(c.user_name);
        opts_.set_password(c.password);
      }
      auto tok = cli_.connect(opts_);
      if (!tok->wait_for(wait_)) return Fail("connect timed out");
      return {};
    } catch (const ::mqtt::exception& e) {
      return FromException(e);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }

  Status Subscribe(const std::string& filter, int qos) override {
    try {
      auto tok = cli_.subscribe(filter, qos);
      if (!tok->wait_for(wait_)) return Fail("subscribe timed out");
      // A broker that refuses the filter answers 0x80 in the grant.
      if (tok->get_return_code() >= 0x80) return Fail("subscription refused by the broker");
      return {};
    } catch (const ::mqtt::exception& e) {
      return FromException(e);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }

  Status PublishAndWait(const Message& m, int qos) override {
    try {
      auto tok = cli_.publish(m.Topic, m.Body.data(), m.Body.size(), qos, m.Retained);
      if (!tok->wait_for(wait_)) return Fail("publish timed out");
      return {};
    } catch (const ::mqtt::exception& e) {
      return FromException(e);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }

  Status Publish(const Message& m, int qos) override {
    try {
      cli_.publish(m.Topic, m.Body.data(), m.Body.size(), qos, m.Retained);
      return {};
    } catch (const ::mqtt::exception& e) {
      return FromException(e);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }

  bool IsConnected() const override { return cli_.is_connected(); }

  void Close() override {
    try {
      if (cli_.is_connected()) cli_.disconnect()->wait_for(std::chrono::seconds(2));
    } catch (...) {
    }
  }

 private:
  std::string id_;
  std::chrono::seconds wait_;
  std::function<Credentials()> credentials_;
  ::mqtt::async_client cli_;
  ::mqtt::connect_options opts_;
};

}  // namespace

ConnectionFactory PahoFactory() {
  static std::once_flag once;
  std::call_once(once, [] {
    MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_ERROR);
    MQTTAsync_setTraceCallback(&PahoTrace);
  });
  return [](const ConnectOptions& o, const ConnectionCallbacks& cb) -> std::unique_ptr<Connection> {
    return std::make_unique<PahoConnection>(o, cb);
  };
}

}  // namespace framework::broker
