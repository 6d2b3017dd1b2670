#pragma once
// Making sessions with the devices' default login, and the small questions
// asked of a session (is it online, which address does it talk to).
#include <functional>
#include <memory>
#include <string>

#include "framework/config/live.h"
#include "tools/recorddevice/record_device.h"

namespace tools::recorddevice {

// The devices' default login text, one text used for both the user name and
// the password; followed live. Set by the entry; empty until then.
void SetDefaultLogin(framework::config::Live<std::string> login);

// MD5 (lower-case hex) of the default login text.
std::string GetDefaultUsername();
std::string GetDefaultPassword();

struct SessionSettings {
  std::string username;
  std::string password;
  request::Client client;
};

// Applied in order after the defaults are set.
using SessionOption = std::function<void(SessionSettings&)>;

// An empty name keeps the default; the name is sent as given (an MD5 text).
SessionOption WithUsername(std::string username);
SessionOption WithPassword(std::string password);
SessionOption WithHttpClient(request::Client client);

// A new session, not logged in: default login, its own 5-second client.
std::shared_ptr<RecordDevice> NewRecordDevice(const std::string& address,
                                              const std::vector<SessionOption>& options = {});

// True when the device answers: with a token, the version query succeeds;
// without one, a login succeeds (and stores the token).
bool IsOnline(RecordDevice& device, const Context& ctx);

// The address the session talks to.
inline std::string IP(const RecordDevice& device) { return device.Url(); }

}  // namespace tools::recorddevice
