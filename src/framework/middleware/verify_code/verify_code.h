#pragma once
// Image verify codes: four digits drawn into a PNG handed out as a data URL
// under a random key; each key can be answered once.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "framework/utils/errors/errors.h"

namespace framework::middleware::verify_code {

struct Conf {
  std::chrono::seconds ExpireTime{0};  // how long an issued code can be answered
};

Conf NewConf(std::chrono::seconds expire);

// Makes the process-wide service on the first call; later calls do nothing.
void Init(const Conf& conf);

struct Code {
  std::string key;    // 20 letters and digits
  std::string image;  // "data:image/png;base64,..."
};

// A new code; an error when it cannot be drawn or stored.
errors::Result<Code> GenerateCode();

// True when the answer is right and the code still valid; once per key.
bool VerifyCode(std::string_view key, std::string_view answer);

}  // namespace framework::middleware::verify_code
