#pragma once
// What the API reads of a request body: a JSON text up to a limit, and a
// multipart form only on the routes that take uploads.
#include <cstddef>
#include <functional>
#include <string_view>

#include "framework/server/kit/context.h"
#include "tools/api/error.h"

namespace tools::api {

struct BodyRules {
  // The largest body in bytes, asked for each request (a setting).
  std::function<std::size_t()> json_limit;
  // Whether the route at a full path reads a multipart form (asked only for
  // a multipart body).
  std::function<bool(std::string_view full_path)> takes_form;
};

// A middleware that refuses, with the envelope's status 4 and before any of
// the body is read, a multipart body on a route that takes no form and a
// body whose Content-Length passes the limit; any other body is read at
// once under the limit, so that nothing later holds more of it (past the
// limit the layer drops the rest as it reads it) and a body too large is
// refused the same way.
framework::server::kit::HandlerFunc LimitBodies(BodyRules rules);

// Answers e as the JSON adapter answers a failure (HTTP 200, the envelope
// with "message" and "status") and stops the chain.
void AnswerError(framework::server::kit::Context& kc, const Error& e);

// The refusal of a body past limit bytes.
Error BodyTooLarge(std::size_t limit);

}  // namespace tools::api
