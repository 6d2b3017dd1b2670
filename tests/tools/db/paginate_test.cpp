#include "tools/db/paginate.h"

#include <gtest/gtest.h>

#include "tools/db/database_config.h"
#include "tools/db/dialect.h"

namespace {

TEST(PaginateWithZero, ClampsPageAndSize) {
  struct Case {
    std::int64_t page, size, offset, limit;
  };
  for (Case c : {Case{-3, 0, 0, 20}, Case{2, 10, 20, 10}, Case{0, -1, 0, 20}, Case{0, 1, 0, 1}, Case{5, 20, 100, 20},
                 // Past the end of any table: the offset saturates instead of wrapping.
                 Case{INT64_MAX, 20, INT64_MAX, 20}, Case{INT64_MAX - 1, INT64_MAX, INT64_MAX, INT64_MAX},
                 Case{INT64_MAX / 2 + 1, 2, INT64_MAX, 2}}) {
    auto p = tools::db::PaginateWithZero(c.page, c.size);
    EXPECT_EQ(p.offset, c.offset) << c.page << "/" << c.size;
    EXPECT_EQ(p.limit, c.limit) << c.page << "/" << c.size;
  }
  EXPECT_EQ(tools::db::PaginateWithZero(2, 10).Clause(), "LIMIT 10 OFFSET 20");
}

TEST(ConnectString, EveryValueIsQuotedForItsBackend) {
  tools::db::DatabaseConfig c;
  c.host = "localhost";
  c.port = 3306;
  c.username = "u";
  c.password = "a b'c\\d\" db=other";
  c.database = "school";
  c.ssl_mode = "disable";
  EXPECT_EQ(tools::db::MySqlConnectString(c),
            "host='127.0.0.1' port=3306 user='u' password='a b\\'c\\\\d\" db=other' db='school' charset='utf8mb4' "
            "connect_timeout=10 "
            "read_timeout=30 write_timeout=30");
  EXPECT_EQ(tools::db::PostgresConnectString(c),
            "postgresql://u:a%20b%27c%5Cd%22%20db%3Dother@127.0.0.1:3306/school?sslmode=disable&"
            "connect_timeout=10&keepalives=1&keepalives_idle=30&keepalives_interval=10&keepalives_count=3&"
            "options=-c%20TimeZone%3DAsia%2FShanghai%20-c%20statement_timeout%3D30000");
  c.statement_timeout = 0;  // the migration runner's connection: no limit
  EXPECT_EQ(tools::db::MySqlConnectString(c),
            "host='127.0.0.1' port=3306 user='u' password='a b\\'c\\\\d\" db=other' db='school' charset='utf8mb4' "
            "connect_timeout=10");
  EXPECT_EQ(tools::db::PostgresConnectString(c),
            "postgresql://u:a%20b%27c%5Cd%22%20db%3Dother@127.0.0.1:3306/school?sslmode=disable&"
            "connect_timeout=10&options=-c%20TimeZone%3DAsia%2FShanghai");
}

TEST(TimeCodec, EncodesPerEngineAndDecodesBothForms) {
  using tools::db::Dialect;
  using tools::db::EngineType;
  auto t = tools::db::Time(std::chrono::milliseconds(1'767'225'845'123));  // 2026-01-01 00:04:05.123 UTC
  std::string my = Dialect(EngineType::MySql).EncodeTime(t);
  std::string pg = Dialect(EngineType::Postgres).EncodeTime(t);
  EXPECT_EQ(my.size(), 23u) << my;
  EXPECT_TRUE(pg.starts_with(my)) << pg;
  EXPECT_EQ(Dialect::DecodeTime(my), t);
  EXPECT_EQ(Dialect::DecodeTime(pg), t);
  EXPECT_EQ(Dialect::DecodeTime("2026-01-01 08:04:05.123+08"), t);
  EXPECT_EQ(Dialect::DecodeTime("2026-01-01T00:04:05.123Z"), t);
  EXPECT_EQ(Dialect::DecodeTime("2025-12-31 19:04:05.123-05:00"), t);
  EXPECT_FALSE(Dialect::DecodeTime("yesterday"));
  EXPECT_FALSE(Dialect::DecodeTime("2026-01-01 08:04"));
}

}  // namespace
