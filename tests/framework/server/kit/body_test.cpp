/*
 * Checks how request bodies reach handlers over real connections: as text through Body(), or as
 * form fields and files through GetFormFile and PostForm. Each test registers its routes on a
 * TestServer, calls Start, sends requests and compares the answer with what the handler saw.
 * Handlers put their findings in the answer or in locals captured by reference. RawExchange sends
 * requests whose exact bytes matter, and the HTTP client sends the others. The multipart tests
 * also check what is left in the temp directory.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "framework/server/kit/engine.h"
#include "test_server.h"

namespace {

namespace kit = framework::server::kit;
using kittest::TestServer;

// The request is written by hand so that it carries neither a length nor a transfer coding. Body()
// must then give an empty string rather than an error, and the time bound fails a server that
// waits for bytes that never come.
TEST(KitBody, PostWithoutContentLengthIsAnEmptyBody) {
  TestServer s;
  s.engine.Handle("POST", "/x", {[](kit::Context& c) {
                    auto b = c.Body();
                    c.String(200, b ? "len=" + std::to_string(b->size()) : "error");
                  }});
  s.Start();
  auto start = std::chrono::steady_clock::now();
  std::string out = kittest::RawExchange(s.port, "POST /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(out.substr(0, 15), "HTTP/1.1 200 OK") << out;
  EXPECT_NE(out.find("len=0"), std::string::npos) << out;
}

TEST(KitBody, ChunkedBodiesAreReadWhateverTheCodingsCase) {
  TestServer s;
  s.engine.Handle("POST", "/echo", {[](kit::Context& c) { c.String(200, "[" + c.Body().value_or("error") + "]"); }});
  s.Start();
  for (const char* coding : {"chunked", "Chunked"}) {
    // Two chunks of 5 and 6 bytes and the closing zero chunk must come out joined as the 11 bytes
    // of "hello world", with no framing left in. The header name is in mixed case as well.
    std::string req = std::string("POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\ntransfer-ENCODING: ") +
                      coding + "\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
    std::string out = kittest::RawExchange(s.port, req);
    EXPECT_EQ(out.substr(0, 15), "HTTP/1.1 200 OK") << out;
    EXPECT_NE(out.find("[hello world]"), std::string::npos) << coding << "\n" << out;
  }
}

// The done hook calls Body() after the handler already has, so the text must be kept after the
// first read. The 7 in the answer is the byte count of {"a":1}.
TEST(KitBody, BodyStaysReadableAndTheAnswerIsKept) {
  TestServer s;
  std::string seen_body, seen_answer, seen_peer;
  s.engine.Handle("POST", "/x", {[](kit::Context& c) {
                    auto first = c.Body();
                    c.Data(200, "application/json", "{\"got\":" + std::to_string(first->size()) + "}");
                  }});
  s.engine.UseDone([&](kit::Context& c) {
    seen_body = c.Body().value_or("error");
    seen_answer = c.Resp().BodyText();
    seen_peer = c.RemoteAddr();
  });
  s.Start();
  auto cli = s.Client();
  auto r = cli.Post("/x", "{\"a\":1}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"got\":7}");
  EXPECT_EQ(seen_body, "{\"a\":1}");
  EXPECT_EQ(seen_answer, "{\"got\":7}");
  EXPECT_TRUE(seen_peer.starts_with("127.0.0.1:")) << seen_peer;
  // The peer is the client's end of the connection, so its port must differ from the one the
  // server listens on.
  EXPECT_NE(seen_peer, "127.0.0.1:" + std::to_string(s.port));
}

TEST(KitBody, UnreadBodiesDoNotBreakTheNextRequestOnTheConnection) {
  TestServer s;
  s.engine.Handle("POST", "/refuse", {[](kit::Context& c) { c.AbortWithText(401, "未授权"); }});
  s.engine.Handle("POST", "/ok", {[](kit::Context& c) { c.String(200, c.Body().value_or("?")); }});
  // A multipart body is read as a form only: asking for its text leaves it unread.
  s.engine.Handle("POST", "/text-only", {[](kit::Context& c) { c.String(200, "[" + c.Body().value_or("?") + "]"); }});
  s.Start();
  auto cli = s.Client();
  // The requests share one connection. Bytes of an unread body left on it would be taken for the
  // start of the next request, so each later answer also checks that the body before it was
  // cleared away.
  cli.set_keep_alive(true);
  httplib::MultipartFormDataItems items = {{"file", std::string(100000, 'z'), "a.bin", "application/octet-stream"}};
  auto a = cli.Post("/refuse", std::string(50000, 'x'), "application/json");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 401);
  EXPECT_EQ(a->body, "未授权");
  auto b = cli.Post("/refuse", items);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 401);
  auto mp = cli.Post("/text-only", items);
  ASSERT_TRUE(mp);
  // Empty brackets mean that Body() succeeded with an empty string; an error would have shown as
  // [?].
  EXPECT_EQ(mp->body, "[]");
  auto c = cli.Post("/nowhere", "abc", "text/plain");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->status, 404);
  auto d = cli.Post("/ok", "second", "text/plain");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->body, "second");
}

TEST(KitBody, MultipartFilesAreStreamedToTempFilesAndRemovedAfterwards) {
  auto dir = std::filesystem::temp_directory_path() / ("kit-mp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto opts = kittest::QuietOptions(std::make_shared<kittest::AccessLines>());
  opts.limits.temp_dir = dir;
  TestServer s(opts);
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, a prime, so a block of power-of-two size that is lost,
  // doubled or swapped does not line up with its neighbours and shows in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  std::filesystem::path temp_seen;
  std::string saved_content;
  s.engine.Handle("POST", "/up", {[&](kit::Context& c) {
                    auto f = c.GetFormFile("file");
                    if (!f) {
                      c.String(500, f.error().Text());
                      return;
                    }
                    temp_seen = f->path;
                    // The content is copied inside the handler because the temp file is gone once
                    // the request is over, as checked below.
                    std::ifstream in(f->path, std::ios::binary);
                    saved_content.assign(std::istreambuf_iterator<char>(in), {});
                    auto ids = c.PostFormArray("ids");
                    c.String(200, f->filename + "|" + std::to_string(f->size) + "|" + c.PostForm("selected_all") + "|" +
                                      std::to_string(ids.size()) + ids[0] + ids[1]);
                  }});
  s.Start();
  auto cli = s.Client();
  httplib::MultipartFormDataItems items = {
      {"selected_all", "false", "", ""},
      {"ids", "3", "", ""},
      {"ids", "9", "", ""},
      {"file", big, "固件.bin", "application/octet-stream"},
  };
  auto r = cli.Post("/up", items);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  // The tail 239 is the count 2 followed by the two ids, 3 and 9, in the order they were sent.
  EXPECT_EQ(r->body, "固件.bin|" + std::to_string(big.size()) + "|false|239");
  // Compared as a bool so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(saved_content == big);
  EXPECT_EQ(temp_seen.parent_path(), dir);
  EXPECT_FALSE(std::filesystem::exists(temp_seen)) << "temp file left behind";
  std::filesystem::remove_all(dir);
}

TEST(KitBody, SaveUploadedFileMovesThePart) {
  TestServer s;
  auto dst = std::filesystem::temp_directory_path() / ("kit-saved-" + std::to_string(::getpid()) + ".png");
  s.engine.Handle("POST", "/logo", {[&](kit::Context& c) {
                    auto f = c.GetFormFile("file");
                    // Both arms must have the same type, so a failed GetFormFile is rewrapped as a
                    // Status and reported through the same path as a failed save.
                    auto st = f ? c.SaveUploadedFile(*f, dst) : framework::errors::Status(std::unexpected(f.error()));
                    c.String(st ? 200 : 500, st ? "ok" : st.error().Text());
                  }});
  s.Start();
  auto cli = s.Client();
  auto r = cli.Post("/logo", httplib::MultipartFormDataItems{{"file", "PNGDATA", "logo.png", "image/png"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  std::ifstream in(dst, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PNGDATA");
  std::filesystem::remove(dst);
}

TEST(KitBody, FilePartOverItsLimitFailsTheFormAndLeavesNoTempFile) {
  auto dir = std::filesystem::temp_directory_path() / ("kit-limit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto opts = kittest::QuietOptions(std::make_shared<kittest::AccessLines>());
  opts.limits.temp_dir = dir;
  TestServer s(opts);
  s.engine.Handle("POST", "/up", {[&](kit::Context& c) {
                    // The limit has to be set before GetFormFile, which reads the form.
                    c.SetMaxFileBytes(std::stoull(c.Query("limit")));
                    auto f = c.GetFormFile("file");
                    // Counted while the handler still runs, so left=0 shows that the failed read
                    // itself removed the partial file, not the cleanup after the request.
                    std::size_t left = std::distance(std::filesystem::directory_iterator(dir), {});
                    if (!f) {
                      c.String(413, f.error().Text() + (f.error().Is(kit::kFileTooLarge) ? "|is" : "|other") +
                                        "|left=" + std::to_string(left));
                      return;
                    }
                    c.String(200, std::to_string(f->size));
                  }});
  s.Start();
  auto cli = s.Client();
  const std::string file(300000, 'f');
  struct Case {
    std::string limit;
    int status;
    std::string body;
  };
  // The limit is inclusive: 300000 bytes pass at 300000 and fail at 299999. The limit of 10 is
  // passed near the start of the file, with most of the body still to come.
  const Case cases[] = {
      {std::to_string(file.size()), 200, std::to_string(file.size())},  // exactly at the limit
      {std::to_string(file.size() - 1), 413, "http: multipart file too large|is|left=0"},
      {"10", 413, "http: multipart file too large|is|left=0"},
      {"0", 200, std::to_string(file.size())},  // no limit
  };
  for (const auto& c : cases) {
    // A text field after the file: the rest of the body is still drained.
    httplib::MultipartFormDataItems items = {{"file", file, "rom.bin", "application/octet-stream"},
                                             {"after", "x", "", ""}};
    auto r = cli.Post("/up?limit=" + c.limit, items);
    ASSERT_TRUE(r) << c.limit;
    EXPECT_EQ(r->status, c.status) << c.limit;
    EXPECT_EQ(r->body, c.body) << c.limit;
  }
  // The kept-alive connection still carries a request after a refused form.
  auto again = cli.Post("/up?limit=5", httplib::MultipartFormDataItems{{"file", "123", "a.bin", ""}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "3");
  // This covers the accepted uploads too, whose temp files must go once their requests are over.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
