#pragma once
// A task as a handler sees it, and the handler's shape.
#include <functional>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"
#include "tools/request/context.h"

namespace tools::taskqueue {

inline constexpr std::string_view kDefaultQueue = "default";

struct Task {
  std::string id;       // 32 hex digits
  std::string type;     // selects the handler
  std::string payload;  // bytes as enqueued
  std::string queue;
  std::string group;  // a label only
  int max_retry = 0;  // failures tolerated before the task is archived
  int retried = 0;    // failed attempts so far
};

// An error fails the attempt; success completes the task. The context is
// cancelled when the server shuts down.
using Handler = std::function<framework::errors::Status(const tools::request::Context&, const Task&)>;

}  // namespace tools::taskqueue
