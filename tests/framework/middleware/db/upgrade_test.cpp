/*
 * Runs a set of numbered upgrade scripts through the registry and compares the calls it makes on
 * the upgrader with an expected list. The Upgrade helper registers the scripts through AddFn and
 * then runs them, and the fake writes script runs and version updates into one list, so their
 * relative order is checked too. Errors end the process, so those cases run as death tests.
 */
#include "framework/middleware/db/upgrade.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/log_capture.h"

namespace framework::middleware::db {
namespace {

// Records what the registry asks of it; scripts record their runs.
class RecordingUpgrader : public Upgrader {
 public:
  RecordingUpgrader(unsigned at, std::vector<std::pair<unsigned, std::string>> scripts)
      : at_(at), scripts_(std::move(scripts)) {}
  Version GetVersion() override { return {at_, "v" + std::to_string(at_)}; }
  void InitUpgradeScript(const AddFunc& add) override {
    for (const auto& [num, name] : scripts_) {
      // Whether a script succeeds is fixed here, when it is registered, so fail_script has to be
      // set before Upgrade is called.
      add(
          [this, ok = name != fail_script](unsigned n, const std::string& s) {
            calls.push_back("run " + s + "(" + std::to_string(n) + ")");
            return ok;
          },
          num, name);
    }
  }
  bool SetVersion(unsigned num, const std::string& name) override {
    calls.push_back("set " + name + "(" + std::to_string(num) + ")");
    // The call is recorded even when it is refused.
    return !refuse_set;
  }

  std::vector<std::string> calls;
  std::string fail_script;
  bool refuse_set = false;

 private:
  unsigned at_;
  std::vector<std::pair<unsigned, std::string>> scripts_;
};

void Upgrade(const std::shared_ptr<Upgrader>& u) {
  upgrade reg(u);
  u->InitUpgradeScript(reg.AddFn());
  reg.run();
}

TEST(Upgrade, RunsScriptsAboveTheCurrentVersionInNumberOrder) {
  testsupport::LogCapture log;
  // From version 3, scripts 2 and 3 are skipped, and 4 runs before 5 although 5 was added first.
  // The version is stored after each script, not once at the end.
  auto u = std::make_shared<RecordingUpgrader>(
      3, std::vector<std::pair<unsigned, std::string>>{{5, "five"}, {2, "two"}, {4, "four"}, {3, "three"}});
  Upgrade(u);
  EXPECT_EQ(u->calls, (std::vector<std::string>{"run four(4)", "set four(4)", "run five(5)", "set five(5)"}));
  EXPECT_EQ(log.Count("[MIDDLEWARE-DB] upgrade version four(4) success"), 1);
  EXPECT_EQ(log.Count("[MIDDLEWARE-DB] upgrade version five(5) success"), 1);
}

TEST(Upgrade, NothingToDoAtTheNewestVersion) {
  auto u = std::make_shared<RecordingUpgrader>(9, std::vector<std::pair<unsigned, std::string>>{{5, "a"}, {9, "b"}});
  Upgrade(u);
  EXPECT_TRUE(u->calls.empty());
}

struct FatalCase {
  const char* label;
  std::vector<std::pair<unsigned, std::string>> scripts;
  std::string fail_script;
  bool refuse_set;
  const char* line;
};

TEST(UpgradeDeathTest, DuplicatesAndFailuresEndTheProcess) {
  // The threadsafe style runs the test binary anew for the child process instead of continuing
  // from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<FatalCase> cases = {
      {"same number", {{4, "a"}, {4, "b"}}, "", false, "upgrade version number 4 is exist, version name b"},
      {"same name", {{4, "a"}, {6, "a"}}, "", false, "upgrade version name a is exist, version number 6"},
      {"script fails", {{4, "a"}, {5, "b"}}, "b", false, "upgrade version b\\(5\\) failed"},
      {"version not recorded", {{4, "a"}}, "", true, "update version a\\(4\\) failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto u = std::make_shared<RecordingUpgrader>(3, c.scripts);
    u->fail_script = c.fail_script;
    u->refuse_set = c.refuse_set;
    // The expected line is a regular expression matched against the child's stderr, hence the
    // escaped parentheses in the table.
    EXPECT_EXIT(Upgrade(u), testing::ExitedWithCode(1), c.line);
  }
}

}  // namespace
}  // namespace framework::middleware::db
