/*
 * Checks two small helpers against tables of inputs and expected texts: file extension lookup and
 * MD5 hex digests.
 */
#include <gtest/gtest.h>

#include "framework/tools/md5.h"
#include "tools/file_ext.h"

namespace {

TEST(FileExt, TextAfterLastDot) {
  // Letter case is kept, and the last dot counts even inside a directory name: "b.c/file" gives
  // "c/file".
  const std::pair<const char*, const char*> cases[] = {
      {"archive.tar.gz", "gz"},
      {"video.MP4", "MP4"},
      {"/ftp/a/b.c/file", "c/file"},
      {"noext", ""},
      {"ends.", ""},
      {"", ""},
      {".hidden", "hidden"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tools::GetFileExt(in), want) << in;
}

TEST(Md5, LowerCaseHexDigest) {
  // The length of 3 is passed explicitly, because a plain literal would stop at the zero byte.
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"admin", "21232f297a57a5a743894a0e4a801fc3"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
      {"密码", "a8105204604a0b11e916f3879aae3b0b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(framework::tools::Md5(in), want) << in;
}

}  // namespace
