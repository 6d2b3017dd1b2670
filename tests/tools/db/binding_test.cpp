#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "sql_fixture.h"

namespace {

using dbtest::SqlTest;
using tools::db::Null;
using tools::db::Value;

class BindingTest : public SqlTest {};

// Values reach the server unchanged whatever their type, including where a
// literal could be misread (a negative number after a minus sign).
TEST_P(BindingTest, EveryValueTypeBindsUnchanged) {
  auto e = MustOpen();
  ASSERT_TRUE(e);
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMaxU = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* sql;
    Value value;
    std::string want;  // the cell read back as text by the check below
  };
  const Case cases[] = {
      {"SELECT ? AS v", kMin, "-9223372036854775808"},
      {"SELECT ? AS v", kMaxU, "18446744073709551615"},
      {"SELECT 5 - ? AS v", -3, "8"},
      {"SELECT ? AS v", 0.1, "0.1"},
      {"SELECT ? AS v", 1e300, "1e300"},
      {"SELECT ? AS v", "a'b\\c\"d\n中", "a'b\\c\"d\n中"},
  };
  for (const auto& c : cases) {
    auto row = e->QueryRow(c.sql, {c.value});
    ASSERT_TRUE(row && *row) << c.sql << ": " << (row ? "no row" : row.error().Text());
    const auto& r = **row;
    if (std::holds_alternative<double>(c.value.Get())) {  // the server may write doubles differently
      EXPECT_DOUBLE_EQ(r.Double("v"), std::stod(c.want)) << c.sql << " " << r.Text("v");
    } else {
      EXPECT_EQ(r.Text("v"), c.want) << c.sql;
    }
  }
  auto flags = e->QueryRow("SELECT ? AS t, ? AS f, ? AS n", {true, false, Null{}});
  ASSERT_TRUE(flags && *flags) << (flags ? "no row" : flags.error().Text());
  EXPECT_TRUE((*flags)->Bool("t"));
  EXPECT_FALSE((*flags)->Bool("f"));
  EXPECT_TRUE((*flags)->IsNull("n"));
}

// Placeholder-like text inside quotes stays text; a quote inside a comment
// does not hide the placeholders after it.
TEST_P(BindingTest, QuotedTextAndCommentsAreLeftAlone) {
  auto e = MustOpen();
  ASSERT_TRUE(e);
  auto row = e->QueryRow("SELECT 'x?y' AS a, ? AS b /* it's */, ? AS c -- don't\n", {"one", 2});
  ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().Text());
  EXPECT_EQ((*row)->Text("a"), "x?y");
  EXPECT_EQ((*row)->Text("b"), "one");
  EXPECT_EQ((*row)->Int("c"), 2);
  // The driver's own placeholder form inside quoted text is text too.
  auto driver_form = e->QueryRow("SELECT ':p1' AS a, ? AS b", {"two"});
  ASSERT_TRUE(driver_form && *driver_form) << (driver_form ? "no row" : driver_form.error().Text());
  EXPECT_EQ((*driver_form)->Text("a"), ":p1");
  EXPECT_EQ((*driver_form)->Text("b"), "two");
  if (GetParam() == "postgres") {
    // A backslash is an ordinary character in PostgreSQL's quoted text, so
    // the quote after it ends the text and the placeholder is still bound.
    auto slash = e->QueryRow("SELECT 'x\\' AS a, ? AS b", {"three"});
    ASSERT_TRUE(slash && *slash) << (slash ? "no row" : slash.error().Text());
    EXPECT_EQ((*slash)->Text("a"), "x\\");
    EXPECT_EQ((*slash)->Text("b"), "three");
  }
}

// One connection runs far more distinct statements than it keeps prepared,
// and a statement dropped from its cache runs again.
TEST_P(BindingTest, ManyDistinctStatementsOnOneConnection) {
  tools::db::EngineOptions options;
  options.db.pool_size = 1;
  auto e = MustOpen(options);
  ASSERT_TRUE(e);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      auto row = e->QueryRow("SELECT ? + " + std::to_string(i) + " AS v", {1});
      ASSERT_TRUE(row && *row) << i << ": " << (row ? "no row" : row.error().Text());
      EXPECT_EQ((*row)->Int("v"), i + 1);
    }
  }
}

TEST_P(BindingTest, AStatementErrorLeavesTheConnectionUsable) {
  tools::db::EngineOptions options;
  options.db.pool_size = 1;
  auto e = MustOpen(options);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->Query("SELECT no_such_column FROM records WHERE id = ?", {1}));
  if (GetParam() == "mysql") {
    // The server has no literal for them: refused before anything is sent.
    auto nan = e->QueryRow("SELECT ? AS v", {std::nan("")});
    ASSERT_FALSE(nan);
    EXPECT_NE(nan.error().Text().find("NaN"), std::string::npos) << nan.error().Text();
  }
  auto ok = e->QueryRow("SELECT ? AS v", {7});
  ASSERT_TRUE(ok && *ok) << (ok ? "no row" : ok.error().Text());
  EXPECT_EQ((*ok)->Int("v"), 7);
}

INSTANTIATE_TEST_SUITE_P(Engines, BindingTest, ::testing::Values("mysql", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
