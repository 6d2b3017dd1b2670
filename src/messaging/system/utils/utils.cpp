/*
 * Splits text into pieces, by separator or by UTF-8 character, and holds constant lookup tables.
 * GenSplit hands an empty separator to Explode, which steps through the text by the lengths that
 * Utf8Len reports. Each table is a function-local static, built once on the first call, even with
 * several threads, and returned by reference. The value-to-code tables are derived from their
 * forward tables by Reverse, so a new entry needs adding in one place only.
 */
#include "messaging/system/utils/utils.h"

#include "framework/tools/md5.h"

namespace messaging::system::utils {

namespace {

// Length of the UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t Utf8Len(std::string_view s, std::size_t i) {
  // The lead byte gives the length and the top bits, and each continuation byte adds six more: E2
  // 82 AC starts with cp 2, becomes 0x82 and ends as 0x20AC with length 3.
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else
    return 0;
  // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
  // within s.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
      (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    return 0;
  return len;
}

std::vector<std::string> Explode(std::string_view s, int n) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    // The last allowed piece takes the rest unsplit: "abc" with n 2 gives "a" and "bc". Invalid
    // bytes in that rest are copied as they are, not replaced.
    if (n > 0 && static_cast<int>(out.size()) == n - 1) {
      out.emplace_back(s.substr(i));
      return out;
    }
    std::size_t len = Utf8Len(s, i);
    if (len == 0) {
      out.emplace_back("\xEF\xBF\xBD");
      // Only one byte is skipped, so a valid character right after a bad byte is kept.
      i += 1;
    } else {
      out.emplace_back(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

template <typename K, typename V>
std::map<V, K> Reverse(const std::map<K, V>& m) {
  std::map<V, K> r;
  // emplace keeps the first entry, so if two keys shared a value, the smaller key would win.
  for (const auto& [k, v] : m) r.emplace(v, k);
  return r;
}

}  // namespace

std::vector<std::string> GenSplit(std::string_view s, std::string_view sep, std::size_t sep_save, int n) {
  if (n == 0) return {};
  if (sep.empty()) return Explode(s, n);
  std::vector<std::string> out;
  // Stops one short of n so that the remainder makes the last piece: "a,b,c" at "," with n 2 gives
  // "a" and "b,c".
  while (n < 0 || static_cast<int>(out.size()) < n - 1) {
    std::size_t pos = s.find(sep);
    if (pos == std::string_view::npos) break;
    out.emplace_back(s.substr(0, pos + sep_save));
    // The whole separator is dropped whatever sep_save is: with sep_save 1, "a,b" gives "a," and
    // "b".
    s.remove_prefix(pos + sep.size());
  }
  // The remainder is added even when empty, so empty text gives one empty piece and text ending in
  // sep ends with one.
  out.emplace_back(s);
  return out;
}

std::string Md5(std::string_view text) { return framework::tools::Md5(text); }

const std::map<int, BaudRateValue>& BaudRates() {
  static const std::map<int, BaudRateValue> m = {{0, 300},   {1, 600},   {2, 1200},   {3, 2400},
                                                 {4, 4800},  {5, 9600},  {6, 19200},  {7, 38400},
                                                 {8, 43000}, {9, 56000}, {10, 57600}, {11, 115200}};
  return m;
}
const std::map<BaudRateValue, int>& BaudRateCodes() {
  static const auto m = Reverse(BaudRates());
  return m;
}
const std::map<int, DataBitValue>& DataBits() {
  static const std::map<int, DataBitValue> m = {{0, 7}, {1, 8}};
  return m;
}
const std::map<DataBitValue, int>& DataBitCodes() {
  static const auto m = Reverse(DataBits());
  return m;
}
const std::map<int, std::string>& StopBits() {
  static const std::map<int, std::string> m = {{0, "1"}, {1, "1.5"}, {2, "2"}};
  return m;
}
const std::map<std::string, int>& StopBitCodes() {
  static const auto m = Reverse(StopBits());
  return m;
}
const std::map<int, CheckBitValue>& CheckBits() {
  static const std::map<int, CheckBitValue> m = {{0, "none"}, {1, "odd"}, {2, "even"}};
  return m;
}
const std::map<CheckBitValue, int>& CheckBitCodes() {
  static const auto m = Reverse(CheckBits());
  return m;
}
const std::map<int, std::string>& EquipmentEventNames() {
  // The codes have gaps (13 and 15 to 20), so a lookup must expect a missing entry.
  static const std::map<int, std::string> m = {
      {1, "设备上线"},   {2, "设备下线"},        {3, "设备开机"},        {4, "设备关机"},
      {5, "投影仪故障"}, {6, "投影仪灯泡超时"},  {7, "电脑故障"},        {8, "电脑未关机"},
      {9, "功放故障"},   {10, "中控故障"},       {11, "中控通信中断"},   {12, "刷卡上课"},
      {14, "刷卡下课"},  {21, "无线麦克风开启"}, {22, "无线麦克风关闭"}, {23, "麦克风电量低"}};
  return m;
}
const std::map<std::string, std::string>& MimeTypes() {
  static const std::map<std::string, std::string> m = {{".bin", "application/octet-stream"},
                                                       {".ico", "image/x-icon"},
                                                       {".png", "image/png"},
                                                       {".csv", "text/plain; charset=utf-8"},
                                                       {".xls", "application/vnd.ms-excel"},
                                                       {".jpg", "image/jpeg"}};
  return m;
}
const std::map<std::string, std::vector<std::uint8_t>>& HashPrefixes() {
  // "MD5SHA1" is present with an empty prefix, which a caller must tell apart from a name that is
  // not in the table.
  static const std::map<std::string, std::vector<std::uint8_t>> m = {
      {"MD5",
       {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10}},
      {"SHA1", {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
      {"SHA224",
       {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04,
        0x1c}},
      {"SHA256",
       {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04,
        0x20}},
      {"SHA384",
       {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04,
        0x30}},
      {"SHA512",
       {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04,
        0x40}},
      {"MD5SHA1", {}},
      {"RIPEMD160", {0x30, 0x20, 0x30, 0x08, 0x06, 0x06, 0x28, 0xcf, 0x06, 0x03, 0x00, 0x31, 0x04, 0x14}},
  };
  return m;
}

}  // namespace messaging::system::utils
