/*
 * Checks that PathExists tells a missing path from one it may not look at: the first is a
 * kErrNotExist error, the second counts as existing. Each test works in its own temporary
 * directory, and the permission test reports back from a forked child through its exit status.
 */
#include "internal/util/path_exists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using internal::util::PathExists;

class PathExistsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the XXXXXX, so it needs a mutable string, which then
    // holds the path.
    std::string tmpl = (fs::temp_directory_path() / "path_exists_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(PathExistsTest, ExistingAndMissingPaths) {
  std::ofstream(dir_ / "file") << "x";
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  EXPECT_TRUE(PathExists(dir_).value_or(false));
  EXPECT_TRUE(PathExists(dir_ / "file").value_or(false));

  // The link is followed to its absent target, and a path below a regular file counts as missing
  // too.
  for (const fs::path& missing : {dir_ / "nope", dir_ / "dangling", dir_ / "file" / "below"}) {
    auto got = PathExists(missing);
    ASSERT_FALSE(got) << missing;
    EXPECT_TRUE(got.error().Is(internal::util::kErrNotExist)) << got.error().Text();
  }
}

// A refused permission cannot be shown to root, so the check runs in a child
// that has dropped to an unprivileged user.
TEST_F(PathExistsTest, RefusedPermissionCountsAsExisting) {
  fs::create_directories(dir_ / "locked");
  ::chmod((dir_ / "locked").c_str(), 0);
  ::chmod(dir_.c_str(), 0700);
  const fs::path inside = dir_ / "locked" / "anything";

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, since after setuid the process would lack the privilege to change it.
    // _exit keeps the child from running the parent's exit handlers.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    struct stat st;
    if (::stat(inside.c_str(), &st) == 0 || errno != EACCES) ::_exit(11);  // the setup works
    ::_exit(PathExists(inside).value_or(false) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: cannot drop privileges, 11: access not refused, 1: reported missing";
}

}  // namespace
