/*
 * Checks log quoting and the search for control bytes against fixed tables, with no server
 * involved.
 */
#include "framework/server/kit/text.h"

#include <gtest/gtest.h>

namespace kit = framework::server::kit;

TEST(KitText, QuoteForLogEscapesQuotesBackslashesAndControlBytes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"/devices/list", "\"/devices/list\""},
      {"/a b/教室", "\"/a b/教室\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {std::string("a\r\nb\0c\x7f", 7), "\"a\\x0d\\x0ab\\x00c\\x7f\""},
      {"\x1f", "\"\\x1f\""},
      {"/a\xff\xfe", "\"/a\\xff\\xfe\""},
      {"/\xe6\x95", "\"/\\xe6\\x95\""},
      {"/a\u0085b\u009b", "\"/a\\u0085b\\u009b\""},
      {"/x\u202Egpj.exe", "\"/x\\u202egpj.exe\""},
      {"/\u2066a\u2069", "\"/\\u2066a\\u2069\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kit::QuoteForLog(c.in), c.want) << c.in;
    std::string out = "prefix ";
    kit::AppendQuotedForLog(out, c.in);
    EXPECT_EQ(out, "prefix " + c.want);
  }
}

TEST(KitText, HasControlFindsLineBreaksAndNulAtEveryPosition) {
  // Bytes next to the ones looked for, and bytes with the high bit set,
  // must not count.
  const std::string clean = std::string("ab\x0b\x0c\x0e\x8d\x8a\x80\xff\t ") + "教室-Access-Control-Allow";
  EXPECT_FALSE(kit::HasControl(""));
  EXPECT_FALSE(kit::HasControl(clean));
  for (char bad : {'\r', '\n', '\0'}) {
    // Lengths around 8 and 16 would expose a scan by 8-byte blocks that misses a block's edge or
    // the remainder. The clean text has 38 bytes, enough for 36.
    for (std::size_t len : {1u, 7u, 8u, 9u, 16u, 17u, 36u}) {
      for (std::size_t at = 0; at < len; ++at) {
        std::string s = clean.substr(0, len);
        s[at] = bad;
        EXPECT_TRUE(kit::HasControl(s)) << "len " << len << " at " << at << " byte " << int(bad);
      }
    }
  }
}
