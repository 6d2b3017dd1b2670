/*
 * Builds sessions from the default login, a five-second client and the caller's options, and
 * checks whether a session's device answers. The default user name and password are the same
 * digest, both derived from the shared login_setting.
 */
#include "tools/recorddevice/session.h"

#include <chrono>

#include "framework/tools/md5.h"

namespace tools::recorddevice {

namespace {
constexpr auto kSessionTimeout = std::chrono::seconds(5);

framework::config::HandedLive<std::string> login_setting;

// Hashed at each call instead of cached, so a session made after the login text changes gets the
// new digest.
std::string DefaultLoginDigest() { return framework::tools::Md5(login_setting()); }
}  // namespace

void SetDefaultLogin(framework::config::Live<std::string> login) { login_setting.Set(std::move(login)); }

std::string GetDefaultUsername() { return DefaultLoginDigest(); }
std::string GetDefaultPassword() { return DefaultLoginDigest(); }

SessionOption WithUsername(std::string username) {
  return [username = std::move(username)](SessionSettings& s) {
    if (!username.empty()) s.username = username;
  };
}

SessionOption WithPassword(std::string password) {
  return [password = std::move(password)](SessionSettings& s) {
    if (!password.empty()) s.password = password;
  };
}

SessionOption WithHttpClient(request::Client client) {
  return [client = std::move(client)](SessionSettings& s) { s.client = client; };
}

std::shared_ptr<RecordDevice> NewRecordDevice(const std::string& address, const std::vector<SessionOption>& options) {
  SessionSettings s{GetDefaultUsername(), GetDefaultPassword(),
                    request::NewClient(request::WithTimeout(kSessionTimeout))};
  for (const auto& apply : options) {
    // Later options override earlier ones; an empty function is skipped because calling it would
    // throw.
    if (apply) apply(s);
  }
  return std::make_shared<RecordDevice>(address, std::move(s.username), std::move(s.password), std::move(s.client));
}

bool IsOnline(RecordDevice& device, const Context& ctx) {
  // Once a login has stored a token, later calls take this branch instead of logging in again.
  if (!device.Token().empty()) return device.GetSystemInfo(ctx).has_value();
  return device.Login(ctx).has_value();
}

}  // namespace tools::recorddevice
