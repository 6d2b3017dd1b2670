#pragma once
// One outbound HTTP exchange, built step by step and executed once.
//
// Build steps never fail on the spot: the error of a failing step is kept
// and reported by the execution, so a chain of steps needs no checks. The
// last body step wins. A request belongs to the thread that builds it.
//
// This header pulls in the JSON conventions; include it in .cpp files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "framework/utils/json/json.h"
#include "framework/utils/log/log.h"
#include "tools/request/client.h"
#include "tools/request/context.h"
#include "tools/request/multipart.h"
#include "tools/request/reader.h"
#include "tools/request/redact.h"
#include "tools/request/values.h"

namespace tools::request {

// The status and headers of the last reply received.
struct HttpResponse {
  int status_code = 0;
  std::string status;  // the status line's text after the code, as sent
  Header header;
};

class Request {
 public:
  Request(Client cli, std::string method, std::string uri);

  // Sets the header (name in canonical form) to the one value.
  Request& SetHeader(std::string_view name, std::string_view value);
  Request& WithContext(Context ctx);
  // Any status code counts as success.
  Request& WithResponseWhenFail();
  Request& SetBasicAuth(std::string_view username, std::string_view password);
  // Appended to the address at execution; replaces earlier values.
  Request& Query(Values values);
  Request& Form(const Values& values);
  // A null value leaves the body empty (the content type is set anyway).
  Request& JSON(const framework::json::Json& value);
  Request& Body(Reader reader);
  Request& File(std::string_view field, std::string_view filename, const Reader& reader);
  Request& FileWithBytes(std::string_view field, std::string_view filename, std::string_view bytes);
  Request& FileWithFields(std::string_view field, std::string_view filename, const Reader& reader,
                          const Values& fields);
  // As FileWithFields, but the file part is read from the reader while it is
  // sent (exactly file_size bytes), so a large file is never held in memory.
  // A reader that fails or ends early ends the exchange with "copy file".
  Request& StreamFileWithFields(std::string_view field, std::string_view filename, Reader reader,
                                std::uint64_t file_size, const Values& fields);

  // Executes and decodes the reply body into *out (members matched without
  // regard to case, missing ones leave the fields as they were).
  template <typename T>
  framework::errors::Status ToJSON(T* out);
  framework::errors::Result<std::string> ToString();
  framework::errors::Result<std::vector<std::uint8_t>> ToBytes();
  // The last reply received; nullptr before an exchange.
  const HttpResponse* Response() const { return response_ ? &*response_ : nullptr; }

  const std::string& Method() const { return method_; }
  const std::string& Uri() const { return uri_; }
  const Header& GetHeader() const { return header_; }
  // The error a build step kept, if any.
  const std::optional<framework::errors::Error>& BuildError() const { return err_; }

 private:
  framework::errors::Status Execute();
  void SetMultipart(std::string_view field, std::string_view filename, const Reader* reader, std::string_view bytes,
                    const Values* fields);

  Client cli_;
  std::string method_;
  std::string uri_;
  Header header_;
  Context ctx_;
  std::optional<Values> query_;
  std::variant<std::monostate, std::string, Reader, MultipartStream> body_;
  std::string resp_body_;
  std::optional<framework::errors::Error> err_;
  bool with_response_when_fail_ = false;
  std::optional<HttpResponse> response_;
};

template <typename T>
framework::errors::Status Request::ToJSON(T* out) {
  static_assert(!std::is_pointer_v<T>, "a pointer to a pointer is not allowed");
  if (out == nullptr) return framework::errors::Fail("needs a pointer to a value");
  if (auto st = Execute(); !st) return st;
  framework::errors::Status decoded;
  if (auto parsed = framework::json::Parse(resp_body_); !parsed) {
    decoded = std::unexpected(parsed.error());
  } else {
    decoded = framework::json::DecodeInto(*parsed, *out);
  }
  if (!decoded) {
    framework::log::Debugf("response: {}", ShownBody(resp_body_));
    return std::unexpected(framework::errors::Error::WithPrefix("unmarshal response: ", decoded.error()));
  }
  return {};
}

}  // namespace tools::request
