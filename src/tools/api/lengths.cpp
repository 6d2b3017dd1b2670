#include "tools/api/lengths.h"

namespace tools::api {

namespace {
// Code points of a text; a byte that starts no sequence counts as one.
std::size_t Chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}
}  // namespace

std::optional<Error> CheckLengths(std::initializer_list<TextField> fields) {
  for (const auto& f : fields) {
    if (f.value.size() <= f.max_chars || Chars(f.value) <= f.max_chars) continue;
    return NewError(kParamsInvalid, framework::errors::Errorf("{} 不能超过 {} 个字符", f.key, f.max_chars));
  }
  return std::nullopt;
}

}  // namespace tools::api
