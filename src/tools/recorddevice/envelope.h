#pragma once
// The result envelope of every device reply. Internal to the package.
#include <cstdint>
#include <string>

#include "framework/utils/errors/errors.h"
#include "framework/utils/json/json.h"

namespace tools::recorddevice {

// For operations without data, T is text: a "data" of another JSON type
// makes the decoding fail.
template <typename T>
struct Envelope {
  std::int64_t result = 0;
  std::string err_msg;
  T data{};

  framework::errors::Status Error() const {
    if (result > 0) return {};
    return framework::errors::Fail(fmt::format("result: {}, errMsg: {}", result, err_msg));
  }
};

// Written out: a template over the payload, which a key list cannot name.
template <typename T>
void from_json(const framework::json::Json& j, Envelope<T>& e) {
  framework::json::Get(j, "result", e.result);
  framework::json::Get(j, "errMsg", e.err_msg);
  framework::json::Get(j, "data", e.data);
}

}  // namespace tools::recorddevice
