/*
 * Runs real child processes through the command runner and checks what callers get back: output,
 * exit status, error text, time limits, environment and redirected output. The convenience
 * functions go through a default runner, which the last test swaps for a recorder and then gets
 * back. A non-zero exit is an error for the functions that return only output, but a normal result
 * with an exit code for Run and ShellExecCombined. Those two fail only when the command cannot be
 * started or runs out of time.
 */
#include "framework/tools/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/recording_runner.h"

namespace {

using framework::tools::CommandResult;
using framework::tools::OutputMode;
using framework::tools::RunOptions;
using framework::tools::ScopedDefaultRunner;
using framework::tools::ShellExecCombined;
using framework::tools::ShellExecWithResult;
using framework::tools::SystemRunner;

// Arguments reach the program as they are, with no shell between, so "$(echo no shell)" is printed
// literally. The doubled backslash hands printf the two characters \n, which printf itself turns
// into a newline.
TEST(ShellExecWithResult, ReturnsStandardOutputUnchanged) {
  auto out = ShellExecWithResult("printf", {"%s|%s\\n", "a b", "$(echo no shell)"});
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*out, "a b|$(echo no shell)\n");

  // Standard error of a successful run is not part of the result.
  out = ShellExecWithResult("sh", {"-c", "echo out; echo noise >&2"});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "out\n");

  // Standard input is empty, so a reader ends at once.
  out = ShellExecWithResult("cat", {});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "");
}

// The whole error text is compared, so its layout is fixed: the cause, the captured standard
// error, the program, then the arguments joined by single spaces without quoting. In the first
// case "partial" went to standard output and is missing from the text.
TEST(ShellExecWithResult, FailureTexts) {
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"non-zero exit carries standard error",
       "sh",
       {"-c", "echo partial; echo 'bad thing' >&2; exit 3"},
       "Cmd get output err: exit status 3, err msg: bad thing\n, path = sh, args = [-c echo partial; echo 'bad "
       "thing' >&2; exit 3]"},
      {"unknown program",
       "no-such-program-xyz",
       {"a", "b"},
       "Cmd get output err: exec: \"no-such-program-xyz\": No such file or directory, err msg: , path = "
       "no-such-program-xyz, args = [a b]"},
      {"killed by a signal",
       "sh",
       {"-c", "kill -9 $$"},
       "Cmd get output err: signal: killed, err msg: , path = sh, args = [-c kill -9 $$]"},
      {"no arguments", "false", {}, "Cmd get output err: exit status 1, err msg: , path = false, args = []"},
      {"a NUL byte in an argument is refused",
       "echo",
       {std::string("a\0b", 3)},
       "Cmd get output err: argument holds a NUL byte, err msg: , path = echo, args = [" + std::string("a\0b", 3) +
           "]"},
  };
  for (const auto& c : cases) {
    auto out = ShellExecWithResult(c.program, c.args);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().Text(), c.want) << c.what;
  }
}

TEST(ShellExecWithResult, LargeOutputOnBothPipesDoesNotHang) {
  // Standard error is filled first: a reader that waited on standard output
  // alone would block forever with the child blocked on a full error pipe.
  auto out = ShellExecWithResult(
      "sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o; exit 0"});
  // On failure the text would carry the whole megabyte of standard error, so only its first 200
  // characters are printed.
  ASSERT_TRUE(out) << out.error().Text().substr(0, 200);
  EXPECT_EQ(out->size(), 1048576u);
  // tr turned the zero bytes into the letter o, so any other byte would mean the streams were
  // mixed or damaged.
  EXPECT_EQ(out->find_first_not_of('o'), std::string::npos);

  // The same load with exit status 4. Run still succeeds, and both megabytes must arrive complete
  // beside the exit code.
  auto run = SystemRunner().Run(
      "sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o; exit 4"},
      OutputMode::kSeparate);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 4);
  EXPECT_EQ(run->err.size(), 1048576u);
  EXPECT_EQ(run->out.size(), 1048576u);
  EXPECT_EQ(run->err.find_first_not_of('e'), std::string::npos);
}

// The three lines keep the order in which the shell wrote them, which holds only if both streams
// share one pipe. Two pipes read separately could not restore it.
TEST(ShellExecCombined, MergesStreamsInOrderAndKeepsOutputOnFailure) {
  auto run = ShellExecCombined("sh", {"-c", "echo one; echo two >&2; echo three; exit 2"});
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(run->out, "one\ntwo\nthree\n");
  EXPECT_EQ(run->err, "");
  EXPECT_FALSE(run->Success());
  EXPECT_EQ(run->StatusText(), "exit status 2");

  // A program that cannot be started is an error here, and its text lacks the "Cmd get output err"
  // wrapping that ShellExecWithResult adds.
  auto missing = ShellExecCombined("no-such-program-xyz", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "exec: \"no-such-program-xyz\": No such file or directory");
}

TEST(SystemRunner, TimeLimitKillsTheWholeProcessGroup) {
  using namespace std::chrono_literals;
  // The process id in the name keeps parallel test runs apart. An old file is removed first, so
  // the id read later comes from this run.
  const auto pid_file = std::filesystem::temp_directory_path() / ("runner_pid_" + std::to_string(::getpid()));
  std::filesystem::remove(pid_file);
  SystemRunner limited(300ms);

  // A shell whose background child keeps the output pipe open: the whole
  // group goes, not only the shell.
  const auto start = std::chrono::steady_clock::now();
  // The shell stores the id of its background sleep and then waits for it, so neither would end
  // before the limit. The sleep inherits the output pipe, and killing the shell alone would leave
  // that pipe open.
  auto run = limited.Run("sh", {"-c", "sleep 1000 & echo $! > " + pid_file.string() + "; wait"}, OutputMode::kSeparate);
  // Five seconds is generous beside the 300 ms limit, yet far below the 1000 s of the sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Text(), "command timed out after 300ms");
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  std::filesystem::remove(pid_file);
  // An empty or missing file leaves the id at 0, which must not go on to the check under /proc.
  ASSERT_GT(child, 0);
  // Gone, or a zombie its new parent has not collected yet.
  auto ended = [child] {
    // The stat file starts with the process id, the name in parentheses and the state letter.
    // Splitting at blanks works because the name, sleep, holds none.
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    if (!(stat >> pid >> name >> state)) return true;
    return state == "Z";
  };
  bool gone = false;
  // Polls for up to 200 times 10 ms, about two seconds, since a killed process does not disappear
  // at once.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ended();
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the background child " << child << " outlived the time limit";

  // Through Output, the text names the command; a quick one is unaffected.
  auto out = limited.Output("sleep", {"1000"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(),
            "Cmd get output err: command timed out after 300ms, err msg: , path = sleep, args = [1000]");
  auto quick = limited.Output("sh", {"-c", "echo done; exit 0"});
  ASSERT_TRUE(quick) << quick.error().Text();
  EXPECT_EQ(*quick, "done\n");
  // A command that ends within its limit keeps its own exit code.
  auto failed = SystemRunner(30s).Run("sh", {"-c", "exit 3"}, OutputMode::kMerged);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 3);
}

TEST(SystemRunner, EnvironmentEntriesApplyToTheChildOnly) {
  ::setenv("STELVO_RUNNER_DROP", "parent", 1);
  ::setenv("STELVO_RUNNER_KEEP", "parent", 1);
  RunOptions options;
  // An entry without a value removes the variable, and one with a value adds or overrides it.
  // Variables not named, such as HOME, are inherited.
  options.env = {{"STELVO_RUNNER_DROP", std::nullopt}, {"STELVO_RUNNER_SET", "a b=c"}, {"STELVO_RUNNER_KEEP", "child"}};
  // The form ${NAME-unset} prints "unset" only when the variable does not exist at all, so a
  // variable merely set to empty would fail the test.
  auto run = SystemRunner().Run(
      "sh", {"-c", "echo ${STELVO_RUNNER_DROP-unset} $STELVO_RUNNER_SET $STELVO_RUNNER_KEEP $HOME"}, options);
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(run->out, std::string("unset a b=c child ") + (::getenv("HOME") ? ::getenv("HOME") : "") + "\n");
  EXPECT_STREQ(::getenv("STELVO_RUNNER_DROP"), "parent");
  ::unsetenv("STELVO_RUNNER_DROP");
  ::unsetenv("STELVO_RUNNER_KEEP");

  // A name holding '=' would be ambiguous: A=B with value x becomes A=B=x, which the child reads
  // as A with value B=x.
  options.env = {{"A=B", "x"}};
  auto bad = SystemRunner().Run("true", {}, options);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "environment entry holds '=' or a NUL byte");
}

TEST(SystemRunner, StandardOutputToADescriptorLeavesStandardErrorCaptured) {
  const auto path = std::filesystem::temp_directory_path() / ("runner_out_" + std::to_string(::getpid()));
  for (OutputMode mode : {OutputMode::kSeparate, OutputMode::kMerged}) {
    // O_TRUNC empties the file for the second mode. The descriptor is close-on-exec, so the child
    // can reach the file only through the standard output the runner sets up.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    RunOptions options;
    options.mode = mode;
    options.stdout_fd = fd;
    // The caller keeps ownership of the descriptor and closes it after the run.
    auto run = SystemRunner().Run("sh", {"-c", "echo data; echo oops >&2; echo more; exit 3"}, options);
    ::close(fd);
    ASSERT_TRUE(run) << run.error().Text();
    EXPECT_EQ(run->exit_code, 3);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "data\nmore\n");
    // With standard output sent to the file, the merged stream holds standard error alone and
    // arrives in out. In separate mode it stays in err.
    EXPECT_EQ(mode == OutputMode::kMerged ? run->out : run->err, "oops\n");
    EXPECT_EQ(mode == OutputMode::kMerged ? run->err : run->out, "");
  }
  std::filesystem::remove(path);
}

TEST(CommandRunner, DefaultRunnerCanBeReplacedByARecorder) {
  // The shared pointer keeps the recorder alive after the scope ends, so its calls can still be
  // read below.
  auto recorder = std::make_shared<testsupport::RecordingRunner>();
  recorder->OnOutput("/usr/sbin/netplan get", "network:\n  version: 2\n");
  // This answer has empty standard output, exit status 7 and a line on standard error. The first
  // call below turns it into an error, the merged call into a result whose out holds that line.
  recorder->OnOutput("route del -net 10.0.0.0", "", 7, "SIOCDELRT: No such process\n");
  {
    ScopedDefaultRunner scoped(recorder);
    auto got = ShellExecWithResult("/usr/sbin/netplan", {"get"});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "network:\n  version: 2\n");

    auto failed = ShellExecWithResult("route", {"del", "-net", "10.0.0.0"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(),
              "Cmd get output err: exit status 7, err msg: SIOCDELRT: No such process\n, path = route, args = "
              "[del -net 10.0.0.0]");

    auto merged = ShellExecCombined("route", {"del", "-net", "10.0.0.0"});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->out, "SIOCDELRT: No such process\n");
  }
  EXPECT_EQ(recorder->Lines(),
            (std::vector<std::string>{"/usr/sbin/netplan get", "route del -net 10.0.0.0", "route del -net 10.0.0.0"}));
  // Index 2 is the third call, the one made by ShellExecCombined, which must have asked for merged
  // output.
  EXPECT_EQ(recorder->Calls()[2].mode, OutputMode::kMerged);

  // Out of scope, the real runner is back.
  auto real = ShellExecWithResult("echo", {"real"});
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, "real\n");
}

}  // namespace
