/*
 * Checks the conversions between IPv4 text, a 32-bit number and address bytes, where the first
 * octet is the highest byte of the number. Refused input gives the same error text from both
 * parsers. The round trip feeds the text and bytes made from a number back through those parsers.
 */
#include "internal/util/ipv4.h"

#include <gtest/gtest.h>

namespace {

using namespace internal::util;

TEST(Ipv4, TextToNumber) {
  struct Case {
    const char* text;
    std::uint32_t want;  // 0 with ok=false for failures
    bool ok;
  };
  // The ::ffff: prefix is accepted in either letter case, while other IPv6 text, a leading blank
  // and a leading zero in an octet are refused.
  const Case cases[] = {
      {"1.2.3.4", 0x01020304, true},
      {"255.255.255.0", 0xFFFFFF00, true},
      {"0.0.0.0", 0, true},
      {"::ffff:1.2.3.4", 0x01020304, true},
      {"::FFFF:192.168.0.1", 0xC0A80001, true},
      {"1.2.3", 0, false},
      {"::1", 0, false},
      {"1.2.3.256", 0, false},
      {" 1.2.3.4", 0, false},
      {"01.2.3.4", 0, false},
      {"", 0, false},
      {"fe80::1", 0, false},
  };
  for (const auto& c : cases) {
    auto got = Ipv4StringToInt(c.text);
    if (c.ok) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().Text(), "invalid ipv4 format") << c.text;
    }
  }
}

TEST(Ipv4, BytesToNumber) {
  EXPECT_EQ(Ipv4ToInt(IPBytes{10, 0, 0, 1}).value(), 0x0A000001u);
  EXPECT_EQ(Ipv4ToInt(IPBytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 10, 0, 0, 1}).value(), 0x0A000001u);
  // Sixteen bytes count only with ten zeros and two 0xff in front. IPBytes(16, 0xff) needs its
  // parentheses: braces would make a two-byte list.
  for (const IPBytes& bad : {IPBytes{}, IPBytes{1, 2, 3}, IPBytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1},
                             IPBytes(16, 0xff), IPBytes{1, 2, 3, 4, 5}}) {
    auto got = Ipv4ToInt(bad);
    ASSERT_FALSE(got) << bad.size();
    EXPECT_EQ(got.error().Text(), "invalid ipv4 format");
  }
}

TEST(Ipv4, NumberToTextAndBytesRoundTrip) {
  EXPECT_EQ(Ipv4Int2IP(0xC0A80101), (IPBytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 192, 168, 1, 1}));
  // 0 is a valid address, so failure has to show in the result's state and not in the number.
  for (std::uint32_t v : {0u, 1u, 0xC0A80101u, 0xFFFFFFFFu, 0x0A000000u}) {
    auto text = Ipv4Int2String(v);
    ASSERT_TRUE(text);
    EXPECT_EQ(Ipv4StringToInt(*text).value(), v) << *text;
    EXPECT_EQ(Ipv4ToInt(Ipv4Int2IP(v)).value(), v);
  }
  EXPECT_EQ(Ipv4Int2String(0xC0A80101).value(), "192.168.1.1");
}

// Length picks the form: four bytes are dotted, none give <nil>, and the other lengths tried give
// two hex digits a byte, so 0x0a becomes 0a.
TEST(Ipv4, MaskToString) {
  EXPECT_EQ(Ipv4MaskToString(IPBytes{255, 255, 255, 0}), "255.255.255.0");
  EXPECT_EQ(Ipv4MaskToString(IPBytes{}), "<nil>");
  IPBytes v6(16, 0);
  v6[0] = 0xff;
  v6[1] = 0x0a;
  EXPECT_EQ(Ipv4MaskToString(v6), "ff0a0000000000000000000000000000");
  EXPECT_EQ(Ipv4MaskToString(IPBytes{255, 255, 0}), "ffff00");
}

}  // namespace
