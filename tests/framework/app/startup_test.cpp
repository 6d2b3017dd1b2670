// The configuration load before the entry runs.
#include <gtest/gtest.h>

#include <fstream>

#include "probe_path.h"
#include "support/subprocess.h"

namespace {

using apptest::kProbe;

// Two empty directories leave nothing to load, so the child must stop with its output still empty.
TEST(StartUp, MissingConfigurationEndsTheProcessBeforeTheEntry) {
  testsupport::TempDir a, b;
  auto done = testsupport::RunProgram({kProbe, "config", a.path(), b.path()});
  EXPECT_NE(done.status, 0);
  EXPECT_EQ(done.out, "");  // the entry never ran
  // The quotes inside the logged msg="..." are backslash-escaped, so for directories /x and /y the
  // text searched for is Config File \"config\" Not Found in \"[/x /y]\".
  std::string notFound =
      "Config File \\\"config\\\" Not Found in \\\"[" + a.path().string() + " " + b.path().string() + "]\\\"";
  auto error = done.err.find("level=error msg=\"" + notFound + "\"\n");
  auto panic = done.err.find("level=panic msg=\"load config error: " + notFound + "\"\n");
  EXPECT_NE(error, std::string::npos) << done.err;
  EXPECT_NE(panic, std::string::npos) << done.err;
  // Both offsets point into the same captured stderr, so the smaller one was written first.
  EXPECT_LT(error, panic);
}

TEST(StartUp, BadYamlEndsTheProcess) {
  testsupport::TempDir a;
  std::ofstream(a / "config.yaml") << "project: [unclosed\n";
  auto done = testsupport::RunProgram({kProbe, "config", a.path()});
  EXPECT_NE(done.status, 0);
  EXPECT_NE(done.err.find("level=panic msg=\"load config error: While parsing config: yaml:"), std::string::npos)
      << done.err;
}

TEST(StartUp, LoadedConfigurationTakesEnvironmentOverrides) {
  testsupport::TempDir a, b;
  // The file sits in the second directory, so the search has to pass the empty first one.
  std::ofstream(b / "config.yml") << "project:\n  env: prod\n";
  auto plain = testsupport::RunProgram({kProbe, "config", a.path(), b.path()});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "loaded prod\n");
  // The file still says prod, so only the variable given to the child can yield dev.
  auto over = testsupport::RunProgram({kProbe, "config", a.path(), b.path()}, {"PROJECT.ENV=dev"});
  EXPECT_EQ(over.out, "loaded dev\n");
}

}  // namespace
