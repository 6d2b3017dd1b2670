/*
 * Checks how a password is handed to the MySQL and PostgreSQL command line tools through a private
 * file. PasswordFile writes the file in the tool's own format and removes it when the object dies.
 * MySqlToolPassword and PostgresToolPassword wrap such a file with the arguments and environment
 * changes the tool needs, so their result has to live as long as the tool needs the file.
 */
#include "framework/middleware/db/password_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace framework::middleware::db {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each tool reads its own escapes; the file is private and goes with the object.
TEST(PasswordFile, HoldsThePasswordInTheToolsFormatOnlyWhileAlive) {
  struct Case {
    const char* name;
    errors::Result<std::unique_ptr<PasswordFile>> (*make)(std::string_view);
    std::string want;
  };
  // Holds the characters the two formats treat differently: MySQL escapes the backslash, quote and
  // tab but leaves the colon, while PostgreSQL escapes the colon and backslash and leaves the
  // others.
  const std::string password = "a:b\\c\"d e\tf";
  const Case cases[] = {
      {"mysql", &PasswordFile::ForMySql, "[client]\npassword=\"a:b\\\\c\\\"d e\\tf\"\n"},
      {"postgres", &PasswordFile::ForPostgres, "*:*:*:*:a\\:b\\\\c\"d e\tf\n"},
  };
  for (const auto& c : cases) {
    auto file = c.make(password);
    ASSERT_TRUE(file) << c.name << ": " << file.error().Text();
    // The path is copied out because the object is gone when the last check needs it.
    std::string path = (*file)->Path();
    EXPECT_EQ(Slurp(path), c.want) << c.name;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    file->reset();
    EXPECT_FALSE(fs::exists(path)) << c.name;
  }
}

// A line break would start a second entry of the PostgreSQL file.
TEST(PasswordFile, RefusesALineBreakThePostgresFormatCannotCarry) {
  for (const char* password : {"one\n*:*:*:*:two", "one\rtwo"}) {
    EXPECT_FALSE(PasswordFile::ForPostgres(password)) << password;
  }
  // The MySQL format can carry the break, written as a backslash and an n, so the entry stays on
  // one line.
  auto mysql = PasswordFile::ForMySql("one\ntwo");
  ASSERT_TRUE(mysql);
  EXPECT_EQ(Slurp((*mysql)->Path()), "[client]\npassword=\"one\\ntwo\"\n");
}

// The password variables would win over the file; each tool learns the
// file's path its own way.
TEST(ToolPassword, PointsTheToolAtTheFileAndRemovesThePasswordVariables) {
  auto mysql = MySqlToolPassword("pw");
  ASSERT_TRUE(mysql) << mysql.error().Text();
  const std::string my_path = mysql->file->Path();
  EXPECT_EQ(mysql->first_args, std::vector<std::string>{"--defaults-extra-file=" + my_path});
  auto postgres = PostgresToolPassword("pw");
  ASSERT_TRUE(postgres) << postgres.error().Text();
  EXPECT_TRUE(postgres->first_args.empty());

  auto names = [](const std::vector<tools::EnvEntry>& env) {
    std::vector<std::string> out;
    // An entry without a value means the variable is taken out of the tool's environment, which is
    // shown as "removed" to tell it from one that is set.
    for (const auto& e : env) out.push_back(e.name + (e.value ? "=" + *e.value : " removed"));
    return out;
  };
  // Both variables are removed for either tool, not just the one it reads itself.
  EXPECT_EQ(names(mysql->env), (std::vector<std::string>{"MYSQL_PWD removed", "PGPASSWORD removed"}));
  EXPECT_EQ(names(postgres->env), (std::vector<std::string>{"MYSQL_PWD removed", "PGPASSWORD removed",
                                                            "PGPASSFILE=" + postgres->file->Path()}));
  // The refusal by the file format is passed on as a failure here too.
  EXPECT_FALSE(PostgresToolPassword("line\nbreak"));
}

}  // namespace
}  // namespace framework::middleware::db
