#pragma once
// The readers and the writer behind Parse and DumpTo. The fast reader and
// the writer give exactly the library's results; what they do not handle
// themselves goes to the library.
#include <string>
#include <string_view>

#include "framework/utils/json/json.h"

namespace framework::json::detail {

// Reads a well-formed document made of the common pieces into out. false
// (out unspecified) when the text holds anything else — syntax errors, a
// byte order mark, invalid UTF-8, nesting past kMaxDepth, an object past
// kMaxMembers, numbers that do not fit — and the checked reader must decide;
// or more than kMaxValues values, which *too_many_values tells (then the
// checked reader would refuse the text too).
bool ReadFast(std::string_view text, Json& out, bool* too_many_values = nullptr);

// The error text of a document past kMaxValues.
std::string TooManyValuesText();

// Reads any document through the library's parser, with its results and
// error texts, and with the nesting and member limits; false with the error
// text (the library's, quoting the text read) otherwise.
bool ReadChecked(std::string_view text, Json& out, std::string& error);

// Appends the compact text of j, as the library's serialiser in replacing
// mode gives it, with "<", ">", "&", U+2028 and U+2029 escaped when
// html_escape.
void WriteFast(std::string& out, const Json& j, bool html_escape);

// The pieces of the library's writer that it does not offer publicly
// (library.cpp).
void LibraryFloat(std::string& out, double v);
void LibraryWrite(std::string& out, const Json& j);

}  // namespace framework::json::detail
