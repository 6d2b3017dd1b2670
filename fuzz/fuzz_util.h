#pragma once
// What every fuzz target shares: quiet logging, and the input split into
// the pieces a target feeds its functions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/log/log.h"

namespace fuzz {

// Log lines are the functions' own business; printing them only slows the
// run down.
inline void Quiet() {
  static const bool once = [] {
    framework::log::SetOutput([](std::string_view) {});
    framework::log::SetLevel(framework::log::Level::Panic);
    return true;
  }();
  (void)once;
}

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at NUL bytes into at most `n` pieces (the last takes the rest).
inline std::vector<std::string_view> Pieces(std::string_view in, std::size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    auto nul = in.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(in.substr(0, nul));
    in.remove_prefix(nul + 1);
  }
  out.push_back(in);
  while (out.size() < n) out.emplace_back();
  return out;
}

}  // namespace fuzz
