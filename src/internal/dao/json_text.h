#pragma once
// A record as the JSON text the data-access object stores in Redis or
// carries as a task payload.
#include <exception>
#include <string>

#include "framework/utils/errors/errors.h"
#include "framework/utils/json/json.h"

namespace internal::dao {

template <typename T>
framework::errors::Result<std::string> EncodeJson(const T& v) {
  try {
    framework::json::Json j = v;
    return framework::json::Dump(j);
  } catch (const std::exception& e) {
    return framework::errors::Fail(e.what());
  }
}

}  // namespace internal::dao
