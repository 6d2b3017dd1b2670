#pragma once
// The strict reading of a request head (RFC 9112). The library under the
// listener reads heads leniently (the first of two lengths wins, "2abc" is
// 2, a length beside chunked coding is ignored...), and a lenient reading
// that differs from a front proxy's lets one client's bytes run as another
// request. Every head is checked here first; what passes is handed on in a
// normal form that the library reads the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace framework::server::kit {

struct HeadLimits {
  std::size_t max_bytes = std::size_t{64} << 10;  // the whole head, blank line included
  std::size_t max_headers = 100;
  std::size_t max_line = 8192;    // one header line
  std::size_t max_target = 8192;  // the request target
};

enum class BodyFraming { kNone, kLength, kChunked };

struct CheckedHead {
  // 0: the head is sound; else the status to answer before closing the
  // connection (400, 414, 431, 501, 505).
  int status = 0;
  std::string why;  // for the debug log
  std::string method;
  std::string target;
  BodyFraming framing = BodyFraming::kNone;
  std::uint64_t length = 0;  // with kLength
  // The head as the library gets it: request line and headers rewritten
  // one per line, the framing headers reduced to one, without "Range".
  std::string normal;
  // "Expect: 100-continue" (HTTP/1.1 only), kept from the library, which
  // would answer 100 before any handler has decided whether it wants the
  // body; the stream sends it when the body is first read.
  bool expect_continue = false;
  // The "Range" values, kept from the library (which answers 416 for one
  // it cannot read, before the body is read); the layer applies ranges.
  std::vector<std::string> ranges;
};

// Finds the end of a head as its bytes arrive: each call goes on where the
// last stopped, so a head that trickles in is not scanned again and again.
class HeadFinder {
 public:
  // The length of the head at the start of buf, through its blank line; 0
  // while incomplete. Blank lines before the request line belong to it.
  // buf holds what the last call saw, and maybe more.
  std::size_t Find(std::string_view buf);

 private:
  std::size_t pos_ = 0;   // start of the first line not yet complete
  std::size_t seen_ = 0;  // bytes already searched for its end
  bool leading_ = true;   // only blank lines so far
};

// Checks a complete head (as HeadFinder delimits it).
CheckedHead CheckHead(std::string_view head, const HeadLimits& limits);

// The reason phrase of the statuses this layer answers itself.
std::string_view ReasonPhrase(int status);

}  // namespace framework::server::kit
