#pragma once
// The token that signs recorder control: MD5 of salt + Unix seconds + topic.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/tools/clock.h"
#include "framework/utils/errors/errors.h"

namespace messaging::protocol::sign {

struct Signature {
  std::int64_t SignTime = 0;  // Unix seconds
  std::string Token;          // 32 lower-case hexadecimal digits
};

// Signs the topic at the current second with the salt that SetSalt gave
// (the setting shared with the devices of the platform's own line); fails
// when there is none or it is empty.
framework::errors::Result<Signature> GetString(std::string_view topic);
// The pure form: MD5 of salt, decimal seconds and topic, nothing between.
std::string Token(std::string_view salt, std::int64_t unix_seconds, std::string_view topic);

// The clock (null: the default) and the salt, read at each signing (the
// entry hands the setting, followed live; empty function: no salt).
void SetClock(std::shared_ptr<framework::tools::Clock> clock);
void SetSalt(std::function<std::string()> salt);

}  // namespace messaging::protocol::sign
