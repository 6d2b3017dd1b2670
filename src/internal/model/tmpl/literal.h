#pragma once
// Literals of the template language: quoted texts, character constants and
// numbers, turned into values at parse time.
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"
#include "internal/model/tmpl/value.h"

namespace internal::model::tmpl {

// "…" with backslash escapes, or `…` taken as written (carriage returns dropped).
framework::errors::Result<std::string> UnquoteString(std::string_view quoted);
// '…' holding exactly one character; its code point as an integer value.
framework::errors::Result<Value> UnquoteChar(std::string_view quoted);
// An integer (decimal, 0x, 0o, 0b or leading-0 octal, '_' between digits) or a
// decimal floating-point number; anything else, or an integer that does not
// fit 64 bits, is an error.
framework::errors::Result<Value> ParseNumber(std::string_view text);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t r);

}  // namespace internal::model::tmpl
