/*
 * Turns error codes into texts and HTTP statuses through one table and builds the errors that
 * handlers and middlewares answer. The code is itself the table index, and both lookups check the
 * range first, so a code such as 20502 has an empty text and status 500. An error's cause, when it
 * has one, replaces the table's text but leaves the status alone.
 */
#include "tools/api/error.h"

#include <array>

namespace tools::api {

namespace {
struct CodeInfo {
  std::string_view text;
  int status;
};
// The rows must stay in the order of the ErrorCode constants: kForbidden is 7 and finds 403 at
// index 7. Row 0 keeps the others aligned; an Error never uses it, since its constructor turns 0
// into 1.
constexpr std::array<CodeInfo, 9> kCodes = {{
    {"", 500},
    {"服务器内部错误", 500},
    {"参数错误", 400},
    {"缺少必要参数", 400},
    {"参数无效", 400},
    {"访问令牌未找到", 500},
    {"未授权", 401},
    {"禁止访问", 403},
    {"未找到", 404},
}};
}  // namespace

std::string_view CodeText(ErrorCode code) { return code < kCodes.size() ? kCodes[code].text : std::string_view(); }

int CodeStatus(ErrorCode code) { return code < kCodes.size() ? kCodes[code].status : 500; }

std::string Error::Text() const { return cause_ ? cause_->Text() : std::string(CodeText(code_)); }

Error NewError(ErrorCode code, std::optional<framework::errors::Error> cause) { return Error(code, std::move(cause)); }

Error WithInternalError(framework::errors::Error cause) { return Error(kInternalError, std::move(cause)); }

Error WithUnauthorizedError(std::optional<framework::errors::Error> cause) {
  return Error(kUnauthorized, std::move(cause));
}

Error WithTokenNotFountError(std::optional<framework::errors::Error> cause) {
  return Error(kUnauthorized, std::move(cause));
}

Error WithForbiddenError(std::optional<framework::errors::Error> cause) { return Error(kForbidden, std::move(cause)); }

Error WithParamsInvalidError(framework::errors::Error cause, const std::vector<std::string>& texts) {
  if (texts.empty()) return Error(kParamsInvalid, std::move(cause));
  std::string list;
  for (const auto& t : texts) {
    if (!list.empty()) list += ' ';
    list += t;
  }
  // Reads the cause's text before the next line moves the cause away. Cause "bad id" with texts
  // "a" and "b" gives "error: bad id, [a b]".
  std::string text = "error: " + cause.Text() + ", [" + list + "]";
  return Error(kParamsInvalid, framework::errors::Error::Wrap(std::move(text), std::move(cause)));
}

}  // namespace tools::api
