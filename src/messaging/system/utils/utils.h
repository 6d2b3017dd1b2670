#pragma once
// Small text tools and the result code of the messaging library.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace messaging::system::utils {

// Result code of the messaging library: 0 success, -1 failure, -2 bad input.
using RetCode = int;
inline constexpr RetCode kRetOk = 0;
inline constexpr RetCode kRetFail = -1;
inline constexpr RetCode kRetBadInput = -2;

// Splits text at sep, keeping sep_save bytes of the separator with each
// piece; at most n pieces (all for n < 0, none for n == 0). An empty sep
// splits into single UTF-8 characters, an invalid byte becoming U+FFFD.
std::vector<std::string> GenSplit(std::string_view s, std::string_view sep, std::size_t sep_save, int n);

// The MD5 digest of the text's bytes as 32 lower-case hexadecimal digits.
std::string Md5(std::string_view text);

// Serial-line value types used by the constant tables.
using BaudRateValue = int;
using DataBitValue = int;
using CheckBitValue = std::string;

// Constant tables shared with the platform's other applications.
const std::map<int, BaudRateValue>& BaudRates();      // code -> baud rate
const std::map<BaudRateValue, int>& BaudRateCodes();  // baud rate -> code
const std::map<int, DataBitValue>& DataBits();
const std::map<DataBitValue, int>& DataBitCodes();
const std::map<int, std::string>& StopBits();  // code -> "1", "1.5", "2"
const std::map<std::string, int>& StopBitCodes();
const std::map<int, CheckBitValue>& CheckBits();  // code -> "none", "odd", "even"
const std::map<CheckBitValue, int>& CheckBitCodes();
const std::map<int, std::string>& EquipmentEventNames();
const std::map<std::string, std::string>& MimeTypes();  // extension -> MIME type
// DigestInfo prefixes of PKCS#1 v1.5 signatures by hash name ("MD5",
// "SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "MD5SHA1", "RIPEMD160").
const std::map<std::string, std::vector<std::uint8_t>>& HashPrefixes();

}  // namespace messaging::system::utils
