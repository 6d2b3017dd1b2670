#include <gtest/gtest.h>

#include "framework/server/kit/text.h"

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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kit::QuoteForLog(c.in), c.want) << c.in;
    std::string out = "prefix ";
    kit::AppendQuotedForLog(out, c.in);
    EXPECT_EQ(out, "prefix " + c.want);
  }
}
