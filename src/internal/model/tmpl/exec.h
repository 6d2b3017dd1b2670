#pragma once
// Runs a watermark template over a record of text fields.
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"
#include "internal/model/tmpl/value.h"

namespace internal::model::tmpl {

// Parses text and executes it with data as "." and "$". Any parse or
// execution error (unknown field, wrong number or kind of arguments,
// incomparable values, text beyond kMaxText) is an Error and no text.
framework::errors::Result<std::string> Execute(std::string_view text, const Data& data);

}  // namespace internal::model::tmpl
