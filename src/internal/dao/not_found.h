#pragma once
// The error of a missing row.
#include "framework/utils/errors/errors.h"

namespace internal::dao {

inline framework::errors::Error NotFound() { return framework::errors::Error("record not found", "record not found"); }

// "%" + text + "%" for LIKE; bound as a value, not escaped, so "%" and "_"
// in the text act as wildcards.
inline std::string LikePattern(const std::string& text) { return "%" + text + "%"; }

}  // namespace internal::dao
