#pragma once
// How values are written: the plain form of an action's value and of print,
// and printf with the verbs %s %v %d %q (flags - + space 0, width,
// precision) and %%.
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "internal/model/tmpl/value.h"

namespace internal::model::tmpl {

// Longest text a template may produce or pass around; more is an error
// instead of exhausting memory.
inline constexpr size_t kMaxText = 1 << 20;

// The plain form: text as is, numbers in decimal (floating point in the
// shortest form that reads back, with an exponent below 1e-4 and from 1e6),
// true/false, a record as "{a b c d}".
std::string Plain(const Value& v);
// The values one after the other, a blank between two that are not texts.
std::string Sprint(const std::vector<Value>& args);
// Formats like printf. A value of the wrong kind for its verb, a missing or
// an extra value is written into the text ("%!d(string=x)", "%!s(MISSING)",
// "%!(EXTRA int=1)"); a verb or flag outside the supported set is an error.
framework::errors::Result<std::string> Sprintf(std::string_view format, const std::vector<Value>& args);
// The double-quoted form with backslash escapes; ascii escapes every
// non-ASCII character too.
std::string Quote(std::string_view s, bool ascii = false);

}  // namespace internal::model::tmpl
