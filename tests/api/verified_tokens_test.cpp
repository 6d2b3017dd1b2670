/*
 * Drives VerifiedTokens with a ManualClock that each test advances or holds still, so expiry is
 * checked to the second without sleeping. The first two tests fix how long a token stays known and
 * which one goes when the memory is full. The last hands the memory to api::CallerOf, which names
 * a request by its token once that token is remembered and by its remote address otherwise.
 */
#include "api/verified_tokens.h"

#include <gtest/gtest.h>

#include "api/web_server.h"

namespace {

using api::VerifiedTokens;
using framework::tools::ManualClock;

TEST(VerifiedTokens, KnowsATokenForItsTimeAfterEachVerification) {
  auto clock = std::make_shared<ManualClock>(std::chrono::system_clock::now());
  VerifiedTokens v(clock, 8, std::chrono::seconds(60));
  EXPECT_FALSE(v.Knows("a"));
  EXPECT_FALSE(v.Knows(""));
  v.Remember("");
  // The empty token is dropped on Remember, so it takes none of the 8 places.
  EXPECT_EQ(v.Size(), 0u);
  v.Remember("a");
  EXPECT_TRUE(v.Knows("a"));
  clock->Advance(std::chrono::seconds(59));
  EXPECT_TRUE(v.Knows("a"));
  v.Remember("a");  // verified again: counts from now
  clock->Advance(std::chrono::seconds(59));
  EXPECT_TRUE(v.Knows("a"));
  // Now 60 seconds after the second Remember: the lifetime's end is exclusive, known at 59 and
  // forgotten at 60.
  clock->Advance(std::chrono::seconds(1));
  EXPECT_FALSE(v.Knows("a"));
  // Expiry alone frees no place; the stale entry still counts.
  EXPECT_EQ(v.Size(), 1u);
}

TEST(VerifiedTokens, StaysBoundedDroppingTheLeastRecentlyVerified) {
  auto clock = std::make_shared<ManualClock>(std::chrono::system_clock::now());
  VerifiedTokens v(clock, 3, std::chrono::seconds(60));
  v.Remember("a");
  v.Remember("b");
  v.Remember("c");
  v.Remember("a");  // now "b" is the oldest
  v.Remember("d");
  EXPECT_EQ(v.Size(), 3u);
  EXPECT_TRUE(v.Knows("a"));
  EXPECT_FALSE(v.Knows("b"));
  EXPECT_TRUE(v.Knows("c"));
  EXPECT_TRUE(v.Knows("d"));
  for (int i = 0; i < 1000; ++i) v.Remember("t" + std::to_string(i));
  EXPECT_EQ(v.Size(), 3u);
  EXPECT_TRUE(v.Knows("t999"));
  EXPECT_FALSE(v.Knows("a"));
}

TEST(VerifiedTokens, CallerIsTheTokenOnlyOnceVerifiedElseTheAddress) {
  auto clock = std::make_shared<ManualClock>(std::chrono::system_clock::now());
  VerifiedTokens v(clock);
  v.Remember("good");
  struct Case {
    std::string name;
    framework::server::kit::Headers headers;
    framework::server::kit::Params query;
    std::string want;
  };
  // In the last case the header's unverified token hides the verified one in the query, so the
  // caller falls back to the address.
  const Case cases[] = {
      {"no token", {}, {}, "address 192.0.2.7"},
      {"a made-up token", {{"Token", "made-up"}}, {}, "address 192.0.2.7"},
      {"a verified token", {{"Token", "good"}}, {}, "token good"},
      {"a verified token in the query", {}, {{"token", "good"}}, "token good"},
      {"the header wins over the query", {{"Token", "made-up"}}, {{"token", "good"}}, "address 192.0.2.7"},
  };
  for (const auto& c : cases) {
    framework::server::kit::Request req;
    req.remote_ip = "192.0.2.7";
    req.headers = c.headers;
    req.query = c.query;
    EXPECT_EQ(api::CallerOf(req, v), c.want) << c.name;
  }
}

}  // namespace
