/*
 * Checks path rewriting between a stored prefix and a request prefix in both directions, then the
 * process-wide instance that can be set once. The second test takes that instance from unset to
 * set and nothing here resets it, so it needs a process in which SetFtpPath has not yet succeeded.
 */
#include "internal/util/ftp_path.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using internal::util::FTPPath;

TEST(FTPPath, TranslatesFirstOccurrenceBothWays) {
  struct Case {
    const char* what;
    std::string path, request, stored, requested;
  };
  // In the second row only the leading /ftp changes; replacing every match would give
  // /web/ftp/x/web/ftp/y.mp4. An empty prefix matches at position 0, so the other prefix lands in
  // front with no slash added.
  const Case cases[] = {
      {"prefix at the front", "/data/ftp", "/ftp", "/data/ftp/dev1/course/a.mp4", "/ftp/dev1/course/a.mp4"},
      {"only the first occurrence", "/ftp", "/web/ftp", "/ftp/x/ftp/y.mp4", "/web/ftp/x/ftp/y.mp4"},
      {"empty stored prefix goes in front", "", "/ftp", "a.mp4", "/ftpa.mp4"},
  };
  for (const auto& c : cases) {
    FTPPath p(c.path, c.request);
    EXPECT_EQ(p.GetRequestPath(c.stored), c.requested) << c.what;
    EXPECT_EQ(p.FromRequestPath(c.requested), c.stored) << c.what;
  }
  FTPPath p("/data/ftp", "/ftp");
  EXPECT_EQ(p.GetRequestPath("/other/a.mp4"), "/other/a.mp4");
  EXPECT_EQ(p.FromRequestPath("/upload/a.png"), "/upload/a.png");
  EXPECT_EQ(p.GetRequestPath("/srv/data/ftp/a"), "/srv/ftp/a");  // wherever it stands
}

// The root is decided once: a later attempt (a configuration change, a
// second caller) must not move it under the readers that hold it.
TEST(FtpPathParser, DecidedOnceForTheWholeProcess) {
  EXPECT_EQ(internal::util::FtpPathParser().Path(), "");
  ASSERT_TRUE(internal::util::SetFtpPath(FTPPath("/data/ftp", "/ftp")));
  // Sized before the threads start, so each thread writes its own slot and needs no lock.
  std::vector<const FTPPath*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &internal::util::FtpPathParser(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->Path(), "/data/ftp");
  EXPECT_EQ(seen[0]->RequestPath(), "/ftp");

  EXPECT_FALSE(internal::util::SetFtpPath(FTPPath("/elsewhere", "/x")));
  EXPECT_EQ(&internal::util::FtpPathParser(), seen[0]);
  EXPECT_EQ(internal::util::FtpPathParser().Path(), "/data/ftp");
}

}  // namespace
