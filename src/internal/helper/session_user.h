#pragma once
// The session's user as the login check leaves it in the request's values.
#include <string_view>

#include "framework/utils/errors/errors.h"
#include "internal/protocol/session.h"
#include "tools/api/context.h"

namespace internal::helper {

inline constexpr std::string_view kUserNotFound = "user not found";

// The user stored under "user"; "user not found" when it is missing or of
// another type.
inline framework::errors::Result<const protocol::SiteLoginResponseUser*> SessionUser(const tools::api::Context& c) {
  const auto* user = c.GetAs<protocol::SiteLoginResponseUser>("user");
  if (user == nullptr) return framework::errors::Fail(std::string(kUserNotFound));
  return user;
}

}  // namespace internal::helper
