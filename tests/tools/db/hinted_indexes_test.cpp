// Every index that a statement names in a hint exists once the migrations
// have run, on both engines.
#include "tools/db/hinted_indexes.h"

#include "sql_fixture.h"

namespace {

// Answers one row, column "n": the indexes of that name on that table.
constexpr std::string_view kMySqlIndexNamed =
    "SELECT COUNT(DISTINCT index_name) AS n FROM information_schema.statistics "
    "WHERE table_schema = DATABASE() AND table_name = ? AND index_name = ?";
constexpr std::string_view kPostgresIndexNamed =
    "SELECT COUNT(*) AS n FROM pg_indexes WHERE schemaname = current_schema() AND tablename = ? AND indexname = ?";

class HintedIndexes : public dbtest::SqlTest {};

TEST_P(HintedIndexes, EachOneExistsInTheMigratedSchema) {
  auto db = MustOpen();
  ASSERT_TRUE(db);
  const std::string_view sql = server_.type == "mysql" ? kMySqlIndexNamed : kPostgresIndexNamed;
  for (const auto& index : tools::db::kHintedIndexes) {
    auto row = db->QueryRow(sql, {index.table, index.name});
    ASSERT_TRUE(row) << row.error().Text();
    ASSERT_TRUE(*row);
    EXPECT_EQ((**row).Int("n"), 1) << index.table << "." << index.name << " is named in a hint but not in the schema";
  }
  // The check itself sees a missing index.
  auto none = db->QueryRow(sql, {std::string_view("courses"), std::string_view("idx_courses_no_such_index")});
  ASSERT_TRUE(none && *none);
  EXPECT_EQ((**none).Int("n"), 0);
  db->Close();
}

INSTANTIATE_TEST_SUITE_P(Engines, HintedIndexes, ::testing::Values("mysql", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
