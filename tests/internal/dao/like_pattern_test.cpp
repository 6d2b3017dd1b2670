/*
 * Checks the builders of SQL LIKE patterns that escape with "!": a %, _ or ! in the text gets a
 * "!" in front and so matches only itself.
 */
#include "internal/dao/like_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LikePattern, WrapsTheTextAndEscapesEveryWildcardAndTheEscape) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"math", "%math%"},
      {"", "%%"},
      {"100%", "%100!%%"},
      {"a_b", "%a!_b%"},
      {"wow!", "%wow!!%"},
      // A backslash is no escape under "ESCAPE '!'": it stays as it is.
      {"c:\\d", "%c:\\d%"},
      {"%_!", "%!%!_!!%"},
      {"李老师_1", "%李老师!_1%"},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::dao::LikePattern(c.text), c.want) << c.text;
}

TEST(LikePattern, APrefixIsEscapedTheSameAndOpenOnlyAtTheEnd) {
  // The last % is the added wildcard; the one before the slash is text.
  EXPECT_EQ(internal::dao::LikePrefix("2026/rec_1%/"), "2026/rec!_1!%/%");
  EXPECT_EQ(internal::dao::LikePrefix(""), "%");
}

}  // namespace
