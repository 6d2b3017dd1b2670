/*
 * Checks how GetOSReleaseInfo picks a name and a version out of key=value lines and what it logs
 * on the way. The table cases write their text to one scratch file and compare both values and the
 * exact list of warnings. A missing or unreadable file is reported through an empty name and one
 * warning, not through an error result.
 */
#include "tools/os_release.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "log_capture.h"

namespace {

namespace fs = std::filesystem;
using toolstest::LogCapture;

class OSRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("os_release_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Opening the file truncates it, so the cases can reuse one path, and the temporary stream is
  // closed before the path is returned.
  fs::path Write(const std::string& text) {
    auto p = dir_ / "os-release";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path dir_;
};

TEST_F(OSRelease, ReadsNameAndVersion) {
  struct Case {
    const char* what;
    std::string text;
    std::string name, version;
    std::vector<std::string> warnings;
  };
  // 5000 bytes exceed the 4096-byte buffer, so the line arrives in two pieces, yet a single
  // warning is expected.
  const std::string long_line(5000, 'x');
  // The number in a warning is how many pieces the line split into at '=': a comment or blank line
  // gives 1, PRETTY=a=b gives 3. A last line without a newline still counts.
  const Case cases[] = {
      {"quoted values", "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n", "Ubuntu", "22.04", {}},
      {"lower-case keys count", "name=Debian\nversion_id=12\n", "Debian", "12", {}},
      {"no version", "NAME=\"CentOS Linux\"\nID=centos\n", "CentOS Linux", "", {}},
      {"only outer double quotes go", "NAME='x'\"\"\nVERSION_ID=\"\"7\"\"\n", "'x'", "7", {}},
      {"blank, comment and second '=' lines are skipped with warnings",
       "# comment\n\nPRETTY=a=b\nNAME=Ubuntu\nVERSION_ID=22.04",
       "Ubuntu",
       "22.04",
       {"get split data len:1 err", "get split data len:1 err", "get split data len:3 err"}},
      {"stops once both are known", "NAME=A\nVERSION_ID=1\nbroken\nNAME=B\n", "A", "1", {}},
      {"CRLF line ends", "NAME=Ubuntu\r\nVERSION_ID=20.04\r\n", "Ubuntu", "20.04", {}},
      // Only the last buffer-sized piece of a long line is looked at; here
      // it is "NAME=Long" after 4096 filler bytes.
      {"long line keeps its last piece", std::string(4096, '#') + "NAME=Long\nVERSION_ID=1\n", "Long", "1", {}},
      {"long line filler warns once", long_line + "\nNAME=n\nVERSION_ID=v\n", "n", "v", {"get split data len:1 err"}},
  };
  for (const auto& c : cases) {
    // A fresh capture per case keeps earlier warnings out of the comparison.
    LogCapture logs;
    auto info = tools::GetOSReleaseInfo(Write(c.text));
    EXPECT_EQ(info.name, c.name) << c.what;
    EXPECT_EQ(info.version, c.version) << c.what;
    EXPECT_EQ(logs.Messages("warning"), c.warnings) << c.what;
  }
}

TEST_F(OSRelease, MissingFileGivesEmptyTextsAndOneWarning) {
  LogCapture logs;
  auto missing = dir_ / "nope";
  auto info = tools::GetOSReleaseInfo(missing);
  EXPECT_EQ(info.name, "");
  EXPECT_EQ(info.version, "");
  auto warnings = logs.Messages("warning");
  ASSERT_EQ(warnings.size(), 1u);
  // The trailing space belongs to the logged text; the read error in the next test has none.
  EXPECT_EQ(warnings[0],
            "open file:" + missing.string() + " failed, err:open " + missing.string() + ": No such file or directory ");
}

TEST_F(OSRelease, ReadErrorIsLoggedAndEndsReading) {
  LogCapture logs;
  auto info = tools::GetOSReleaseInfo(dir_);  // a directory opens but cannot be read
  EXPECT_EQ(info.name, "");
  auto warnings = logs.Messages("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "read err:read " + dir_.string() + ": Is a directory");
}

}  // namespace
