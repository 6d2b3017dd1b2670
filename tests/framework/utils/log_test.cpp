/*
 * Tests how a log line is built and how it reaches the output. FormatLine is called directly for
 * quoting, escapes, level names and the request id, with its last argument choosing between the
 * key=value form and the coloured terminal form. CallerSuffixOf turns a file and a function
 * signature into the short tag that Errorf and Warnln append. The last test goes the whole way and
 * replaces the shared output and terminal setting, which it has to put back.
 */
#include "framework/utils/log/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "framework/utils/log/escape.h"

namespace {

using framework::log::FormatLine;
using framework::log::Level;

TEST(LogLine, QuotesOnlyWhenNeeded) {
  struct Case {
    std::string msg;
    std::string want;  // what follows "msg="
  };
  // Letters, digits, '-', '.' and '_' stay bare, as does the empty text; a space, a quote, a line
  // break or tab, a colon or a non-ASCII byte brings quotes round the whole message.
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
    // A dot in this pattern does not match a line break, so a message whose newline was left raw
    // would fail the match.
    std::regex re(R"(^time="\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}" level=info msg=(.*)\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, re)) << line;
    EXPECT_EQ(m[1].str(), c.want) << c.msg;
  }
}

// What could forge or hide text where the line is read: bytes outside
// valid UTF-8, C1 controls, bidirectional overrides and isolates.
TEST(LogLine, EscapesWhatWouldForgeOrHideText) {
  struct Case {
    std::string name, msg, want;  // want: what follows "msg="
  };
  const Case cases[] = {
      {"a lone high byte",
       "a\x80"
       "b",
       "\"a\\x80b\""},
      {"a cut sequence", "a\xe6\x95", "\"a\\xe6\\x95\""},
      {"an overlong slash", "\xc0\xaf", "\"\\xc0\\xaf\""},
      {"a surrogate", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
      {"C1 NEL", "a\u0085b", "\"a\\u0085b\""},
      {"C1 CSI", "\u009b31m", "\"\\u009b31m\""},
      {"right-to-left override", "user\u202Egpj.exe", "\"user\\u202egpj.exe\""},
      {"left-to-right embedding", "\u202Ax", "\"\\u202ax\""},
      {"first strong isolate", "a\u2068b", "\"a\\u2068b\""},
      {"pop directional isolate", "a\u2069", "\"a\\u2069\""},
      {"right-to-left isolate", "\u2067x", "\"\\u2067x\""},
      {"kept: Chinese and accents", "教室é", "\"教室é\""},
      {"kept: an emoji", "\U0001F600", "\"\U0001F600\""},
  };
  for (const auto& c : cases) {
    std::string line = FormatLine(Level::Info, c.msg, false);
    const auto at = line.find(" msg=");
    ASSERT_NE(at, std::string::npos) << c.name;
    // Skips the 5 characters of " msg=" and drops the final newline, hence the 6.
    EXPECT_EQ(line.substr(at + 5, line.size() - at - 6), c.want) << c.name;
    // The same for values other code quotes itself.
    std::string out;
    for (std::size_t i = 0; i < c.msg.size();) {
      auto b = static_cast<unsigned char>(c.msg[i]);
      if (b < 0x80) {
        out += c.msg[i++];
      } else {
        // The call appends its piece and returns how many input bytes it used; the loop ends only
        // if that is at least 1.
        i += framework::log::AppendNonAsciiForLog(out, c.msg, i);
      }
    }
    // Holds because no message here has an ASCII character that would itself need an escape.
    EXPECT_EQ("\"" + out + "\"", c.want) << c.name;
  }
}

TEST(LogLine, LevelNames) {
  EXPECT_NE(FormatLine(Level::Warn, "x", false).find("level=warning "), std::string::npos);
  EXPECT_NE(FormatLine(Level::Error, "x", false).find("level=error "), std::string::npos);
  EXPECT_EQ(FormatLine(Level::Warn, "x", true).find("\x1b[33mWARN\x1b[0m["), 0u);
}

TEST(LogLine, RequestIdWhileTheScopeLives) {
  EXPECT_EQ(FormatLine(Level::Info, "x", false).find("request_id"), std::string::npos);
  {
    framework::log::RequestScope outer("r-1");
    EXPECT_NE(FormatLine(Level::Info, "x", false).find(" msg=x request_id=r-1\n"), std::string::npos);
    {
      framework::log::RequestScope inner("r-2");
      EXPECT_NE(FormatLine(Level::Warn, "x", true).find(" [r-2]\n"), std::string::npos);
    }
    // Ending the inner scope brings back the outer id instead of clearing it.
    EXPECT_EQ(framework::log::CurrentRequestID(), "r-1");
  }
  EXPECT_EQ(framework::log::CurrentRequestID(), "");
  EXPECT_EQ(FormatLine(Level::Info, "x", false).find("request_id"), std::string::npos);
}

TEST(LogLine, ParseLevel) {
  EXPECT_EQ(framework::log::ParseLevel("WARN"), Level::Warn);
  EXPECT_EQ(framework::log::ParseLevel("warning"), Level::Warn);
  EXPECT_EQ(framework::log::ParseLevel("verbose"), std::nullopt);
}

TEST(LogLine, CallerSuffix) {
  struct Case {
    const char* file;
    const char* function;
    const char* want;
  };
  // The name keeps its last namespace, the class and the function, joined by dots; return type,
  // parameters, template arguments, {anonymous} and lambda parts go. So
  // framework::app::Box<T>::Put(T) becomes app.Box.Put. The path counts too: the cases under cmd
  // and tests, and the empty one, give dashes in place of a name.
  const Case cases[] = {
      {"/w/app/src/framework/app/app.cpp", "int framework::app::APP::Run()", " <stelvo app.APP.Run 42>"},
      {"../src/framework/tools/shell.cpp", "framework::errors::Status framework::tools::ShellRun(std::string_view)",
       " <stelvo tools.ShellRun 42>"},
      {"/w/src/framework/middleware/verify_code/verify_code.cpp",
       "void framework::middleware::verify_code::{anonymous}::Sweep()", " <stelvo verify_code.Sweep 42>"},
      {"/w/src/framework/app/x.cpp", "void framework::app::Box<T>::Put(T) [with T = int]", " <stelvo app.Box.Put 42>"},
      {"/w/src/framework/app/pprof.cpp", "framework::app::StartDebugListener(uint16_t)::<lambda()>",
       " <stelvo app.StartDebugListener 42>"},
      {"/w/src/internal/dao/device.cpp", "std::vector<Device> internal::dao::Dao::Devices() const",
       " <stelvo dao.Dao.Devices 42>"},
      // Two path segments: no group name.
      {"/w/src/init/load_config.cpp", "framework::errors::Status init::loadConfig(Store&)", " <init.loadConfig 42>"},
      // The entry's own functions and code outside the source tree.
      {"/w/src/cmd/stelvo/main.cpp", "int main(int, char**)", " <- ->"},
      {"/w/src/cmd/stelvo/main.cpp", "void {anonymous}::RegisterServices(const RegisterFunc&)", " <- ->"},
      {"/w/tests/framework/app/probe.cpp", "int main(int, char**)", " <- ->"},
      {"", "", " <- ->"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(framework::log::CallerSuffixOf(c.file, c.function, 42), c.want) << c.file << " " << c.function;
  }
}

TEST(LogLine, SuffixFollowsTheFinishedMessage) {
  std::vector<std::string> lines;
  framework::log::SetOutput([&](std::string_view l) { lines.emplace_back(l); });
  framework::log::SetTerminal(false);
  framework::log::Errorf("{} save course error:{}", "[X]", "磁盘已满");
  framework::log::Warnln({}, "a", 1, "b");
  framework::log::Infof("{} no suffix", "[X]");
  // Must come before the ASSERT: a failed one returns at once, and the logger would be left with a
  // lambda that refers to the dead lines vector.
  framework::log::ResetOutput();
  framework::log::SetTerminal(std::nullopt);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" level=error msg=\"[X] save course error:磁盘已满 <- ->\"\n"), std::string::npos)
      << lines[0];
  // Two spaces: Warnln leaves one after its last argument and the tag begins with its own.
  EXPECT_NE(lines[1].find(" level=warning msg=\"a 1 b  <- ->\"\n"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" level=info msg=\"[X] no suffix\"\n"), std::string::npos) << lines[2];
}

}  // namespace
