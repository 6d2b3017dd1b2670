#pragma once
// Strict decimal integers: an optional sign, then digits only, the whole
// text, within 64 bits.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace internal::helper {

inline std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  // from_chars takes "-" but not "+".
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace internal::helper
