#include "framework/config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "framework/utils/log/log.h"
#include "init/load_config.h"
#include "support/subprocess.h"

namespace {

namespace config = framework::config;
namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WaitUntil;

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::trunc) << text;
}

// Sets an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(ConfigSearch, FirstFileInOrderIsReadAsYaml) {
  struct Case {
    std::vector<std::string> files;  // "1/name" or "2/name" for the two dirs
    std::string want;                // "1/name", or "" for not found
  };
  const Case cases[] = {
      {{"1/config.json", "2/config.yaml"}, "1/config.json"},
      {{"2/config.yaml"}, "2/config.yaml"},
      {{"1/config.yml", "1/config.yaml"}, "1/config.yaml"},
      {{"1/config", "1/config.ini"}, "1/config.ini"},
      {{"1/config", "2/config.json"}, "1/config"},
      {{"1/config.txt"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    TempDir root;
    for (const auto& f : c.files) Write(root / f, "project:\n  env: '" + f + "'\n");
    config::Store store({root / "1", root / "2"});
    auto st = store.Load();
    if (c.want.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), "Config File \"config\" Not Found in \"[" + (root / "1").string() + " " +
                                       (root / "2").string() + "]\"");
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(store.FilePath(), root / c.want);
    EXPECT_EQ(store.GetString("project.env"), c.want);  // JSON-named, YAML-read
  }
}

TEST(ConfigValues, KeysOverridesAndSections) {
  config::Store store;
  ASSERT_TRUE(store.LoadText(R"(
Project:
  Env: prod
  uploadPath: /srv/up
mysql:
  host: db.local
  port: "3306"
  showSql: 1
  autoMigrate: "true"
list: [a, b]
)"));
  EXPECT_EQ(store.GetString("project.env"), "prod");
  EXPECT_EQ(store.GetString("PROJECT.UPLOADPATH"), "/srv/up");
  EXPECT_TRUE(store.IsSet("mysql.host"));
  EXPECT_FALSE(store.IsSet("mysql.nothing"));

  ScopedEnv env("PROJECT.ENV", "dev");
  ScopedEnv empty("PROJECT.UPLOADPATH", "");
  ScopedEnv host("MYSQL.HOST", "elsewhere");
  ScopedEnv app("APP.VERSION", "from-env");
  EXPECT_EQ(store.GetString("project.env"), "prod");  // overrides are off until switched on
  store.SetEnvOverride(true);
  EXPECT_EQ(store.GetString("project.env"), "dev");
  EXPECT_EQ(store.GetString("project.uploadPath"), "/srv/up");  // an empty variable does not win
  EXPECT_EQ(store.GetString("mysql.host"), "elsewhere");

  // Program values win over both.
  store.Set("app.version", "1.0.0");
  EXPECT_EQ(store.GetString("App.Version"), "1.0.0");

  // A section is decoded from the file alone, with weak typing.
  auto mysql = store.GetSection("MySQL");
  EXPECT_EQ(mysql.String("host"), "db.local");
  EXPECT_EQ(mysql.Int("port").value(), 3306);
  EXPECT_TRUE(mysql.Bool("showsql").value());
  EXPECT_TRUE(mysql.Bool("autoMigrate").value());
  EXPECT_EQ(store.GetStringSlice("list"), (std::vector<std::string>{"a", "b"}));
}

// The watch, driven by change notifications: the poll is set far beyond
// the test's time so it cannot be what notices.
class ConfigWatch : public ::testing::Test {
 protected:
  void Start(const fs::path& file_dir) {
    store_.SetSearchDirs({file_dir});
    ASSERT_TRUE(store_.Load());
    ASSERT_TRUE(store_.StartWatch(std::chrono::hours(1)));
  }
  bool Sees(const std::string& want) {
    return WaitUntil([&] { return store_.GetString("project.env") == want; }, std::chrono::seconds(5));
  }
  // Waits until the watch has re-read the file n more times.
  bool Reread(std::uint64_t before, std::uint64_t n = 1) {
    return WaitUntil([&] { return store_.ReloadAttempts() >= before + n; }, std::chrono::seconds(5));
  }
  TempDir dir_;
  config::Store store_;
};

TEST_F(ConfigWatch, EditBadEditAndEditorRename) {
  auto file = dir_ / "config.yaml";
  Write(file, "project:\n  env: one\n  keep: k\n");
  Start(dir_.path());

  Write(file, "project:\n  env: two\n  keep: k\n");
  ASSERT_TRUE(Sees("two"));

  // A broken file keeps every old value.
  auto before = store_.ReloadAttempts();
  Write(file, "project:\n  env: [three\n");
  ASSERT_TRUE(Reread(before));
  EXPECT_EQ(store_.GetString("project.env"), "two");
  EXPECT_EQ(store_.GetString("project.keep"), "k");

  // Editors write a new file and rename it over the old one.
  Write(dir_ / ".config.yaml.swp", "project:\n  env: four\n");
  fs::rename(dir_ / ".config.yaml.swp", file);
  ASSERT_TRUE(Sees("four"));
  EXPECT_EQ(store_.GetString("project.keep"), "");  // the new file as a whole
}

TEST_F(ConfigWatch, RemovedThenRecreated) {
  auto file = dir_ / "config.yaml";
  Write(file, "project:\n  env: one\n");
  Start(dir_.path());
  fs::remove(file);
  std::this_thread::yield();
  EXPECT_EQ(store_.GetString("project.env"), "one");  // gone: the old values stay
  Write(file, "project:\n  env: again\n");
  ASSERT_TRUE(Sees("again"));
}

// A truncate-then-write save seen between its two steps (or "> file")
// keeps every setting; the write that follows is read as usual.
TEST_F(ConfigWatch, EmptiedThenRewritten) {
  auto file = dir_ / "config.yaml";
  Write(file, "project:\n  env: one\n  keep: k\n");
  Start(dir_.path());
  for (const std::string empty : {"", "# nothing yet\n"}) {
    auto before = store_.ReloadAttempts();
    Write(file, empty);
    ASSERT_TRUE(Reread(before));
    EXPECT_EQ(store_.GetString("project.env"), "one");
    EXPECT_EQ(store_.GetString("project.keep"), "k");
  }
  Write(file, "project:\n  env: again\n");
  ASSERT_TRUE(Sees("again"));
  EXPECT_EQ(store_.GetString("project.keep"), "");
}

TEST_F(ConfigWatch, SymlinkRetargetAndTargetEdit) {
  Write(dir_ / "a" / "one.yaml", "project:\n  env: one\n");
  Write(dir_ / "b" / "two.yaml", "project:\n  env: two\n");
  fs::create_directories(dir_ / "etc");
  fs::create_symlink(dir_ / "a" / "one.yaml", dir_ / "etc" / "config.yaml");
  Start(dir_ / "etc");
  EXPECT_EQ(store_.GetString("project.env"), "one");

  // Retarget the way "ln -sfn" does: a new link renamed over the old one.
  fs::create_symlink(dir_ / "b" / "two.yaml", dir_ / "etc" / ".tmp-link");
  fs::rename(dir_ / "etc" / ".tmp-link", dir_ / "etc" / "config.yaml");
  ASSERT_TRUE(Sees("two"));

  // Edits of the new target, in its own directory, are seen too.
  Write(dir_ / "b" / "two.yaml", "project:\n  env: two-edited\n");
  ASSERT_TRUE(Sees("two-edited"));
}

TEST_F(ConfigWatch, ReadersSeeAllOldOrAllNew) {
  auto file = dir_ / "config.yaml";
  Write(file, "a: 0\nb: 0\n");
  Start(dir_.path());
  std::atomic<bool> stop{false}, mixed{false};
  std::thread reader([&] {
    while (!stop) {
      auto snap = store_.Snapshot();
      if (snap->at("a").text != snap->at("b").text) mixed = true;
    }
  });
  for (int i = 1; i <= 20; ++i) {
    auto before = store_.ReloadAttempts();
    Write(dir_ / ".tmp", "a: " + std::to_string(i) + "\nb: " + std::to_string(i) + "\n");
    fs::rename(dir_ / ".tmp", file);
    ASSERT_TRUE(Reread(before));
  }
  stop = true;
  reader.join();
  EXPECT_FALSE(mixed);
  EXPECT_EQ(store_.GetString("a"), "20");
}

TEST(LoadConfig, LogsTheErrorAndLeavesOverridesOff) {
  std::vector<std::string> lines;
  framework::log::SetOutput([&](std::string_view l) { lines.emplace_back(l); });
  TempDir a;
  config::Store store;
  auto st = init::loadConfig(store, {a.path()});
  framework::log::ResetOutput();
  ASSERT_FALSE(st);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=error msg=\"Config File \\\"config\\\" Not Found"), std::string::npos) << lines[0];
}

TEST(LoadConfig, ReadsWatchesAndOverrides) {
  TempDir a;
  Write(a / "config", "project:\n  env: prod\n");
  config::Store store;
  ASSERT_TRUE(init::loadConfig(store, {a.path()}, std::chrono::hours(1)));
  ScopedEnv env("PROJECT.ENV", "dev");
  EXPECT_EQ(store.GetString("project.env"), "dev");
  ::unsetenv("PROJECT.ENV");
  Write(a / "config", "project:\n  env: test\n");
  EXPECT_TRUE(WaitUntil([&] { return store.GetString("project.env") == "test"; }, std::chrono::seconds(5)));
}

}  // namespace
