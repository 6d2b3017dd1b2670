#pragma once
// The web API's error codes, their texts and HTTP statuses, and the Error
// that handlers and middlewares answer.
#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace tools::api {

// At least 32 bits: some routes answer codes such as 20502.
using ErrorCode = std::uint32_t;

inline constexpr ErrorCode kInternalError = 1;
inline constexpr ErrorCode kParamsError = 2;
inline constexpr ErrorCode kParamsMissing = 3;
inline constexpr ErrorCode kParamsInvalid = 4;
inline constexpr ErrorCode kTokenNotFound = 5;
inline constexpr ErrorCode kUnauthorized = 6;
inline constexpr ErrorCode kForbidden = 7;
inline constexpr ErrorCode kNotFound = 8;

// The code's text ("" for codes outside the table).
std::string_view CodeText(ErrorCode code);
// The code's HTTP status (500 for codes outside the table).
int CodeStatus(ErrorCode code);

class Error {
 public:
  // Code 0 becomes 1 (kInternalError): a failure never reads as "status": 0.
  explicit Error(ErrorCode code, std::optional<framework::errors::Error> cause = std::nullopt)
      : code_(code == 0 ? kInternalError : code), cause_(std::move(cause)) {}

  ErrorCode Code() const { return code_; }
  const std::optional<framework::errors::Error>& Cause() const { return cause_; }
  // The cause's text when there is a cause, else the code's text.
  std::string Text() const;
  int StatusCode() const { return CodeStatus(code_); }

 private:
  ErrorCode code_;
  std::optional<framework::errors::Error> cause_;
};

// Code 0 becomes 1: a failure never reads as "status": 0.
Error NewError(ErrorCode code, std::optional<framework::errors::Error> cause = std::nullopt);
Error WithInternalError(framework::errors::Error cause);
Error WithUnauthorizedError(std::optional<framework::errors::Error> cause = std::nullopt);
// Code 6, like WithUnauthorizedError: a missing token is a refused login.
Error WithTokenNotFountError(std::optional<framework::errors::Error> cause = std::nullopt);
Error WithForbiddenError(std::optional<framework::errors::Error> cause = std::nullopt);

// Code 4. Without texts the cause itself; with texts a new error
// "error: <cause>, [<text> <text>...]".
Error WithParamsInvalidError(framework::errors::Error cause, const std::vector<std::string>& texts);
template <typename... Texts>
Error WithParamsInvalidError(framework::errors::Error cause, const Texts&... texts) {
  return WithParamsInvalidError(std::move(cause), std::vector<std::string>{fmt::format("{}", texts)...});
}

}  // namespace tools::api

template <>
struct fmt::formatter<tools::api::Error> : fmt::formatter<std::string_view> {
  auto format(const tools::api::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
