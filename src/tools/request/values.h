#pragma once
// Query and form values and header names as they travel.
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools::request {

// Name to its values; std::map keeps the names sorted, the order encoding uses.
using Values = std::map<std::string, std::vector<std::string>>;
// Canonical header name to its values.
using Header = std::map<std::string, std::vector<std::string>>;

// Escapes a text for a URL query: letters, digits and "-_.~" stay, a blank
// becomes "+", every other byte "%XX" with upper-case hexadecimal digits.
std::string QueryEscape(std::string_view s);
// "a=1&b=2&b=3": names in sorted order, each value of a name in its order.
std::string EncodeValues(const Values& values);
// One name and its value of a query written by AppendQuery.
using QueryPair = std::pair<std::string_view, std::string_view>;
// Appends "a=1&b=2" of the pairs in the order given (give them in name
// order for the form EncodeValues writes), escaped as EncodeValues does;
// for hot paths that would otherwise build a Values map per call.
void AppendQuery(std::string& out, std::initializer_list<QueryPair> pairs);
// "content-type" -> "Content-Type"; a name holding a byte that is not allowed
// in a header name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace tools::request
