#pragma once
// Task payloads as the task log lines print them: every field by name, in
// the "{Name:value ...}" shape, with token values left empty.
#include <string>

#include "internal/model/share.h"
#include "internal/protocol/session.h"

namespace internal::tasks {

std::string PayloadText(const protocol::RefreshTokenPayload& p);
std::string PayloadText(const protocol::SiteLoginResponse& s);
std::string PayloadText(const model::ShareDatum& d);

}  // namespace internal::tasks
