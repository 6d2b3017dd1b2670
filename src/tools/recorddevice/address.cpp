#include <cctype>

#include "tools/recorddevice/record_device.h"

namespace tools::recorddevice {

namespace {
// The address as shown in the error: control characters written as \xNN.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F)
      out += fmt::format("\\x{:02x}", c);
    else
      out += static_cast<char>(c);
  }
  return out + "\"";
}
}  // namespace

Status ValidateAddress(std::string_view address) {
  bool ok = !address.empty();
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') ok = false;
  }
  if (!ok) return framework::errors::Fail("invalid device address " + Quoted(address));
  return {};
}

}  // namespace tools::recorddevice
