#pragma once
// Handler shapes and the adapters that turn them into handlers of the
// server layer: JSONHandler writes the JSON envelope, FileHandler sends a
// download, CreateMiddleware hands on or refuses with a plain-text answer.
#include <concepts>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

#include "framework/server/kit/context.h"
#include "framework/utils/json/json.h"
#include "tools/api/context.h"
#include "tools/api/error.h"

namespace tools::api {

using framework::json::Json;

// What a JSON handler answers: a value for "data" (or none), or an Error.
class Reply {
 public:
  Reply() = default;  // success without a value: no "data" member
  Reply(Error e) : error_(std::move(e)) {}
  template <typename T>
    requires(!std::same_as<std::remove_cvref_t<T>, Error> && !std::same_as<std::remove_cvref_t<T>, Reply> &&
             std::is_constructible_v<Json, T>)
  // NOLINTNEXTLINE(bugprone-forwarding-reference-overload): the constraint above excludes Reply itself
  Reply(T&& value) : data_(Json(std::forward<T>(value))) {}

  // A failure answered with only an HTTP status and an empty body, for
  // routes whose failure is not the handler's own (the host cannot do it).
  static Reply HTTPStatus(int status) {
    Reply r;
    r.http_status_ = status;
    return r;
  }

  const std::optional<Json>& Data() const { return data_; }
  std::optional<Json> TakeData() { return std::move(data_); }
  const std::optional<Error>& Err() const { return error_; }
  const std::optional<int>& StatusOnly() const { return http_status_; }

 private:
  std::optional<Json> data_;
  std::optional<Error> error_;
  std::optional<int> http_status_;
};

// A download: the name the browser saves it under and the local file;
// with a root, the file as opened must lie below it (links followed),
// whatever the path looked like when it was checked.
struct Download {
  std::string name;
  std::filesystem::path path;
  std::filesystem::path root;
};

class FileReply {
 public:
  FileReply(Download d) : download_(std::move(d)) {}
  FileReply(Error e) : error_(std::move(e)) {}
  const std::optional<Download>& File() const { return download_; }
  const std::optional<Error>& Err() const { return error_; }

 private:
  std::optional<Download> download_;
  std::optional<Error> error_;
};

using Handler = std::function<Reply(Context)>;
using FileHandle = std::function<FileReply(Context)>;
// No Error hands the request on.
using MiddlewareHandler = std::function<std::optional<Error>(Context)>;

framework::server::kit::HandlerFunc JSONHandler(Handler handler);
framework::server::kit::HandlerFunc FileHandler(FileHandle handle);
framework::server::kit::HandlerFunc CreateMiddleware(MiddlewareHandler handler);
// Sets "Access-Control-Allow-Origin: *", "Access-Control-Allow-Methods:
// POST, OPTIONS" and "Access-Control-Allow-Headers: Token"; never refuses.
framework::server::kit::HandlerFunc WithCORS();

// The envelope: "data" (only with a value), "message", "status", in order.
Json Envelope(std::optional<Json> data, std::string_view message, ErrorCode status);
// As JSON an Error is {"code": <code>}.
void to_json(Json& j, const Error& e);

// Code 4 when the text is not valid UTF-8 (JSON from the front end is).
std::optional<Error> RequireUtf8(std::string_view body);

// Where a documented route keeps the request type its registration
// declares (void: none); short enough to need no allocation.
inline constexpr std::string_view kDeclaredRequestKey = "request-type";
// Code 1 when the route declares a request type other than type: the
// document would describe a body the handler does not read.
std::optional<Error> CheckDeclaredRequest(const Context& c, const std::type_info& type);

// Decodes the JSON body into T; a failure is code 4 with the decoder's text.
template <typename T>
std::expected<T, Error> BindJSON(const Context& c) {
  if (auto undeclared = CheckDeclaredRequest(c, typeid(T))) return std::unexpected(std::move(*undeclared));
  auto body = c.BodyView();
  if (!body) return std::unexpected(WithParamsInvalidError(body.error()));
  if (auto bad = RequireUtf8(*body)) return std::unexpected(std::move(*bad));
  auto decoded = framework::json::Decode<T>(*body);
  if (!decoded) return std::unexpected(WithParamsInvalidError(decoded.error()));
  return std::move(*decoded);
}

}  // namespace tools::api
