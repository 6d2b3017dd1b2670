#include "internal/dao/kept_matches.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using internal::dao::KeptMatches;

const KeptMatches::Clock::time_point kAt{std::chrono::hours(24 * 365 * 50)};
constexpr auto kAge = std::chrono::minutes(10);

KeptMatches::Ids IdsOf(std::size_t n) { return std::make_shared<const std::vector<std::int64_t>>(n, 1); }

// Which of `keys` are kept at number 1, in their order.
std::string Held(KeptMatches& kept, std::initializer_list<std::string> keys) {
  std::string out;
  for (const auto& k : keys) {
    if (kept.Find(k, 1, kAt) != nullptr) out += (out.empty() ? "" : " ") + k;
  }
  return out;
}

TEST(KeptMatches, AnotherNumberDropsEverythingAndLateReadsAreNotKept) {
  KeptMatches kept(1 << 20, kAge);
  kept.Keep("a", 5, IdsOf(3), kAt);
  ASSERT_NE(kept.Find("a", 5, kAt), nullptr);
  EXPECT_EQ(kept.Find("b", 5, kAt), nullptr);
  // The catalogue moved: what was read before is gone, even when a reader
  // then sees the old number again (a restored database).
  EXPECT_EQ(kept.Find("a", 6, kAt), nullptr);
  EXPECT_EQ(kept.Find("a", 5, kAt), nullptr);
  // Matches read at a number older than one seen since are not kept.
  ASSERT_EQ(kept.Find("x", 7, kAt), nullptr);
  kept.Keep("a", 6, IdsOf(3), kAt);
  EXPECT_EQ(kept.Find("a", 7, kAt), nullptr);
  kept.Keep("a", 8, IdsOf(3), kAt);
  EXPECT_NE(kept.Find("a", 8, kAt), nullptr);
}

TEST(KeptMatches, MatchesOlderThanTheLongestAgeAreNotUsed) {
  KeptMatches kept(1 << 20, kAge);
  kept.Keep("a", 5, IdsOf(3), kAt);
  kept.Keep("b", 5, IdsOf(3), kAt + kAge);
  EXPECT_NE(kept.Find("a", 5, kAt + kAge), nullptr);
  EXPECT_EQ(kept.Find("a", 5, kAt + kAge + std::chrono::seconds(1)), nullptr);
  EXPECT_EQ(kept.Find("a", 5, kAt + kAge), nullptr);  // gone for good
  EXPECT_EQ(kept.Find("b", 5, kAt), nullptr);         // a clock set back
}

TEST(KeptMatches, TheLeastRecentlyUsedGoWhenFullAndTheTooLargeAreNotKept) {
  const std::size_t one = std::string("k0").size() + 100 * sizeof(std::int64_t) + 64;
  KeptMatches kept(3 * one + 200, kAge);
  for (const char* key : {"k0", "k1", "k2"}) kept.Keep(key, 1, IdsOf(100), kAt);
  ASSERT_EQ(Held(kept, {"k0"}), "k0");  // k1 is now the least recently used
  kept.Keep("k3", 1, IdsOf(100), kAt);
  EXPECT_EQ(Held(kept, {"k0", "k1", "k2", "k3"}), "k0 k2 k3");
  kept.Keep("big", 1, IdsOf(1000), kAt);
  EXPECT_EQ(Held(kept, {"big", "k0", "k2", "k3"}), "k0 k2 k3");

  KeptMatches many(std::size_t{1} << 30, kAge);
  for (std::size_t i = 0; i <= KeptMatches::kMostSearches; ++i) many.Keep("s" + std::to_string(i), 1, IdsOf(1), kAt);
  EXPECT_EQ(Held(many, {"s0", "s1"}), "s1");
}

TEST(KeptMatches, KeysTellSearchesApart) {
  using tools::db::Value;
  auto key = [](std::string_view sql, std::vector<Value> args) { return KeptMatches::KeyOf(sql, args); };
  EXPECT_NE(key("q", {"ab", "c"}), key("q", {"a", "bc"}));
  EXPECT_NE(key("q", {"1"}), key("q", {1}));
  EXPECT_NE(key("q", {1}), key("q", {1ul}));
  EXPECT_NE(key("q", {"a"}), key("q a", {}));
  EXPECT_NE(key("q", {Value::In(std::vector<int>{1, 2})}), key("q", {Value::In(std::vector<int>{12})}));
  EXPECT_NE(key("q", {tools::db::Time{std::chrono::seconds(1)}}), key("q", {tools::db::Time{std::chrono::seconds(2)}}));
  EXPECT_EQ(key("q", {"a", 1, Value()}), key("q", {"a", 1, Value()}));
}

}  // namespace
