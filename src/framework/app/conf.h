#pragma once
// The framework configuration the entry fills before the application starts.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/middleware/verify_code/verify_code.h"

namespace framework::middleware::db {
struct Conf;  // the framework MySQL layer's settings
}
namespace framework::middleware::mqtt {
struct Conf;  // the framework MQTT client registry's settings
}
namespace framework::middleware::cache {
struct Conf;  // the framework cache's settings (not used)
}

namespace framework::app {

class Server;

// A named configuration item; nothing in this program adds one.
struct ConfItem {
  std::string value;
};

class Conf {
 public:
  // The product title is kept with its line breaks removed.
  static std::shared_ptr<Conf> New(std::string name, std::string title, std::string pid_file, std::string conf_file,
                                   std::uint16_t api_port, std::uint16_t debug_port);

  // Switches the framework login table on.
  void UseAuth(unsigned token_len = 0);
  // Keeps the verify-code settings and starts the verify-code service.
  void UseVerifyCode(const middleware::verify_code::Conf& settings);
  // Asks the application to open the framework MySQL layer at Init.
  void UseDB(std::shared_ptr<const middleware::db::Conf> settings) { use_db_ = std::move(settings); }
  // Asks the application to create the framework MQTT client "default" at Init.
  void UseMQTT(std::shared_ptr<const middleware::mqtt::Conf> settings) { use_mqtt_ = std::move(settings); }

  const std::string& GetName() const { return name_; }
  const std::string& GetBanner() const { return banner_; }
  const std::string& GetPidFile() const { return pid_file_; }
  std::uint16_t GetPort() const { return api_port_; }
  std::uint16_t GetDebugPort() const { return debug_port_; }
  // The profiling listener's address (default loopback): another one lets a
  // monitoring host read health and metrics.
  void SetDebugHost(std::string host) { debug_host_ = std::move(host); }
  const std::string& GetDebugHost() const { return debug_host_; }
  bool GetAuth() const { return use_auth_; }
  unsigned GetAuthTokenLen() const { return use_auth_token_len_; }
  std::shared_ptr<const middleware::db::Conf> GetDB() const { return use_db_; }
  std::shared_ptr<const middleware::mqtt::Conf> GetMQTT() const { return use_mqtt_; }
  const std::optional<middleware::verify_code::Conf>& GetVerifyCode() const { return use_verify_code_; }
  const std::vector<std::shared_ptr<Server>>& GetServers() const { return servers_; }

 private:
  std::string name_;
  std::string banner_;
  std::string conf_file_;
  std::string pid_file_;
  std::uint16_t api_port_ = 0;
  std::uint16_t debug_port_ = 0;
  std::string debug_host_ = "127.0.0.1";
  std::map<std::string, ConfItem> items_;
  std::mutex mutex_;
  std::shared_ptr<const middleware::db::Conf> use_db_;
  std::shared_ptr<const middleware::mqtt::Conf> use_mqtt_;
  bool use_auth_ = false;
  unsigned use_auth_token_len_ = 0;
  std::optional<middleware::verify_code::Conf> use_verify_code_;
  std::shared_ptr<const middleware::cache::Conf> use_cache_;
  std::vector<std::shared_ptr<Server>> servers_;
};

}  // namespace framework::app
