#pragma once
// The framework's result codes and shared error texts.
#include <cstdint>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace framework::app {

enum class ApiCode : std::int32_t {
  Success = 0,
  Fail = -1,
  NotLogin = -2,
  Unknown = -3,
  ParamError = -4,
  Forbidden = -5,
  Retry = -6,
  FailOrEmpty = -7,
  SignError = -8,
  PermissionDenied = -9,
  Unauthorized = 401,
  NotFound = 404,
  Timeout = 408,
  Closed = 501,
  Busy = 503,
};

// The Chinese description of a code ("" for an unknown code).
std::string_view ZhDesc(ApiCode code);
// The English description (no code has one yet).
std::string_view EnDesc(ApiCode code);

inline constexpr std::string_view kErrClientConnNil = "client conn is nil";
// The error for a client whose connection was never made.
inline errors::Error ErrClientConnNil() {
  return errors::Error(std::string(kErrClientConnNil), std::string(kErrClientConnNil));
}

}  // namespace framework::app
