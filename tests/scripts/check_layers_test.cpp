// The layer check run on small source trees: what it must accept and what it
// must refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "framework/tools/command.h"
#include "support/subprocess.h"

namespace {

namespace fs = std::filesystem;

// One source tree and the verdict expected for it. CheckTree writes both maps to disk and Expect
// compares the outcome with `ok` and `says`.
struct Case {
  const char* name;
  // The path is the key, so a file has one include at most; a package that needs two different
  // includes needs two files.
  std::map<std::string, std::string> files;  // path below src/ -> the header it includes ("" for none)
  // The arguments are pasted between the parentheses as they stand. An empty string still declares
  // the package; leaving the folder out of the map is what makes it undeclared.
  std::map<std::string, std::string> decls;  // package folder -> the arguments of its stelvo_package call
  bool ok;
  // Matched as a substring of the whole output, so other lines may stand around it.
  const char* says;  // a line the check prints
};

// Runs the script with the tree's root as its only argument. Output is merged so that a message is
// found in `out` whichever stream the script prints it to.
framework::tools::CommandResult Check(const fs::path& tree) {
  const char* source = std::getenv("STELVO_SOURCE_DIR");
  EXPECT_NE(source, nullptr);
  framework::tools::SystemRunner runner;
  // With the variable unset the expectation above has already failed the test, but execution goes
  // on; the "." keeps a null pointer from reaching the path constructor.
  auto run = runner.Run((fs::path(source ? source : ".") / "scripts/check-layers.sh").string(), {tree.string()},
                        framework::tools::OutputMode::kMerged);
  EXPECT_TRUE(run) << run.error().Text();
  return run ? *run : framework::tools::CommandResult{};
}

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // script later reads a complete file.
  std::ofstream(file) << text;
}

// Lays the case out under src/ in a fresh directory and checks it. `tree` stays in scope until
// Check has returned, so the files outlast the script's run.
framework::tools::CommandResult CheckTree(const Case& c) {
  testsupport::TempDir tree;
  for (const auto& [path, include] : c.files) {
    Write(tree / "src" / path, "#pragma once\n" + (include.empty() ? "" : "#include \"" + include + "\"\n"));
  }
  for (const auto& [package, args] : c.decls) {
    // Package tools/db with "DEPS tools/scheduler\n  LIBS PkgConfig::HIREDIS" becomes a "#
    // tools/db" line, "stelvo_package(", and the two indented argument lines, the last one ending
    // in the closing parenthesis.
    Write(tree / "src" / package / "CMakeLists.txt", "# " + package + "\nstelvo_package(\n  " + args + ")\n");
  }
  return Check(tree.path());
}

// Checks the message as well as the verdict, so a tree refused for the wrong reason fails too. The
// expectations don't abort, and the case name in each tells which row of the table went wrong.
void Expect(const Case& c) {
  auto run = CheckTree(c);
  EXPECT_EQ(run.Success(), c.ok) << c.name << "\n" << run.out;
  EXPECT_NE(run.out.find(c.says), std::string::npos) << c.name << "\n" << run.out;
}

// In the refused trees the included package is also declared, so the expected message comes from
// the layering and not from a missing declaration. The two network headers include each other and
// still pass, because "FOLDERS nm" makes nm part of internal/network. In the circle of three, dao
// needs model, model needs util and util needs dao; the expected message names the pair dao and
// model.
TEST(CheckLayers, AcceptsDownwardIncludesAndRefusesUpwardOnesAndCycles) {
  const Case cases[] = {
      {"down the layers and within a package",
       {{"framework/utils/errors/errors.h", ""},
        {"tools/db/db.h", "framework/utils/errors/errors.h"},
        {"tools/db/db.cpp", "tools/db/db.h"},
        {"cmd/stelvo/main.cpp", "tools/db/db.h"}},
       {{"framework/utils/errors", ""},
        {"tools/db", "PUBLIC_DEPS framework/utils/errors LIBS fmt::fmt"},
        {"cmd/stelvo", "PROGRAM stelvo\n  DEPS tools/db"}},
       true,
       "layers: ok"},
      {"third-party headers are not ours",
       {{"framework/app/app.h", "mqtt/async_client.h"}},
       {{"framework/app", "PUBLIC_LIBS PahoMqttCpp::paho-mqttpp3"}},
       true,
       "layers: ok"},
      {"the network backends belong to their package",
       {{"internal/network/host.h", "internal/network/nm/nm.h"},
        {"internal/network/nm/nm.h", "internal/network/host.h"}},
       {{"internal/network", "FOLDERS nm"}},
       true,
       "layers: ok"},
      {"up a layer",
       {{"messaging/mqtt/connection.h", ""}, {"framework/middleware/mqtt/mqtt.h", "messaging/mqtt/connection.h"}},
       {{"messaging/mqtt", ""}, {"framework/middleware/mqtt", "PUBLIC_DEPS messaging/mqtt"}},
       false,
       "upward include: framework/middleware/mqtt/mqtt.h includes messaging/mqtt/connection.h"},
      {"init sits with the framework",
       {{"tools/md5.h", ""}, {"init/load_config.h", "tools/md5.h"}},
       {{"tools", ""}, {"init", "PUBLIC_DEPS tools"}},
       false,
       "upward include: init/load_config.h includes tools/md5.h"},
      {"two packages include each other",
       {{"tools/db/db.h", "tools/scheduler/clock.h"}, {"tools/scheduler/clock.h", "tools/db/db.h"}},
       {{"tools/db", "PUBLIC_DEPS tools/scheduler"}, {"tools/scheduler", "PUBLIC_DEPS tools/db"}},
       false,
       "cycle between packages tools/db and tools/scheduler"},
      {"a circle through a third package",
       {{"internal/dao/dao.h", "internal/model/model.h"},
        {"internal/model/model.h", "internal/util/util.h"},
        {"internal/util/util.h", "internal/dao/dao.h"}},
       {{"internal/dao", "PUBLIC_DEPS internal/model"},
        {"internal/model", "PUBLIC_DEPS internal/util"},
        {"internal/util", "PUBLIC_DEPS internal/dao"}},
       false,
       "cycle between packages internal/dao and internal/model"},
      {"a folder outside the layers",
       {{"extra/x.h", ""}, {"tools/y.h", "extra/x.h"}},
       {{"extra", ""}, {"tools", "DEPS extra"}},
       false,
       "unknown layer: tools/y.h includes extra/x.h"},
  };
  for (const auto& c : cases) Expect(c);
}

// Most rows share one set of files and differ in their declarations alone, so a changed verdict
// can be traced to the declarations.
TEST(CheckLayers, RefusesIncludesThePackageDoesNotDeclare) {
  // The chain is tools/db to tools/scheduler to framework/tools. The scheduler's include sits in a
  // header and so needs PUBLIC_DEPS; the one in pool.cpp sits in a source file, where plain DEPS
  // is enough.
  const std::map<std::string, std::string> files = {{"framework/tools/clock.h", ""},
                                                    {"tools/scheduler/scheduler.h", "framework/tools/clock.h"},
                                                    {"tools/scheduler/scheduler.cpp", "tools/scheduler/scheduler.h"},
                                                    {"tools/db/pool.cpp", "tools/scheduler/scheduler.h"}};
  // A copy, so the extra source file stays out of the other rows. tools/api declares tools/db,
  // which declares tools/scheduler, and that indirect path must not count as a declaration.
  auto through = files;
  through["tools/api/api.cpp"] = "tools/scheduler/scheduler.h";
  // The last two refused rows fail on the declarations alone: no file of framework/tools includes
  // tools/db, and "tools/sheduler" is misspelled on purpose, in the declaration and in the
  // expected message alike.
  const Case cases[] = {
      {"every include declared",
       files,
       {{"framework/tools", ""},
        {"tools/scheduler", "PUBLIC_DEPS framework/tools"},
        {"tools/db", "DEPS tools/scheduler\n  LIBS PkgConfig::HIREDIS"}},
       true,
       "layers: ok"},
      {"an include of a package not declared",
       files,
       {{"framework/tools", ""}, {"tools/scheduler", "PUBLIC_DEPS framework/tools"}, {"tools/db", "LIBS fmt::fmt"}},
       false,
       "undeclared dependency: tools/db/pool.cpp includes tools/scheduler/scheduler.h, but package tools/db does not "
       "declare tools/scheduler"},
      {"a package reached only through another still needs declaring",
       through,
       {{"framework/tools", ""},
        {"tools/scheduler", "PUBLIC_DEPS framework/tools"},
        {"tools/db", "DEPS tools/scheduler"},
        {"tools/api", "DEPS tools/db"}},
       false,
       "undeclared dependency: tools/api/api.cpp includes tools/scheduler/scheduler.h, but package tools/api does not "
       "declare tools/scheduler"},
      {"a header needs the package in its public list",
       files,
       {{"framework/tools", ""}, {"tools/scheduler", "DEPS framework/tools"}, {"tools/db", "DEPS tools/scheduler"}},
       false,
       "private dependency in a header: tools/scheduler/scheduler.h includes framework/tools/clock.h, so package "
       "tools/scheduler must list framework/tools in PUBLIC_DEPS"},
      {"a folder without a declaration",
       files,
       {{"framework/tools", ""}, {"tools/db", "DEPS tools/scheduler"}},
       false,
       "undeclared package: tools/scheduler"},
      {"a declared dependency a layer up",
       files,
       {{"framework/tools", "DEPS tools/db"},
        {"tools/scheduler", "PUBLIC_DEPS framework/tools"},
        {"tools/db", "DEPS tools/scheduler"}},
       false,
       "upward dependency: package framework/tools declares tools/db"},
      {"a declared dependency that is no package",
       files,
       {{"framework/tools", ""},
        {"tools/scheduler", "PUBLIC_DEPS framework/tools"},
        {"tools/db", "DEPS tools/scheduler tools/sheduler"}},
       false,
       "unknown dependency: package tools/db declares tools/sheduler, which is not a package"},
  };
  for (const auto& c : cases) Expect(c);
}

}  // namespace
