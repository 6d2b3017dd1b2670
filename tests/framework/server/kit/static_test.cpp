/*
 * Serves a small directory tree over real HTTP and checks what comes back: bodies, ranges,
 * conditional answers, refusals and download headers. The fixture builds the tree on disk before
 * each of its tests; a test then registers its routes, starts the server and sends requests. The
 * server is a local of the test body, so it has stopped before the tree is removed. The
 * disposition test needs neither server nor tree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "framework/server/kit/engine.h"
#include "test_server.h"

namespace {

namespace fs = std::filesystem;
namespace kit = framework::server::kit;
using kittest::TestServer;

class KitStatic : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("kit-static-" + std::to_string(::getpid()));
    // A killed run with the same process id may have left its tree behind, and creating the links
    // and the pipe fails on names that exist.
    fs::remove_all(base_);
    fs::create_directories(base_ / "root" / "course");
    fs::create_directories(base_ / "outside");
    Write(base_ / "root" / "course" / "a.mp4", "0123456789");
    Write(base_ / "outside" / "secret.txt", "secret");
    // Both links lie inside the root, but this one's target is outside and the next one's inside,
    // so only the resolved target tells them apart.
    fs::create_symlink(base_ / "outside" / "secret.txt", base_ / "root" / "escape.txt");
    fs::create_symlink(base_ / "root" / "course" / "a.mp4", base_ / "root" / "inside.mp4");
    // The root itself reached through a link, as operators set it up.
    fs::create_directory_symlink(base_ / "root", base_ / "root-link");
    // A plain open of a named pipe for reading blocks until a writer comes, and here none ever
    // does.
    ASSERT_EQ(::mkfifo((base_ / "root" / "pipe.mp4").c_str(), 0644), 0);
  }
  void TearDown() override { fs::remove_all(base_); }
  static void Write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

  fs::path base_;
};

TEST_F(KitStatic, ServesFilesWithRangeHeadAndConditionals) {
  TestServer s;
  // The root is given as a link while inside.mp4 points into the real directory, so whether a file
  // lies inside must be judged on resolved paths.
  ASSERT_TRUE(s.engine.Root().Static("/ftp", base_ / "root-link"));
  s.Start();
  auto cli = s.Client();

  auto full = cli.Get("/ftp/course/a.mp4");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 200);
  EXPECT_EQ(full->body, "0123456789");
  EXPECT_EQ(full->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(full->get_header_value("Accept-Ranges"), "bytes");
  // The conditional cases below send these two values back, so empty ones would leave those cases
  // proving nothing.
  const std::string etag = full->get_header_value("ETag");
  const std::string last_modified = full->get_header_value("Last-Modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(last_modified.empty());

  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
    std::string body;
    // Empty when the answer should have no such header: the client returns an empty string for a
    // missing one.
    std::string content_range;
  };
  // Range ends are inclusive and the file's 10 bytes sit at 0 to 9. So bytes=2-5 gives 4 bytes,
  // bytes=-3 starts at 10 - 3 = 7, and bytes=10- starts just past the end and gets 416. An
  // If-Range that no longer matches drops the range, and the whole file comes with 200.
  const Case cases[] = {
      {"range", {{"Range", "bytes=2-5"}}, 206, "2345", "bytes 2-5/10"},
      {"open range", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {"suffix range", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {"range past end", {{"Range", "bytes=10-"}}, 416, "", "bytes */10"},
      {"several ranges: whole file", {{"Range", "bytes=0-1,4-5"}}, 200, "0123456789", ""},
      {"etag matches", {{"If-None-Match", etag}}, 304, "", ""},
      {"etag differs", {{"If-None-Match", "\"other\""}}, 200, "0123456789", ""},
      {"not modified since", {{"If-Modified-Since", last_modified}}, 304, "", ""},
      {"modified since", {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:01 GMT"}}, 200, "0123456789", ""},
      {"if-range stale: whole file", {{"Range", "bytes=2-5"}, {"If-Range", "\"old\""}}, 200, "0123456789", ""},
      {"if-range current", {{"Range", "bytes=2-5"}, {"If-Range", etag}}, 206, "2345", "bytes 2-5/10"},
  };
  for (const auto& c : cases) {
    auto r = cli.Get("/ftp/course/a.mp4", c.headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
    EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range) << c.name;
  }

  // HEAD must announce the length a GET would send, yet carry no body.
  auto head = cli.Head("/ftp/course/a.mp4");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "10");
  EXPECT_EQ(head->body, "");

  auto linked = cli.Get("/ftp/inside.mp4");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->status, 200) << "links that stay inside the root are followed";
  EXPECT_EQ(linked->body, "0123456789");
}

TEST_F(KitStatic, RefusesEscapesListingsAndEmptyRoots) {
  TestServer s;
  ASSERT_TRUE(s.engine.Root().Static("/ftp", base_ / "root"));
  EXPECT_FALSE(s.engine.Root().Static("/empty", ""));
  s.Start();
  auto cli = s.Client();
  // The client sends these as written, so decoding is left to the server: %2e is a dot, %2f a
  // slash, and %00 a NUL that would end a C string right after a.mp4.
  const std::string attempts[] = {
      "/ftp/../outside/secret.txt",
      "/ftp/course/../../outside/secret.txt",
      "/ftp/%2e%2e/outside/secret.txt",
      "/ftp/%2E%2E%2foutside%2fsecret.txt",
      "/ftp/course%2fa.mp4",
      "/ftp/course/a.mp4%00.txt",
      "/ftp/escape.txt",
      "/ftp/pipe.mp4",  // never waits for a writer
      "/ftp/course/",
      "/ftp/course",
      "/ftp/",
      "/empty/x",
  };
  for (const auto& path : attempts) {
    auto r = cli.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_TRUE(r->status == 400 || r->status == 404) << path << " -> " << r->status;
    EXPECT_EQ(r->body.find("secret"), std::string::npos) << path;
    // These are the first bytes of a.mp4, which the %2f and %00 paths would return if they were
    // resolved to that file.
    EXPECT_EQ(r->body.find("0123"), std::string::npos) << path;
  }
  // The raw bytes, as a client that does not clean paths sends them.
  std::string raw =
      kittest::RawExchange(s.port, "GET /ftp/../../../../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(raw.find("root:"), std::string::npos);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 400")) << raw;
}

TEST_F(KitStatic, StaticDirectoriesFollowTheMiddlewareOrder) {
  TestServer s;
  ASSERT_TRUE(s.engine.Root().Static("/upload", base_ / "root"));
  // Registered between the two directories: /upload keeps the chain it had and stays open, while
  // /ftp below runs this check first.
  s.engine.Use([](kit::Context& c) {
    std::string token = c.Header("Token");
    // The query counts only when the header gives nothing, which lets a plain link carry the
    // token.
    if (token.empty()) token = c.Query("token");
    if (token != "good") c.AbortWithText(401, "未授权");
  });
  ASSERT_TRUE(s.engine.Root().Static("/ftp", base_ / "root"));
  s.Start();
  auto cli = s.Client();
  auto pub = cli.Get("/upload/course/a.mp4");
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->status, 200);
  auto denied = cli.Get("/ftp/course/a.mp4");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  auto with_query = cli.Get("/ftp/course/a.mp4?token=good");
  ASSERT_TRUE(with_query);
  EXPECT_EQ(with_query->status, 200);
  EXPECT_EQ(with_query->body, "0123456789");
}

TEST(KitAttachment, DispositionCarriesNoQuoteOrLineBreak) {
  struct Case {
    std::string name;
    std::string want;
  };
  // In the quoted filename each character outside ASCII, quote, slash, backslash or line break
  // byte becomes one underscore; filename* keeps them all, percent-encoded byte by byte. The two
  // Chinese characters thus give two underscores in the first form and six encoded bytes in the
  // second.
  const Case cases[] = {
      {"report.mp4", "attachment; filename=\"report.mp4\"; filename*=UTF-8''report.mp4"},
      {"课程 1.mp4", "attachment; filename=\"__ 1.mp4\"; filename*=UTF-8''%E8%AF%BE%E7%A8%8B%201.mp4"},
      {"a\"b\r\nSet-Cookie: x=1.mp4",
       "attachment; filename=\"a_b__Set-Cookie: x=1.mp4\"; filename*=UTF-8''a%22b%0D%0ASet-Cookie%3A%20x%3D1.mp4"},
      {"../x\\y.mp4", "attachment; filename=\".._x_y.mp4\"; filename*=UTF-8''..%2Fx%5Cy.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::AttachmentDisposition(c.name), c.want) << c.name;
}

TEST_F(KitStatic, AttachmentsAreStreamedWithRange) {
  TestServer s;
  s.engine.Handle("GET", "/download", {[&](kit::Context& c) {
                    auto f = kit::OpenFile(base_ / "root" / "course" / "a.mp4");
                    if (!f) return c.String(500, "open");
                    // Two Chinese characters and a quote make the three underscores before the 1;
                    // a quote, CR and LF make the three after it.
                    c.SendFile(*f, "课程\"1\"\r\n.mp4");
                  }});
  s.Start();
  auto cli = s.Client();
  auto r = cli.Get("/download", {{"Range", "bytes=0-3"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, "0123");
  // Read raw: the test client decodes percent signs in header values.
  std::string raw = kittest::RawExchange(s.port, "GET /download HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(raw.find("\r\nContent-Disposition: attachment; filename=\"___1___.mp4\"; "
                     "filename*=UTF-8''%E8%AF%BE%E7%A8%8B%221%22%0D%0A.mp4\r\n"),
            std::string::npos)
      << raw;
  EXPECT_EQ(r->get_header_value_count("Set-Cookie"), 0u);
}

}  // namespace
