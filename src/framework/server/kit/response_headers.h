#pragma once
// Hands a response's headers to the library in the shape that costs it least.
#include <httplib.h>

#include <string>

#include "framework/server/kit/context.h"

namespace framework::server::kit {

// Moves `headers` into `out` and returns the Content-Type value ("" when
// none was set), which the caller passes with the body.
//
// Checked against cpp-httplib 0.11.4 (Debian 12). That version keeps
// headers in a multimap whose comparison folds case through tolower() on
// every byte, and writes each entry with a printf call of its own as
// "<name>: <value>\r\n". Headers the library reads, adds or rewrites itself
// stay entries of their own; every other header goes into one entry whose
// value holds the following lines already formatted ("v1\r\nName2: v2"),
// which puts the same bytes on the wire at a fraction of the cost: a request
// of bench/http_json_route takes 84.3k instructions with it and 91.8k with
// one entry per header (the bare library: 83.1k), too close to the bench's
// goal to drop it (callgrind, Release). Safe only because SetHeader strips
// CR, LF and NUL from names and values: nothing can break out of its line.
// Re-check the wire test (response_headers_test) on any other library
// version.
std::string PackResponseHeaders(Headers&& headers, httplib::Headers& out);

}  // namespace framework::server::kit
