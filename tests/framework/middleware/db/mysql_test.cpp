/*
 * Runs the database layer against a real MySQL server reached through its socket. Init opens one
 * handle that the whole process shares through DB(), the upgrade script works on that same handle,
 * and CloseConn takes it away again. Each fixture test therefore ends by closing the handle and
 * dropping its database over a separate admin connection. The last test needs no server, as it
 * expects the application to exit when the socket doesn't exist.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/app/app.h"
#include "framework/middleware/db/backup.h"
#include "framework/middleware/db/db.h"
#include "support/log_capture.h"
#include "support/services.h"

namespace framework::middleware::db {
namespace {

namespace fs = std::filesystem;

// Creates its table in the layer's own database through the open handle.
class TableUpgrader : public Upgrader {
 public:
  // The version lives in this object alone, so a new upgrader starts at 0 and its script is due
  // again.
  Version GetVersion() override { return {version, ""}; }
  void InitUpgradeScript(const AddFunc& add) override {
    add(
        [](unsigned, const std::string&) {
          // The chain stops at the first failure and reports false, also when no handle is open.
          // The table names utf8mb4 itself because the database default checked below is the
          // three-byte utf8, which can't store the emoji.
          return DB() &&
                 DB()->Exec("CREATE TABLE lessons (id INT PRIMARY KEY, title VARCHAR(64)) CHARACTER SET utf8mb4")
                     .has_value() &&
                 DB()->Exec("INSERT INTO lessons VALUES (1, '数学 🎓')").has_value();
        },
        1, "lessons");
  }
  bool SetVersion(unsigned num, const std::string&) override {
    version = num;
    return true;
  }
  unsigned version = 0;
};

class MySqlLayer : public testing::Test {
 protected:
  void SetUp() override {
    auto s = testsupport::MySql();
    // A backquote in the name shows it is quoted as an identifier.
    conf_.Username = s.user;
    conf_.Password = s.password;
    // The process id keeps test runs on the same server apart.
    conf_.Database = "stelvo_fw`db_" + std::to_string(::getpid());
    conf_.Socket = testsupport::MySqlSocket();
  }
  void TearDown() override {
    (void)CloseConn();
    // No database is named here, so the connection also works when the test never created one; IF
    // EXISTS covers the same case in the drop.
    auto admin = Pool::Open(PoolParams{conf_.Socket, conf_.Username, conf_.Password, "", 1});
    ASSERT_TRUE(admin) << admin.error().Text();
    ASSERT_TRUE((*admin)->Exec("DROP DATABASE IF EXISTS " + QuoteIdentifier(conf_.Database)));
  }
  Conf conf_;
};

TEST_F(MySqlLayer, CreatesTheDatabaseThroughTheSocketAndRunsTheUpgrades) {
  testsupport::LogCapture log;
  auto upgrader = std::make_shared<TableUpgrader>();
  conf_.Upgrade = upgrader;
  ASSERT_TRUE(Init(conf_));
  EXPECT_EQ(upgrader->version, 1u);
  EXPECT_EQ(log.Count("[MIDDLEWARE-DB] connect to mysql db success"), 1);

  auto rows = DB()->Query(
      "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
      "WHERE SCHEMA_NAME = DATABASE()");
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_EQ(rows->size(), 1u);
  // Servers report the same three-byte character set as utf8 or utf8mb3 depending on their
  // version, so either name passes.
  EXPECT_TRUE((*rows)[0][0] == "utf8" || (*rows)[0][0] == "utf8mb3") << *(*rows)[0][0];
  EXPECT_TRUE((*rows)[0][1] == "utf8_general_ci" || (*rows)[0][1] == "utf8mb3_general_ci") << *(*rows)[0][1];

  auto cs = DB()->Query("SELECT @@character_set_connection, DATABASE()");
  ASSERT_TRUE(cs);
  // The connection uses four-byte utf8mb4 although the database default is narrower.
  EXPECT_EQ((*cs)[0][0], "utf8mb4");
  EXPECT_EQ((*cs)[0][1], conf_.Database);

  // A second Init keeps the open handle.
  auto before = DB();
  ASSERT_TRUE(Init(conf_));
  EXPECT_EQ(DB(), before);

  ASSERT_TRUE(CloseConn());
  EXPECT_EQ(DB(), nullptr);
  // The copy in before outlives the close, and using it must give an error instead of running the
  // statement.
  EXPECT_FALSE(before->Exec("SELECT 1"));
}

TEST_F(MySqlLayer, RealDumpToolReadsTheOptionFile) {
  // The upgrader's table and row are the content looked for in the dump; the emoji shows that
  // four-byte characters survive the trip.
  conf_.Upgrade = std::make_shared<TableUpgrader>();
  ASSERT_TRUE(Init(conf_));
  const fs::path dir = fs::temp_directory_path() / ("stelvo-realdump-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto st = Dump(DumpParams{dir.string(), conf_.Database, conf_.Username, conf_.Password, conf_.Socket});
  ASSERT_TRUE(st) << st.error().Text();
  std::ifstream in(dir / (conf_.Database + "_backup.sql"));
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("CREATE TABLE `lessons`"), std::string::npos);
  EXPECT_NE(ss.str().find("数学 🎓"), std::string::npos);
  fs::remove_all(dir);
}

TEST_F(MySqlLayer, WrongPasswordFailsWithoutShowingIt) {
  testsupport::LogCapture log;
  conf_.Password = "wrong-secret-42";
  auto st = Init(conf_);
  ASSERT_FALSE(st);
  EXPECT_EQ(DB(), nullptr);
  EXPECT_EQ(log.Count("[MIDDLEWARE-DB] connect to mysql db failed, err:"), 1);
  EXPECT_EQ(log.All().find("wrong-secret-42"), std::string::npos);
  // TearDown logs in with conf_, so the right password has to be back before it runs.
  conf_.Password = testsupport::MySql().password;
}

TEST_F(MySqlLayer, ApplicationOpensTheLayerWhenAsked) {
  auto conf = app::Conf::New("dbapp", "", "", "", 0, 0);
  conf->UseDB(std::make_shared<Conf>(conf_));
  auto application = app::APP::Init("dbapp", "1", "", "", conf);
  ASSERT_NE(application, nullptr);
  // The test never calls the layer's own Init, so an open handle here comes from the application's
  // start.
  ASSERT_NE(DB(), nullptr);
  auto rows = DB()->Query("SELECT DATABASE()");
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0][0], conf_.Database);
}

TEST(MySqlLayerDeathTest, ApplicationEndsWhenTheLayerCannotOpen) {
  // This style runs the test binary afresh for the child instead of going on from a fork, which
  // matters when earlier tests may have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto bad = std::make_shared<Conf>();
  bad->Username = "nobody";
  bad->Database = "stelvo_never";
  bad->Socket = "/nonexistent/mysqld.sock";
  auto conf = app::Conf::New("dbapp", "", "", "", 0, 0);
  conf->UseDB(bad);
  // The child must exit with code 1, and its stderr must name the socket that could not be
  // reached.
  EXPECT_EXIT((void)app::APP::Init("dbapp", "1", "", "", conf), testing::ExitedWithCode(1),
              "COMM-APP.*/nonexistent/mysqld.sock");
}

}  // namespace
}  // namespace framework::middleware::db
