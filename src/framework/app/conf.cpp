/*
 * Fills the configuration object the application reads at Init. The login choice is only kept here
 * until Init acts on it, while verify-code settings start their service at once.
 */
#include "framework/app/conf.h"

#include <algorithm>

namespace framework::app {

std::shared_ptr<Conf> Conf::New(std::string name, std::string title, std::string pid_file, std::string conf_file,
                                std::uint16_t api_port, std::uint16_t debug_port) {
  auto c = std::make_shared<Conf>();
  c->name_ = std::move(name);
  // Line breaks are dropped, not replaced by a space: "A\r\nB" becomes "AB".
  std::erase_if(title, [](char ch) { return ch == '\n' || ch == '\r'; });
  c->banner_ = std::move(title);
  c->pid_file_ = std::move(pid_file);
  c->conf_file_ = std::move(conf_file);
  c->api_port_ = api_port;
  c->debug_port_ = debug_port;
  return c;
}

void Conf::UseAuth(unsigned token_len) {
  use_auth_ = true;
  use_auth_token_len_ = token_len;
}

void Conf::UseVerifyCode(const middleware::verify_code::Conf& settings) {
  use_verify_code_ = settings;
  middleware::verify_code::Init(settings);
}

}  // namespace framework::app
