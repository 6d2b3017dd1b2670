#pragma once
// Byte encodings written the usual way: lower-case hex and standard base64
// with padding (RFC 4648).
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace framework::tools {

std::string HexEncode(std::span<const unsigned char> bytes);
inline std::string HexEncode(std::string_view bytes) {
  return HexEncode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}
// The bytes of an even-length run of hex digits (either case); nothing on
// any other text.
std::optional<std::string> HexDecode(std::string_view text);

std::string Base64Encode(std::span<const unsigned char> bytes);
inline std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}
// The bytes of padded standard base64; nothing on a wrong length, a
// character outside the alphabet or padding anywhere but the end.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace framework::tools
