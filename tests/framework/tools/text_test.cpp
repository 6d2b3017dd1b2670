/*
 * Checks the text helpers with fixed inputs: trimming, ASCII case folding, hex, Base64 and random
 * identifiers. Encoders are tested together with their decoders, and the decoders must refuse
 * malformed input instead of returning part of it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "framework/tools/encoding.h"
#include "framework/tools/random.h"
#include "framework/tools/strings.h"

namespace {

namespace tools = framework::tools;

// Only the listed bytes are cut, and only at the ends. The no-break space, bytes C2 A0, stays
// because neither byte is in the ASCII set.
TEST(Trim, CutsOnlyTheGivenBytesAtBothEnds) {
  struct Case {
    std::string text, chars, want;
  };
  const Case cases[] = {
      {" \t\r\n a b \v\f\n", std::string(tools::kAsciiSpace), "a b"},
      {"   ", std::string(tools::kAsciiSpace), ""},
      {"", std::string(tools::kAsciiSpace), ""},
      {"\t v \r\n", " \t", "v \r\n"},
      {"\"quoted\"", "\"", "quoted"},
      {"\xC2\xA0x\xC2\xA0", std::string(tools::kAsciiSpace), "\xC2\xA0x\xC2\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::Trim(c.text, c.chars), c.want) << c.text;
  EXPECT_EQ(tools::TrimLeft("  a  "), "a  ");
  EXPECT_EQ(tools::TrimRight("  a  "), "  a");
}

TEST(Case, FoldsAsciiLettersOnly) {
  EXPECT_EQ(tools::ToUpper("get-Key_1 \xC3\xa9"), "GET-KEY_1 \xC3\xa9");
  EXPECT_EQ(tools::ToLower("GET-Key_1 \xC3\x89"), "get-key_1 \xC3\x89");
}

TEST(Hex, EncodesAndDecodes) {
  // The explicit length is needed because the data starts with a zero byte, at which a plain
  // literal would end.
  EXPECT_EQ(tools::HexEncode(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(tools::HexEncode(std::string()), "");
  EXPECT_EQ(tools::HexDecode("000FA5ff"), std::string("\x00\x0f\xa5\xff", 4));
  for (const char* bad : {"0", "0g", "zz", " 00"}) EXPECT_FALSE(tools::HexDecode(bad)) << bad;
}

TEST(Base64, MatchesTheStandardVectors) {
  // RFC 4648 test vectors.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(tools::Base64Encode(plain), coded);
    EXPECT_EQ(tools::Base64Decode(coded), plain) << coded;
  }
  // These cover short or missing padding, data after the padding, a character outside the alphabet
  // and padding in front.
  for (const char* bad : {"Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm9*", "=m9v"}) {
    EXPECT_FALSE(tools::Base64Decode(bad)) << bad;
  }
}

TEST(RandomHex, GivesDistinctHexOfTheAskedLength) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = tools::RandomHex(16);
    // Sixteen is the number of random bytes, and each becomes two hex digits.
    ASSERT_EQ(id.size(), 32u);
    EXPECT_TRUE(tools::HexDecode(id));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(tools::RandomHex(0), "");
}

}  // namespace
