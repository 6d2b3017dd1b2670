#pragma once
// The error of a missing row.
#include "framework/utils/errors/errors.h"

namespace internal::dao {

inline framework::errors::Error NotFound() { return framework::errors::Error("record not found", "record not found"); }

}  // namespace internal::dao
