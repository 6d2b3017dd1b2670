#include <gtest/gtest.h>

#include <regex>

#include "framework/utils/log/log.h"

namespace {

using framework::log::FormatLine;
using framework::log::Level;

TEST(LogLine, QuotesOnlyWhenNeeded) {
  struct Case {
    std::string msg;
    std::string want;  // what follows "msg="
  };
  const Case cases[] = {
      {"plain-text_1.2", "plain-text_1.2"},
      {"", ""},
      {"two words", "\"two words\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
      {"获取设备失败：超时", "\"获取设备失败：超时\""},
      {std::string("bad\xff"), "\"bad\\xff\""},
      {"a:b", "\"a:b\""},
  };
  for (const auto& c : cases) {
    std::string line = FormatLine(Level::Info, c.msg, false);
    std::regex re(R"(^time="\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}" level=info msg=(.*)\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, re)) << line;
    EXPECT_EQ(m[1].str(), c.want) << c.msg;
  }
}

TEST(LogLine, LevelNames) {
  EXPECT_NE(FormatLine(Level::Warn, "x", false).find("level=warning "), std::string::npos);
  EXPECT_NE(FormatLine(Level::Error, "x", false).find("level=error "), std::string::npos);
  EXPECT_EQ(FormatLine(Level::Warn, "x", true).find("\x1b[33mWARN\x1b[0m["), 0u);
}

TEST(LogLine, ParseLevel) {
  EXPECT_EQ(framework::log::ParseLevel("WARN"), Level::Warn);
  EXPECT_EQ(framework::log::ParseLevel("warning"), Level::Warn);
  EXPECT_EQ(framework::log::ParseLevel("verbose"), std::nullopt);
}

}  // namespace
