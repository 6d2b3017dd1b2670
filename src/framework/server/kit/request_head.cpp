/*
 * Delimits a request head as its bytes arrive, then checks it and rebuilds it in one normal form.
 * HeadFinder::Find yields the length to cut; CheckHead splits that cut into lines, judges the
 * request line, then walks the headers, setting aside those that decide framing, Expect and Range
 * and copying the others. The first broken rule ends the check with a status and a reason, so the
 * normal form is filled only when the status stays 0. Framing is settled after the last header,
 * since a length and a coding may come in either order.
 */
#include "framework/server/kit/request_head.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "framework/server/kit/text.h"

namespace framework::server::kit {

namespace {

using framework::tools::EqualFold;

// Compared byte for byte: "get" is a valid token but matches nothing here, so it is answered 501
// and not 400.
constexpr std::array<std::string_view, 7> kMethods = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};

// The empty string is refused, so a header line that starts with its colon fails, as does a
// request line that starts with a blank.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A field value may hold visible bytes, blanks and tabs; any other control
// byte (a lone CR, NUL...) is refused rather than read one way or another.
bool IsFieldValue(std::string_view s) {
  for (char ch : s) {
    // Without the cast, bytes from 0x80 up could be negative and would be refused as control
    // bytes.
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Bytes from 0x80 up pass, so a raw UTF-8 path is accepted; a tab is refused like any other
// control byte.
bool IsTargetByte(unsigned char c) { return c > 0x20 && c != 0x7f; }

// Calls f on each element of a comma-separated list, blanks around it cut.
template <typename F>
void ForEachListElement(std::string_view list, F&& f) {
  // An empty list still calls f once with an empty element, so a Content-Length without a value
  // reaches ParseLength and is refused there.
  while (true) {
    auto comma = list.find(',');
    f(TrimSpace(list.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// Digits only; 18 of them at most, so the value stays far from overflow.
bool ParseLength(std::string_view s, std::uint64_t& out) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  std::from_chars(s.data(), s.data() + s.size(), out);
  return true;
}

}  // namespace

// Takes a bare LF as a line end too, leaving its refusal to CheckHead. With "\r\nGET /
// HTTP/1.1\r\n\r\n" the first blank line is skipped as leading, the request line clears leading_,
// and the next blank line ends the head at 2 + 16 + 2 = 20.
std::size_t HeadFinder::Find(std::string_view buf) {
  while (pos_ < buf.size()) {
    // seen_ is ahead of pos_ while a line is incomplete: with "GET /" buffered, pos_ is 0 and the
    // next search starts at 5.
    const auto nl = buf.find('\n', std::max(pos_, seen_));
    if (nl == std::string_view::npos) {
      seen_ = buf.size();
      return 0;
    }
    std::string_view line = buf.substr(pos_, nl - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = nl + 1;
    if (!line.empty()) {
      leading_ = false;
    } else if (!leading_) {
      // Nothing is reset here, so one finder serves one head.
      return pos_;
    }
  }
  return 0;
}

CheckedHead CheckHead(std::string_view head, const HeadLimits& limits) {
  CheckedHead out;
  // Returns a copy of out as filled so far: a refusal after the method was cut still carries the
  // method.
  auto refuse = [&out](int status, std::string why) {
    out.status = status;
    out.why = std::move(why);
    return out;
  };

  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < head.size();) {
    const auto nl = head.find('\n', pos);
    if (nl == std::string_view::npos) return refuse(400, "head without its blank line");
    // The nl == pos test comes first because head[nl - 1] would otherwise look before the line, or
    // before the head itself.
    if (nl == pos || head[nl - 1] != '\r') return refuse(400, "line not ended by CRLF");
    lines.push_back(head.substr(pos, nl - 1 - pos));
    pos = nl + 1;
  }
  std::size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  // The request line and the closing blank line must both be there, which also keeps the
  // subtraction for header_count from wrapping.
  if (lines.empty() || first + 1 >= lines.size() || !lines.back().empty()) return refuse(400, "no request line");

  // Request line: method, target and version, one blank between each.
  const std::string_view request_line = lines[first];
  const auto sp1 = request_line.find(' ');
  // A third blank ends up in the version: "GET /a b HTTP/1.1" yields "b HTTP/1.1" and is refused
  // with 400.
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return refuse(400, "malformed request line");
  const std::string_view method = request_line.substr(0, sp1);
  const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = request_line.substr(sp2 + 1);
  out.method = method;
  if (!IsToken(method)) return refuse(400, "malformed method");
  if (target.size() > limits.max_target) return refuse(414, "request target too long");
  if (target.empty()) return refuse(400, "empty request target");
  for (char c : target) {
    if (!IsTargetByte(static_cast<unsigned char>(c))) return refuse(400, "malformed request target");
  }
  if (target.front() != '/' && !(method == "OPTIONS" && target == "*"))
    return refuse(400, "request target not in origin form");
  out.target = target;
  const bool http10 = version == "HTTP/1.0";
  if (version != "HTTP/1.1" && !http10) {
    // "HTTP/2.0" has the right form and gets 505; "http/1.1" does not and gets 400.
    const bool looks_like_version = version.size() == 8 && version.starts_with("HTTP/") && version[5] >= '0' &&
                                    version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
    return refuse(looks_like_version ? 505 : 400, "unsupported version");
  }
  bool known = false;
  for (auto m : kMethods) known = known || m == method;
  if (!known) return refuse(501, "method not implemented");

  const std::size_t header_count = lines.size() - first - 2;
  if (header_count > limits.max_headers) return refuse(431, "too many header lines");

  std::string headers;
  bool has_length = false;
  bool has_coding = false;
  std::vector<std::string_view> codings;
  for (std::size_t i = first + 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.size() > limits.max_line) return refuse(431, "header line too long");
    const auto colon = line.find(':');
    // A leading blank is an obsolete line folding; a blank before the
    // colon would make the name read differently by different readers.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return refuse(400, "malformed header line");
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimSpace(line.substr(colon + 1));
    if (!IsFieldValue(value)) return refuse(400, "control byte in a header value");
    if (EqualFold(name, "Content-Length")) {
      bool valid = true;
      ForEachListElement(value, [&](std::string_view element) {
        std::uint64_t n = 0;
        // has_length outlives the element and the line, so "5, 5" or two lines of 5 count as one
        // length, while "5, 6" is a conflict.
        if (!ParseLength(element, n) || (has_length && n != out.length)) valid = false;
        out.length = n;
        has_length = true;
      });
      if (!valid) return refuse(400, "invalid or conflicting Content-Length");
      continue;
    }
    if (EqualFold(name, "Transfer-Encoding")) {
      // Kept apart from codings, so that a Transfer-Encoding with an empty list is still refused
      // below and not taken for a request without a body.
      has_coding = true;
      ForEachListElement(value, [&](std::string_view element) {
        if (!element.empty()) codings.push_back(element);
      });
      continue;
    }
    // An HTTP/1.0 request loses this header without setting the flag; an Expect with another value
    // is copied like an ordinary header.
    if (EqualFold(name, "Expect") && EqualFold(value, "100-continue")) {
      out.expect_continue = !http10;
      continue;
    }
    if (EqualFold(name, "Range")) {
      out.ranges.emplace_back(value);
      continue;
    }
    headers.append(name).append(": ").append(value).append("\r\n");
  }
  if (has_coding) {
    // Only chunked alone is read here; any other coding, a length beside
    // it, or an HTTP/1.0 request with it leaves the body's end unknown.
    if (has_length) return refuse(400, "both Content-Length and Transfer-Encoding");
    if (http10) return refuse(400, "Transfer-Encoding in an HTTP/1.0 request");
    if (codings.size() != 1 || !EqualFold(codings.front(), "chunked"))
      return refuse(400, "unsupported transfer coding");
    out.framing = BodyFraming::kChunked;
    headers.append("Transfer-Encoding: chunked\r\n");
  } else if (has_length) {
    out.framing = BodyFraming::kLength;
    headers.append("Content-Length: ").append(std::to_string(out.length)).append("\r\n");
  }
  // The 4 bytes are the CRLF after the request line and the one that closes the head. Leading
  // blank lines are not carried over.
  out.normal.reserve(request_line.size() + headers.size() + 4);
  out.normal.append(request_line).append("\r\n").append(headers).append("\r\n");
  return out;
}

// Has a case for each status CheckHead gives; a new one there would read "Error" until it is added
// here.
std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 408:
      return "Request Timeout";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

}  // namespace framework::server::kit
