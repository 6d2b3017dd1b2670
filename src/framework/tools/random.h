#pragma once
// The framework's pseudo-random generator, seeded once with the Unix second
// at start-up. Not for secrets.
#include <cstdint>
#include <string>
#include <string_view>

namespace framework::tools {

// The alphabet used when RandomString is given an empty one.
inline constexpr std::string_view kDefaultAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";

// A pseudo-random integer in [0, n); 0 when n <= 0.
std::int64_t RandInt(std::int64_t n);
// n characters, each drawn uniformly from the alphabet's characters (UTF-8
// sequences); an empty alphabet means kDefaultAlphabet; n <= 0 gives "".
std::string RandomString(int n, std::string_view alphabet = {});
// 2*bytes lower-case hex digits from the OpenSSL generator (the system's
// source if it fails): for ids and boundaries that must not repeat.
std::string RandomHex(std::size_t bytes);

}  // namespace framework::tools
