/*
 * Covers splitting, date conversion, random values, shell commands and the file lock, mostly with
 * exact expected values. Random output cannot be predicted, so its length, range and coverage are
 * checked instead. The shell and lock tests use a temporary directory and real system calls, and
 * the lock test relies on its order: take, refuse, release, take again.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "framework/tools/datetime.h"
#include "framework/tools/file_lock.h"
#include "framework/tools/random.h"
#include "framework/tools/shell.h"
#include "framework/tools/split.h"
#include "support/subprocess.h"

namespace {

namespace tools = framework::tools;
using Pieces = std::vector<std::string>;

// A negative limit means no limit, 0 gives no pieces, and a positive limit caps the count with the
// rest left unsplit: "a,b,c" with 2 gives "a" and "b,c". An empty separator splits into UTF-8
// characters, where an invalid byte comes out as U+FFFD.
TEST(Split, Table) {
  struct Case {
    std::string text, sep;
    int limit;
    Pieces want;
  };
  const Case cases[] = {
      {"a__b", "_", -1, {"a", "", "b"}},
      {"", "_", -1, {}},
      {"", "", -1, {}},
      {"ab", "", -1, {"a", "b"}},
      {"a,b,c", ",", -1, {"a", "b", "c"}},
      {",a,", ",", -1, {"", "a", ""}},
      {"abc", "x", -1, {"abc"}},
      {"a::b::c", "::", -1, {"a", "b", "c"}},
      {"a,b,c", ",", 2, {"a", "b,c"}},
      {"a,b,c", ",", 1, {"a,b,c"}},
      {"a,b,c", ",", 0, {}},
      {"a,b,c", ",", 9, {"a", "b", "c"}},
      {"中文x", "", -1, {"中", "文", "x"}},
      {"a\xff"
       "b",
       "",
       -1,
       {"a", "\xEF\xBF\xBD", "b"}},
      {"abc", "", 2, {"a", "bc"}},
      {"/app/out/1/state", "/", -1, {"", "app", "out", "1", "state"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tools::genSplit(c.text, c.sep, c.limit), c.want) << c.text << " | " << c.sep << " | " << c.limit;
    // Split takes no limit, so it is comparable only with the rows that have none.
    if (c.limit < 0) {
      EXPECT_EQ(tools::Split(c.text, c.sep), c.want) << c.text;
    }
  }
}

TEST(Dates, Table) {
  const auto shanghai = tools::Zone::Named("Asia/Shanghai");
  ASSERT_TRUE(shanghai);
  struct Case {
    std::int64_t unix;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01 08:00:00"},
      {1700000000, "2023-11-15 06:13:20"},
      {951782400, "2000-02-29 08:00:00"},
      {-1, "1970-01-01 07:59:59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tools::GetDatetimeStrFromTimestamp(c.unix, *shanghai), c.text);
    // The extra 999 ms must be dropped, not rounded. For -1 the instant is 1 ms before the epoch
    // and still has to show 07:59:59, so the conversion rounds down and not towards zero.
    auto t = std::chrono::system_clock::from_time_t(c.unix) + std::chrono::milliseconds(999);
    EXPECT_EQ(tools::GetDatetimeStr(t, *shanghai), c.text);
    EXPECT_EQ(tools::FormatDateTimeStr(c.text, *shanghai), std::chrono::system_clock::from_time_t(c.unix)) << c.text;
  }
  for (const char* bad : {"", "2023-11-15", "2023-11-15T06:13:20", "2023-02-30 00:00:00", "2023-11-15 24:00:00",
                          "2023-11-15 06:13:2x", " 2023-11-15 06:13:20"}) {
    // Text that does not match the exact layout, or names a day or hour that does not exist, gives
    // the zero time instead of an error.
    EXPECT_TRUE(tools::IsZero(tools::FormatDateTimeStr(bad, *shanghai))) << bad;
  }
  EXPECT_EQ(tools::GetDatetimeStrFromTimestamp(0, tools::Zone::Utc()), "1970-01-01 00:00:00");
  EXPECT_EQ(tools::FormatDateTimeStr("1970-01-01 00:00:10", tools::Zone::Utc()),
            std::chrono::system_clock::from_time_t(10));
}

TEST(Random, StringsAndInts) {
  EXPECT_EQ(tools::RandomString(0), "");
  EXPECT_EQ(tools::RandomString(-3), "");
  std::string s = tools::RandomString(5);
  ASSERT_EQ(s.size(), 5u);
  for (char ch : s) EXPECT_NE(tools::kDefaultAlphabet.find(ch), std::string_view::npos) << ch;

  // Every character of the alphabet turns up, multi-byte ones whole.
  std::set<std::string> seen;
  std::string zh = tools::RandomString(400, "甲乙丙");
  // Each of these characters takes three bytes in UTF-8, so 400 of them make 1200. The length
  // asked for counts characters, not bytes.
  ASSERT_EQ(zh.size(), 1200u);
  // Steps through whole characters. One cut in the middle would shift the pieces and add strings
  // outside the expected three.
  for (size_t i = 0; i < zh.size(); i += 3) seen.insert(zh.substr(i, 3));
  EXPECT_EQ(seen, (std::set<std::string>{"甲", "乙", "丙"}));

  // An alphabet of 256 characters is no special case.
  std::string alpha256;
  for (int i = 0; i < 256; ++i) alpha256 += static_cast<char>('A' + i % 26);
  EXPECT_EQ(tools::RandomString(10, alpha256).size(), 10u);

  std::set<std::int64_t> ints;
  for (int i = 0; i < 500; ++i) {
    auto v = tools::RandInt(9);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 9);
    ints.insert(v);
  }
  // With 500 draws from nine values, the chance that one never appears is negligible, so a missing
  // value points to a wrong range.
  EXPECT_EQ(ints.size(), 9u);
  EXPECT_EQ(tools::RandInt(0), 0);
}

TEST(Shell, RunsFixedCommandLines) {
  testsupport::TempDir dir;
  auto marker = dir / "made";
  // The single quotes keep a temporary path with blanks in one piece for the shell.
  EXPECT_TRUE(tools::ShellRun("echo noise; touch '" + marker.string() + "'"));
  EXPECT_TRUE(std::filesystem::exists(marker));
  auto st = tools::ShellRun("echo out; echo err >&2; exit 3");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "exit status 3");
  // The shell itself starts and reports an unknown command as status 127, so the text differs from
  // that of a program that could not be started directly.
  EXPECT_EQ(tools::ShellRun("no-such-command-here").error().Text(), "exit status 127");
}

TEST(FileLock, ExclusiveAndKeepsTheOwnersContent) {
  testsupport::TempDir dir;
  auto path = (dir / "x.pid").string();
  auto first = tools::NewFileLock(path);
  ASSERT_TRUE(first->Lock());
  ASSERT_GE(first->Fp(), 0);
  // Close-on-exec keeps the descriptor out of programs started later, which could otherwise hold
  // the lock open after the owner is gone.
  EXPECT_EQ(::fcntl(first->Fp(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // Stands for content the owner stores while holding the lock.
  ASSERT_EQ(::pwrite(first->Fp(), "1234", 4, 0), 4);

  // A second open file description is refused, and the content stays.
  auto second = tools::NewFileLock(path);
  auto st = second->Lock();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Resource temporarily unavailable");
  EXPECT_EQ(second->Fp(), -1);
  // Emptying the file must wait until the lock is held, or a refused attempt would wipe the
  // owner's content.
  EXPECT_EQ(testsupport::ReadFileText(path), "1234");

  // Released: the next owner finds the file emptied.
  EXPECT_TRUE(first->Unlock());
  EXPECT_EQ(first->Fp(), -1);
  EXPECT_TRUE(first->Unlock());  // nothing open: success
  // The object that was refused before can try again, since the failed attempt left it with no
  // open descriptor.
  ASSERT_TRUE(second->Lock());
  EXPECT_EQ(testsupport::ReadFileText(path), "");

  // The parent directory is missing, so the lock file cannot be created, and the system's reason
  // must appear in the error.
  auto nowhere = tools::NewFileLock((dir / "missing" / "x.pid").string());
  auto bad = nowhere->Lock();
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("No such file or directory"), std::string::npos);
}

}  // namespace
