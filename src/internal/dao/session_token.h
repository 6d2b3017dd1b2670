#pragma once
// New session tokens: 128 bits from the OS random source in base 36, lower
// case, so no one can guess a live session.
#include <string>

#include "framework/utils/errors/errors.h"

namespace internal::dao {

framework::errors::Result<std::string> NewSessionToken();

}  // namespace internal::dao
