#pragma once
// UTF-8 well-formedness shared by the fast reader and writer.
#include <cstddef>

namespace framework::json::detail {

// Length of the well-formed UTF-8 sequence starting at p (whose first byte is
// 0x80 or above), or 0 when there is none. Overlong forms, UTF-16 surrogates,
// code points past U+10FFFF and sequences cut short by end are refused, as
// the library's own decoder refuses them.
inline std::size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const auto avail = end - p;
  auto tail = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return avail >= 2 && tail(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3) return 0;
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && tail(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4) return 0;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && tail(p[2]) && tail(p[3]) ? 4 : 0;
  }
  return 0;
}

}  // namespace framework::json::detail
