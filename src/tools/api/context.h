#pragma once
// The request context that handlers, middlewares and the business layer
// see: the server layer's context plus the request's audit lines. A Context
// is a handle passed by value; copies refer to the same request and are
// valid while the request runs.
#include <any>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/server/kit/context.h"
#include "framework/utils/errors/errors.h"

namespace tools::api {

// Where the audit lines live in the request's key/value store.
inline constexpr std::string_view kLogContentKey = "context-log-content";

class Context {
 public:
  explicit Context(framework::server::kit::Context& ctx);
  // A context without a server (tests, background work); it owns its
  // request.
  static Context Detached(framework::server::kit::Request req = {});

  // The request's key/value store.
  void Set(std::string key, std::any value) const;
  const std::any* Get(std::string_view key) const;
  template <typename T>
  const T* GetAs(std::string_view key) const {
    return ctx_->GetAs<T>(key);
  }

  // Audit lines, in the order added.
  template <typename... Texts>
  void AddLog(const Texts&... texts) const {
    AddLogs(std::vector<std::string>{std::string(texts)...});
  }
  void AddLogs(std::vector<std::string> texts) const;
  std::vector<std::string> GetLogs() const;

  // Request readers.
  framework::errors::Result<std::string> Body() const { return ctx_->Body(); }
  framework::errors::Result<std::string_view> BodyView() const { return ctx_->BodyView(); }
  std::string Header(std::string_view key) const { return ctx_->Header(key); }
  std::string Query(std::string_view key) const { return ctx_->Query(key); }
  std::vector<std::string> QueryArray(std::string_view key) const { return ctx_->Req().QueryArray(key); }
  std::string PostForm(std::string_view key) const { return ctx_->PostForm(key); }
  std::vector<std::string> PostFormArray(std::string_view key) const { return ctx_->PostFormArray(key); }
  framework::errors::Result<framework::server::kit::FormFile> FormFile(std::string_view key) const {
    return ctx_->GetFormFile(key);
  }
  framework::errors::Status SaveUploadedFile(const framework::server::kit::FormFile& f,
                                             const std::filesystem::path& dst) const {
    return ctx_->SaveUploadedFile(f, dst);
  }
  // The peer's address only (no forwarding headers are trusted).
  std::string ClientIP() const { return ctx_->ClientIP(); }
  // "ip:port" of the connection.
  std::string RemoteAddr() const { return ctx_->RemoteAddr(); }

  // Everything else of the server layer's context.
  framework::server::kit::Context& Kit() const { return *ctx_; }
  framework::server::kit::Context* operator->() const { return ctx_; }

 private:
  explicit Context(std::shared_ptr<framework::server::kit::Context> owned)
      : ctx_(owned.get()), owned_(std::move(owned)) {}
  framework::server::kit::Context* ctx_;
  std::shared_ptr<framework::server::kit::Context> owned_;  // detached contexts only
};

}  // namespace tools::api
