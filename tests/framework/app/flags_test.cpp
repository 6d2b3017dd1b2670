// The command line, run for real: argv in, standard output, standard error
// and exit status out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_path.h"
#include "support/subprocess.h"

namespace {

using apptest::kProbe;

// The text is compared byte for byte, tabs and final newline included.
const std::string kUsage =
    "Usage of flags:\n"
    "  -log string\n"
    "    \tset log level, fatal, error, warn, debug, trace, default info (default \"info\")\n"
    "  -version\n"
    "    \tprint MorvaleRecord version information\n";

// Rows with err_part false compare the whole of standard error, so an empty err there demands
// silence.
struct Case {
  std::vector<std::string> args;
  std::vector<std::string> env;
  int status;
  std::string out;  // exact
  std::string err;  // exact, or a part when err_part
  bool err_part = false;
};

TEST(Flags, Table) {
  const std::vector<std::string> build0 = {"PROBE_VERSION=1.2.3", "PROBE_BUILD=0", "TZ=Asia/Shanghai"};
  // Build time 0 is the Unix epoch, and Asia/Shanghai is eight hours ahead of UTC, hence 08:00:00
  // on the same day.
  const std::string v0 = "MorvaleRecord version is 1.2.3, build at 1970-01-01 08:00:00\n";
  // Flags end at the first plain argument or at "--", so the -version after "stray" is not read
  // and the program goes on. Help exits with 0, a bad flag with 2, both with the usage on standard
  // error. In {"-version", "-x"} the error wins: the version is printed only after the whole line
  // has parsed. An empty version becomes 0.0.0, while an unset one is 1.0.0 by the probe's own
  // default.
  const Case cases[] = {
      {{"-version"}, build0, 0, v0, ""},
      {{"--version"}, build0, 0, v0, ""},
      {{"-version=true"}, build0, 0, v0, ""},
      {{"-log", "debug", "-version"}, build0, 0, v0, ""},
      {{"-version"},
       {"PROBE_VERSION=", "PROBE_BUILD=1700000000", "TZ=UTC", "PROBE_SUPPORT=S-42"},
       0,
       "MorvaleRecord version is 0.0.0, build at 2023-11-14 22:13:20, support number is S-42\n",
       ""},
      {{"-version"}, {"PROBE_BUILD=abc"}, 0, "MorvaleRecord version is 1.0.0, build at 0000-00-00 00:00:00\n", ""},
      {{"-version"}, {"PROBE_BUILD="}, 0, "MorvaleRecord version is 1.0.0, build at 0000-00-00 00:00:00\n", ""},
      {{"-version=false"}, {}, 0, "level=info\n", "[COMM-PROGRAM] program set loglevel info\"\n", true},
      {{}, {}, 0, "level=info\n", "[COMM-PROGRAM] program set loglevel info\"\n", true},
      {{"-log", "debug"}, {}, 0, "level=debug\n", "[COMM-PROGRAM] program set loglevel debug\"\n", true},
      {{"--log=TRACE"}, {}, 0, "level=trace\n", "program set loglevel trace", true},
      {{"-log=WARN"}, {}, 0, "level=warning\n", ""},  // the level line is an info line
      {{"-log", "error"}, {}, 0, "level=error\n", ""},
      {{"-log", "verbose"}, {}, 0, "level=info\n", "program set loglevel info", true},
      {{"stray", "-version"}, {}, 0, "level=info\n", "program set loglevel info", true},
      {{"--", "-version"}, {}, 0, "level=info\n", "program set loglevel info", true},
      {{"-h"}, {}, 0, "", kUsage},
      {{"-help"}, {}, 0, "", kUsage},
      {{"-log"}, {}, 2, "", "flag needs an argument: -log\n" + kUsage},
      {{"-x"}, {}, 2, "", "flag provided but not defined: -x\n" + kUsage},
      {{"--verbose=1"}, {}, 2, "", "flag provided but not defined: -verbose\n" + kUsage},
      {{"-version=maybe"}, {}, 2, "", "invalid boolean value \"maybe\" for -version: parse error\n" + kUsage},
      {{"---x"}, {}, 2, "", "bad flag syntax: ---x\n" + kUsage},
      {{"-version", "-x"}, {}, 2, "", "flag provided but not defined: -x\n" + kUsage},
  };
  for (const auto& c : cases) {
    // The probe passes on its arguments from "flags" onward, so that word takes the place of the
    // program path and parsing begins after it.
    std::vector<std::string> argv{kProbe, "flags"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto done = testsupport::RunProgram(argv, c.env);
    // Only the first argument labels a failure, so several rows share a name such as "-log".
    std::string name = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(done.status, c.status) << name;
    EXPECT_EQ(done.out, c.out) << name;
    if (c.err_part) {
      EXPECT_NE(done.err.find(c.err), std::string::npos) << name << "\n" << done.err;
    } else {
      // At level warn or error the info line about the level is itself filtered out, so these rows
      // expect nothing at all.
      EXPECT_EQ(done.err, c.err) << name;
    }
  }
}

}  // namespace
