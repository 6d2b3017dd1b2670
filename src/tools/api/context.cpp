/*
 * Wraps one request of the server layer and keeps its audit lines in that request's key/value
 * store, so copies of the handle share them.
 */
#include "tools/api/context.h"

namespace tools::api {

// Borrows ctx and leaves owned_ empty, so ctx must outlive this handle and its copies.
Context::Context(framework::server::kit::Context& ctx) : ctx_(&ctx) {}

// The shared_ptr takes over the released request, and the last copy of the handle frees it.
Context Context::Detached(framework::server::kit::Request req) {
  return Context(std::shared_ptr<framework::server::kit::Context>(
      framework::server::kit::Context::Detached(std::move(req)).release()));
}

void Context::Set(std::string key, std::any value) const { ctx_->Set(std::move(key), std::move(value)); }

const std::any* Context::Get(std::string_view key) const { return ctx_->Get(key); }

// Stored values are read-only, so the list is copied, extended and stored back whole.
void Context::AddLogs(std::vector<std::string> texts) const {
  std::vector<std::string> logs = GetLogs();
  for (auto& t : texts) logs.push_back(std::move(t));
  ctx_->Set(std::string(kLogContentKey), std::move(logs));
}

std::vector<std::string> Context::GetLogs() const {
  if (const auto* logs = ctx_->GetAs<std::vector<std::string>>(kLogContentKey)) return *logs;
  return {};
}

}  // namespace tools::api
