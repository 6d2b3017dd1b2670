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

struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // path below src/ -> the header it includes ("" for none)
  bool ok;
  const char* says;  // a line the check prints
};

framework::tools::CommandResult Check(const fs::path& tree) {
  const char* source = std::getenv("STELVO_SOURCE_DIR");
  EXPECT_NE(source, nullptr);
  framework::tools::SystemRunner runner;
  auto run = runner.Run((fs::path(source ? source : ".") / "scripts/check-layers.sh").string(), {tree.string()},
                        framework::tools::OutputMode::kMerged);
  EXPECT_TRUE(run) << run.error().Text();
  return run ? *run : framework::tools::CommandResult{};
}

TEST(CheckLayers, AcceptsDownwardIncludesAndRefusesUpwardOnesAndCycles) {
  const Case cases[] = {
      {"down the layers and within a package",
       {{"framework/utils/errors/errors.h", ""},
        {"tools/db/db.h", "framework/utils/errors/errors.h"},
        {"tools/db/db.cpp", "tools/db/db.h"},
        {"cmd/stelvo/main.cpp", "tools/db/db.h"}},
       true,
       "layers: ok"},
      {"third-party headers are not ours", {{"framework/app/app.h", "mqtt/async_client.h"}}, true, "layers: ok"},
      {"the network backends belong to their package",
       {{"internal/network/host.h", "internal/network/nm/nm.h"},
        {"internal/network/nm/nm.h", "internal/network/host.h"}},
       true,
       "layers: ok"},
      {"up a layer",
       {{"messaging/mqtt/connection.h", ""}, {"framework/middleware/mqtt/mqtt.h", "messaging/mqtt/connection.h"}},
       false,
       "upward include: framework/middleware/mqtt/mqtt.h includes messaging/mqtt/connection.h"},
      {"init sits with the framework",
       {{"tools/md5.h", ""}, {"init/load_config.h", "tools/md5.h"}},
       false,
       "upward include: init/load_config.h includes tools/md5.h"},
      {"two packages include each other",
       {{"tools/db/db.h", "tools/scheduler/clock.h"}, {"tools/scheduler/clock.h", "tools/db/db.h"}},
       false,
       "cycle between packages tools/db and tools/scheduler"},
      {"a circle through a third package",
       {{"internal/dao/dao.h", "internal/model/model.h"},
        {"internal/model/model.h", "internal/util/util.h"},
        {"internal/util/util.h", "internal/dao/dao.h"}},
       false,
       "cycle between packages internal/dao and internal/model"},
      {"a folder outside the layers",
       {{"extra/x.h", ""}, {"tools/y.h", "extra/x.h"}},
       false,
       "unknown layer: tools/y.h includes extra/x.h"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir tree;
    for (const auto& [path, include] : c.files) {
      fs::path file = tree / "src" / path;
      fs::create_directories(file.parent_path());
      std::ofstream out(file);
      out << "#pragma once\n";
      if (!include.empty()) out << "#include \"" << include << "\"\n";
    }
    auto run = Check(tree.path());
    EXPECT_EQ(run.Success(), c.ok) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.name << "\n" << run.out;
  }
}

}  // namespace
