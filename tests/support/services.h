#pragma once
// Addresses and credentials of the local test services started by
// scripts/services.sh. The environment (scripts/services.sh env) wins; the
// defaults are the script's own values, so a plain `ctest` works too.
#include <cstdlib>
#include <string>

namespace testsupport {

inline std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

struct SqlServer {
  std::string host, user, password;
  int port;
};

inline SqlServer MySql() {
  return {Env("STELVO_MYSQL_HOST", "127.0.0.1"), Env("STELVO_MYSQL_USER", "stelvo"),
          Env("STELVO_MYSQL_PASSWORD", "stelvo-test-pw"), std::stoi(Env("STELVO_MYSQL_PORT", "3306"))};
}
inline std::string MySqlSocket() { return Env("STELVO_MYSQL_SOCKET", "/var/run/mysqld/mysqld.sock"); }
inline SqlServer Postgres() {
  return {Env("STELVO_PG_HOST", "127.0.0.1"), Env("STELVO_PG_USER", "stelvo"),
          Env("STELVO_PG_PASSWORD", "stelvo-test-pw"), std::stoi(Env("STELVO_PG_PORT", "5432"))};
}

struct RedisServer {
  std::string host, password;
  int port;
};
inline RedisServer Redis() {
  return {Env("STELVO_REDIS_HOST", "127.0.0.1"), Env("STELVO_REDIS_PASSWORD", "stelvo-redis-pw"),
          std::stoi(Env("STELVO_REDIS_PORT", "6379"))};
}

struct MqttBroker {
  std::string host;
  int port;
  std::string user, password;          // the server's account ("web")
  std::string sso_user, sso_password;  // the single-sign-on peer's account
  std::string device_user, device_password;
};
inline MqttBroker Mqtt() {
  return {Env("STELVO_MQTT_HOST", "127.0.0.1"),
          std::stoi(Env("STELVO_MQTT_PORT", "8883")),
          Env("STELVO_MQTT_USER", "web"),
          Env("STELVO_MQTT_PASSWORD", "stelvo-mqtt-pw"),
          Env("STELVO_SSO_USER", "sso"),
          Env("STELVO_SSO_PASSWORD", "stelvo-sso-pw"),
          Env("STELVO_DEVICE_MQTT_USER", "device"),
          Env("STELVO_DEVICE_MQTT_PASSWORD", "stelvo-device-pw")};
}

// Source and build directories (set by CTest for every test).
inline std::string SourceDir() { return Env("STELVO_SOURCE_DIR", "."); }
inline std::string BinaryDir() { return Env("STELVO_BINARY_DIR", "."); }

}  // namespace testsupport
