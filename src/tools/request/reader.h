#pragma once
// A source of body bytes that may fail part way, as a file being read does.
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "framework/utils/errors/errors.h"

namespace tools::request {

// Fills up to buf.size() bytes and answers how many; 0 means the end.
using Reader = std::function<framework::errors::Result<std::size_t>(std::span<char> buf)>;

// A reader over a copy of the text.
Reader StringReader(std::string text);
// A reader over an open stream that it shares; a stream in a failed state
// (other than at its end) reports a read error.
Reader StreamReader(std::shared_ptr<std::istream> in);
// Reads the reader to its end, appending to out.
framework::errors::Status ReadAll(const Reader& reader, std::string& out);

}  // namespace tools::request
