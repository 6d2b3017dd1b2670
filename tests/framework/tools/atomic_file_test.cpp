/*
 * Runs atomic file replacement against the real file system, through the one-call form and through
 * the streaming writer. The tests share a fixture that makes a private directory, and they check
 * contents, mode, owner and link status after a write. They also list the directory, so a
 * temporary file left behind fails a test just as wrong contents do. Refused and abandoned writes
 * must leave both the target and the listing as they were.
 */
#include "framework/tools/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using framework::tools::AtomicFileWriter;
using framework::tools::WriteFileAtomic;

// GoogleTest builds a new fixture object for each test, so dir_ is never shared and one test's
// files cannot show up in the Entries() of another.
class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and dir_
    // may be set only after the call.
    std::string tmpl = (fs::temp_directory_path() / "atomic_file_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the link loop made
  // below is no obstacle.
  void TearDown() override { fs::remove_all(dir_); }

  // A file that cannot be opened also reads as an empty string, so a comparison with "" alone does
  // not prove that the file exists.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // stat follows links, so for a link this describes the file it points to. EXPECT is used because
  // ASSERT cannot appear in a function that returns a value.
  static struct stat Stat(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
  }
  // Only the expected entries are in the directory: no temporary leftovers.
  std::vector<std::string> Entries() const {
    // Directory iteration has no defined order, hence the sort. Subdirectories appear by name only
    // and their contents are not listed.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(AtomicFile, NewFileGetsTheGivenMode) {
  ::umask(022);
  ASSERT_TRUE(WriteFileAtomic(dir_ / "config.yaml", "a: 1\n", 0640));
  EXPECT_EQ(Read(dir_ / "config.yaml"), "a: 1\n");
  // st_mode also carries the file type. The mask 07777 leaves the permission, set-id and sticky
  // bits, so a stray special bit would fail the comparison too.
  EXPECT_EQ(Stat(dir_ / "config.yaml").st_mode & 07777, 0640u);
  ASSERT_TRUE(WriteFileAtomic(dir_ / "other.yaml", ""));
  EXPECT_EQ(Stat(dir_ / "other.yaml").st_mode & 07777, 0644u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"config.yaml", "other.yaml"}));
}

TEST_F(AtomicFile, ExistingFileKeepsModeAndOwner) {
  const fs::path target = dir_ / "config.yaml";
  // The temporary stream closes at the end of the statement, so the old contents are on disk
  // before the mode changes. They are longer than the new ones, so an overwrite without truncation
  // would leave a visible tail.
  std::ofstream(target) << "old contents that are longer\n";
  ::chmod(target.c_str(), 0600);
  const bool root = ::geteuid() == 0;
  // Only root may give a file away. Without root the owner checks below compare the user's own
  // ids.
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  }
  auto before = Stat(target);

  ASSERT_TRUE(WriteFileAtomic(target, "new\n", 0644));
  EXPECT_EQ(Read(target), "new\n");
  auto after = Stat(target);
  // The 0644 passed in applies to new files only; the existing 0600 wins.
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten in place
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.yaml"});
}

TEST_F(AtomicFile, SymbolicLinkStaysALink) {
  fs::create_directories(dir_ / "real");
  std::ofstream(dir_ / "real" / "config.yaml") << "old\n";
  // A relative link target is resolved against the directory of the link, not the working
  // directory, so the writer has to join it with dir_.
  fs::create_symlink("real/config.yaml", dir_ / "link.yaml");   // relative target
  fs::create_symlink(dir_ / "link.yaml", dir_ / "link2.yaml");  // a chain

  // The write goes from link2.yaml through link.yaml to real/config.yaml, and only that last file
  // may be replaced.
  ASSERT_TRUE(WriteFileAtomic(dir_ / "link2.yaml", "new\n"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link2.yaml"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.yaml"));
  EXPECT_EQ(Read(dir_ / "real" / "config.yaml"), "new\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"link.yaml", "link2.yaml", "real"}));
  std::vector<std::string> real;
  // Entries() does not look inside real, so leftovers beside the real file are checked here.
  for (const auto& e : fs::directory_iterator(dir_ / "real")) real.push_back(e.path().filename().string());
  EXPECT_EQ(real, std::vector<std::string>{"config.yaml"});

  // The two links point at each other, so following them never reaches a file and the write has to
  // fail instead of running on.
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  EXPECT_FALSE(WriteFileAtomic(dir_ / "loop-a", "x"));
}

// With kReplace the requested mode 0600 beats the existing 0644, and a link is itself replaced by
// a regular file. What the link pointed to must keep its contents.
TEST_F(AtomicFile, ReplacingPutsAPrivateFileInPlaceOfAFileOrALink) {
  const fs::path file = dir_ / "dump.sql";
  std::ofstream(file) << "old\n";
  ::chmod(file.c_str(), 0644);
  fs::create_directories(dir_ / "elsewhere");
  std::ofstream(dir_ / "elsewhere" / "victim") << "kept\n";
  fs::create_symlink(dir_ / "elsewhere" / "victim", dir_ / "link.sql");

  for (const fs::path& target : {file, dir_ / "link.sql"}) {
    auto w = AtomicFileWriter::Create(target, 0600, framework::tools::Existing::kReplace);
    ASSERT_TRUE(w) << w.error().Text();
    ASSERT_TRUE(w->Write("fresh\n"));
    ASSERT_TRUE(w->Commit());
    EXPECT_FALSE(fs::is_symlink(target)) << target;
    EXPECT_EQ(Read(target), "fresh\n");
    EXPECT_EQ(Stat(target).st_mode & 07777, 0600u) << target;
  }
  EXPECT_EQ(Read(dir_ / "elsewhere" / "victim"), "kept\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dump.sql", "elsewhere", "link.sql"}));
}

TEST_F(AtomicFile, FailureLeavesTargetAndDirectoryAsTheyWere) {
  // The target is a directory: the final rename fails.
  fs::create_directories(dir_ / "taken");
  // A regular file cannot be renamed over a directory. The failure comes at the last step, when
  // the new contents have already been written, so the listing below shows that they were cleaned
  // up.
  auto failed = WriteFileAtomic(dir_ / "taken", "x");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Text().find("rename"), std::string::npos) << failed.error().Text();
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  EXPECT_EQ(Entries(), std::vector<std::string>{"taken"});

  // The directory does not exist.
  EXPECT_FALSE(WriteFileAtomic(dir_ / "missing" / "config.yaml", "x"));
  EXPECT_EQ(Entries(), std::vector<std::string>{"taken"});
}

TEST_F(AtomicFile, StreamedContentsAppearOnlyOnCommit) {
  ASSERT_TRUE(WriteFileAtomic(dir_ / "dump.sql", "old\n"));
  {
    auto w = AtomicFileWriter::Create(dir_ / "dump.sql", 0600);
    ASSERT_TRUE(w);
    // Another party writes through the descriptor, as a dump program does.
    ASSERT_EQ(::write(w->Fd(), "part ", 5), 5);
    // The raw write and Write share one descriptor and its offset, so "part " followed by "two\n"
    // gives "part two\n".
    ASSERT_TRUE(w->Write("two\n"));
    // Until Commit, a reader of the target path still sees the complete old file.
    EXPECT_EQ(Read(dir_ / "dump.sql"), "old\n");
    ASSERT_TRUE(w->Commit());
  }
  EXPECT_EQ(Read(dir_ / "dump.sql"), "part two\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"dump.sql"});

  // Dropped without Commit: the target keeps its contents, no leftover.
  {
    auto w = AtomicFileWriter::Create(dir_ / "dump.sql");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write("half"));
  }
  EXPECT_EQ(Read(dir_ / "dump.sql"), "part two\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"dump.sql"});
}

}  // namespace
