// Response headers go to the library packed into as few entries as it
// allows; on the wire every header must still be a line of its own.
#include "framework/server/kit/response_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/server/kit/engine.h"
#include "test_server.h"

namespace {

namespace kit = framework::server::kit;

std::vector<std::string> HeadLines(const std::string& raw) {
  std::vector<std::string> lines;
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return lines;
  for (std::size_t at = 0; at < head_end + 2;) {
    std::size_t eol = raw.find("\r\n", at);
    lines.push_back(raw.substr(at, eol - at));
    at = eol + 2;
  }
  return lines;
}

TEST(ResponseHeaders, EachHeaderIsOneLineOnTheWireInTheOrderSet) {
  kittest::TestServer s;
  s.engine.Handle("GET", "/h", {[](kit::Context& c) {
                    c.Resp().SetHeader("X-First", "1");
                    c.Resp().SetHeader("Cache-Control", "no-store");
                    c.Resp().SetHeader("X-Empty", "");
                    // A value that tries to start a header of its own.
                    c.Resp().SetHeader("X-Bad\r\n", "a\r\nSet-Cookie: evil");
                    c.Resp().SetHeader("X-Last", "z");
                    c.Data(200, "application/json", "{}");
                  }});
  s.Start();
  std::string raw = kittest::RawExchange(s.port, "GET /h HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto lines = HeadLines(raw);
  ASSERT_FALSE(lines.empty()) << raw;
  EXPECT_EQ(lines[0], "HTTP/1.1 200 OK");
  EXPECT_TRUE(raw.ends_with("\r\n\r\n{}")) << raw;

  std::vector<std::string> ours;
  int content_type = 0, content_length = 0, connection = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto& l = lines[i];
    ASSERT_NE(l.find(": "), std::string::npos) << "not a header line: " << l;
    EXPECT_FALSE(l.starts_with("Set-Cookie")) << raw;
    std::string name = l.substr(0, l.find(": "));
    for (const char* set : {"X-First", "Cache-Control", "X-Empty", "X-Bad", "X-Last"})
      if (name == set) ours.push_back(l);
    content_type += l == "Content-Type: application/json";
    content_length += l == "Content-Length: 2";
    connection += l == "Connection: close";
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"X-First: 1", "Cache-Control: no-store",
                                            "X-Empty: ", "X-Bad: aSet-Cookie: evil", "X-Last: z"}))
      << raw;
  EXPECT_EQ(content_type, 1) << raw;
  EXPECT_EQ(content_length, 1) << raw;
  EXPECT_EQ(connection, 1) << raw;
}

// The library looks up the headers it acts on (closing the connection,
// lengths, ranges, codings); those must stay entries it can find.
TEST(ResponseHeaders, HeadersTheLibraryReadsStayEntriesOfTheirOwn) {
  kit::Headers in = {
      {"X-A", "1"}, {"connection", "close"},         {"content-type", "text/csv"}, {"Content-Range", "b"},
      {"X-B", "2"}, {"Transfer-Encoding", "chunked"}};
  httplib::Headers out;
  EXPECT_EQ(kit::PackResponseHeaders(std::move(in), out), "text/csv");
  EXPECT_EQ(out.count("Content-Type"), 0u);  // passed with the body instead
  auto value = [&](const char* name) { return out.count(name) == 1 ? out.find(name)->second : "<missing>"; };
  EXPECT_EQ(value("Connection"), "close");
  EXPECT_EQ(value("Content-Range"), "b");
  EXPECT_EQ(value("Transfer-Encoding"), "chunked");
  EXPECT_EQ(out.size(), 4u);

  httplib::Headers none;
  EXPECT_EQ(kit::PackResponseHeaders({}, none), "");
  EXPECT_TRUE(none.empty());
}

}  // namespace
