#include "tools/api/handler.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>

#include "framework/server/kit/engine.h"
#include "framework/tools/utf8.h"
#include "framework/utils/log/log.h"
#include "tools/api/body.h"

namespace tools::api {

namespace kit = framework::server::kit;

namespace {
constexpr std::string_view kJsonType = "application/json; charset=utf-8";
}

Json Envelope(std::optional<Json> data, std::string_view message, ErrorCode status) {
  Json j = Json::object();
  if (data) j["data"] = std::move(*data);
  j["message"] = std::string(message);
  j["status"] = status;
  return j;
}

// Written out: the code is read through the error's accessor.
void to_json(Json& j, const Error& e) { j = Json{{"code", e.Code()}}; }

namespace {
// The envelope written piece by piece into one buffer: the same text as
// Dump(Envelope(...)), without building and copying the outer object.
std::string EnvelopeText(const std::optional<Json>& data, std::string_view message, ErrorCode status) {
  // The text of "success" is the same on every answer: encode it once.
  static const std::string kSuccessText = framework::json::Dump(Json("success"));
  std::string out;
  out.reserve(128);
  out.append("{");
  if (data) {
    out.append("\"data\":");
    framework::json::DumpTo(out, *data);
    out.append(",");
  }
  out.append("\"message\":");
  if (message == "success")
    out.append(kSuccessText);
  else
    framework::json::DumpTo(out, Json(std::string(message)));
  char digits[16];
  out.append(",\"status\":").append(digits, std::to_chars(digits, digits + sizeof digits, status).ptr).append("}");
  return out;
}

// Whether the opened file really lies below root (links followed).
bool OpenedBelow(const kit::OpenedFile& file, const std::filesystem::path& root) {
  char canon[PATH_MAX];
  if (::realpath(root.c_str(), canon) == nullptr) return false;
  char where[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(*file.fd);
  const ssize_t n = ::readlink(proc.c_str(), where, sizeof(where) - 1);
  std::string inside(canon);
  if (inside != "/") inside += '/';
  return n > 0 && std::string_view(where, static_cast<std::size_t>(n)).starts_with(inside);
}

// The status alone: whatever the handler wrote goes, the CORS headers stay,
// and nothing after the handler runs (no audit, no session renewal).
void AnswerStatusOnly(kit::Context& kc, int status) {
  kc.Resp().ClearBody();
  kc.AbortWithStatus(status);
}
}  // namespace

void AnswerError(kit::Context& kc, const Error& e) {
  kc.TakeData(200, kJsonType, EnvelopeText(std::nullopt, e.Text(), e.Code()));
  kc.Abort();
}

std::optional<Error> RequireUtf8(std::string_view body) {
  if (framework::tools::IsValidUtf8(body)) return std::nullopt;
  return WithParamsInvalidError(framework::errors::Error("json: request body is not valid UTF-8"));
}

std::optional<Error> CheckDeclaredRequest(const Context& c, const std::type_info& type) {
  const auto* declared = c.GetAs<std::type_index>(kDeclaredRequestKey);
  if (declared == nullptr || *declared == std::type_index(type)) return std::nullopt;
  return WithInternalError(framework::errors::Errorf("route {} declares request {} but reads {}", c->FullPath(),
                                                     declared->name(), type.name()));
}

kit::HandlerFunc JSONHandler(Handler handler) {
  return [handler = std::move(handler)](kit::Context& kc) {
    Reply r = handler(Context(kc));
    if (r.StatusOnly()) {
      AnswerStatusOnly(kc, *r.StatusOnly());
      return;
    }
    // A failure never changes the HTTP status: clients read "status".
    if (r.Err()) {
      AnswerError(kc, *r.Err());
      return;
    }
    kc.TakeData(200, kJsonType, EnvelopeText(r.Data(), "success", 0));
    kit::NextAfterAnswer(kc);
  };
}

kit::HandlerFunc FileHandler(FileHandle handle) {
  return [handle = std::move(handle)](kit::Context& kc) {
    FileReply r = handle(Context(kc));
    if (r.Err()) {
      kc.AbortWithText(r.Err()->StatusCode(), r.Err()->Text());
      return;
    }
    // Opened before answering: a missing file is an error, not a download.
    auto file = kit::OpenFile(r.File()->path);
    if (!file) {
      Error e = NewError(kNotFound);
      if (!file.error().Is(kit::kFileNotFound)) {
        // The cause names the server's own path: it goes to the log only.
        framework::log::Errorf("{} {}: {}", kc.Req().method, kc.Req().path, file.error());
        e = NewError(kInternalError);
      }
      kc.AbortWithText(e.StatusCode(), e.Text());
      return;
    }
    if (!r.File()->root.empty() && !OpenedBelow(*file, r.File()->root)) {
      kc.AbortWithText(CodeStatus(kNotFound), CodeText(kNotFound));
      return;
    }
    std::string name = r.File()->name.empty() ? r.File()->path.filename().string() : r.File()->name;
    kc.SendFile(*file, name);
    // 304 and 416 sent nothing: only a real download goes on to the audit.
    if (kc.Resp().Status() != 200 && kc.Resp().Status() != 206) {
      kc.Abort();
      return;
    }
    kit::NextAfterAnswer(kc);
  };
}

kit::HandlerFunc CreateMiddleware(MiddlewareHandler handler) {
  return [handler = std::move(handler)](kit::Context& kc) {
    std::optional<Error> err = handler(Context(kc));
    if (!err) return;
    if (kc.Resp().Written()) {
      // The answer is already out (a done handler): appending would corrupt it.
      framework::log::Errorf("{} {}: {}", kc.Req().method, kc.Req().path, err->Text());
      kc.Abort();
      return;
    }
    kc.AbortWithText(err->StatusCode(), err->Text());
  };
}

kit::HandlerFunc WithCORS() {
  return CreateMiddleware([](Context c) -> std::optional<Error> {
    auto& r = c->Resp();
    r.SetHeader("Access-Control-Allow-Origin", "*");
    r.SetHeader("Access-Control-Allow-Methods", "POST, OPTIONS");
    r.SetHeader("Access-Control-Allow-Headers", "Token");
    return std::nullopt;
  });
}

}  // namespace tools::api
