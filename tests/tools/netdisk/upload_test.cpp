/*
 * Runs UploadFile against the fake drive and checks both its answer and the requests the fake
 * logged. An upload goes through precreate, one upload request per block, and create. The tests
 * break these stages in turn and check that later stages are not reached and that the local file
 * is closed again. Expected digests are worked out from the file's own bytes, and ClearLog
 * separates the cases that share one fake.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "framework/tools/md5.h"
#include "framework/utils/json/json.h"
#include "tools/netdisk/fixture.h"

namespace netdisktest {
namespace {

using ::testing::HasSubstr;
using tools::netdisk::kBlockSize;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True when some descriptor of this process is open on the path.
bool OpenInProcess(const std::string& path) {
  // Entries of this directory are symlinks to the open files. The iteration itself uses a
  // descriptor, and an entry may be gone by the time it is read, so links that cannot be resolved
  // are skipped.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target == std::filesystem::path(path)) return true;
  }
  return false;
}

// An empty list is expected as the text null and not as an empty array; the zero-byte case depends
// on this.
std::string JsonList(const std::vector<std::string>& v) {
  if (v.empty()) return "null";
  return framework::json::Dump(framework::json::Json(v));
}

using NetdiskUpload = NetdiskTest;

TEST_F(NetdiskUpload, PartsFollowTheFileSize) {
  struct Case {
    std::size_t size;
    std::size_t parts;
  };
  // The sizes sit on the edges: 262144 is the length of the slice digest, 4194304 fills one block
  // exactly, 4194305 spills one byte into a second, and 9 MiB splits into 4 + 4 + 1.
  const Case cases[] = {{0, 0}, {1, 1}, {262'144, 1}, {4'194'304, 1}, {4'194'305, 2}, {9 * 1024 * 1024, 3}};
  auto client = Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The request counts below are for one upload, so what the previous size left in the log has
    // to go.
    fake.ClearLog();
    std::string name = "f" + std::to_string(c.size) + ".bin";
    auto path = MakeFile(name, c.size);
    std::string data = ReadAll(path);
    std::string net = "/apps/stelvo/" + name;

    auto created = client.UploadFile(ctx, kToken, path, net);
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    EXPECT_EQ(created->Path, net);
    EXPECT_EQ(created->Size, c.size);

    std::vector<std::string> blocks;
    // For 4194305 bytes the offsets are 0 and 4194304, and substr clips the second block to one
    // byte. For size 0 the loop does not run and the list stays empty.
    for (std::size_t off = 0; off < c.size; off += kBlockSize)
      blocks.push_back(framework::tools::Md5(std::string_view(data).substr(off, kBlockSize)));
    ASSERT_EQ(blocks.size(), c.parts);

    auto pre = fake.Requests("precreate");
    ASSERT_EQ(pre.size(), 1u);
    EXPECT_EQ(pre[0].form.at("block_list"), JsonList(blocks));
    EXPECT_EQ(pre[0].form.at("content-md5"), framework::tools::Md5(data));
    // substr clips here too, so for files up to 262144 bytes the slice digest equals the digest of
    // the whole content.
    EXPECT_EQ(pre[0].form.at("slice-md5"), framework::tools::Md5(std::string_view(data).substr(0, 262'144)));
    EXPECT_EQ(pre[0].form.at("size"), std::to_string(c.size));

    auto ups = fake.Requests("upload");
    // An empty file sends no part at all, yet precreate and create are still expected once each.
    ASSERT_EQ(ups.size(), c.parts);
    for (std::size_t i = 0; i < ups.size(); ++i) {
      EXPECT_EQ(ups[i].query.at("partseq"), std::to_string(i));
      EXPECT_EQ(ups[i].query.at("type"), "tmpfile");
      EXPECT_EQ(ups[i].query.at("path"), net);
      EXPECT_EQ(ups[i].file_field, "file");
      // The file name in the form is the full remote path, not the local name or its last
      // component.
      EXPECT_EQ(ups[i].file_name, net);
      // The last part carries the remainder: for 9 MiB and i = 2 it is min(4194304, 9437184 -
      // 8388608) = 1048576.
      EXPECT_EQ(ups[i].file_size, std::min(kBlockSize, c.size - i * kBlockSize));
    }
    auto create = fake.Requests("create");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].form.at("block_list"), JsonList(blocks));
    auto stored = fake.FileByPath(net);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->content, data);
    EXPECT_FALSE(OpenInProcess(path));
  }
}

TEST_F(NetdiskUpload, DigestsOfAPreparedFile) {
  auto small = MakeFile("small.bin", 1000);
  auto f = tools::netdisk::NewUploadFile(small, "/x/small.bin");
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  EXPECT_EQ(f->SliceMD5, f->MD5);  // shorter than the slice
  // 1000 bytes fit in one block, so the single block digest is also the digest of the file.
  EXPECT_EQ(f->BlockList, std::vector<std::string>{f->MD5});
  EXPECT_EQ(f->Size, 1000);
  EXPECT_TRUE(f->Close().has_value());
  // Close is not repeatable: a second call reports an error instead of succeeding quietly.
  auto again = f->Close();
  ASSERT_FALSE(again.has_value());
  EXPECT_THAT(again.error().Text(), HasSubstr("invalid argument"));
  EXPECT_FALSE(OpenInProcess(small));

  auto missing = tools::netdisk::NewUploadFile((dir / "nope").string(), "/x/nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().Text(), HasSubstr("No such file"));
}

TEST_F(NetdiskUpload, ExactFormKeysOfPrecreateAndCreate) {
  auto path = MakeFile("keys.bin", 5);
  ASSERT_TRUE(Client().UploadFile(ctx, kToken, path, "/apps/k.bin").has_value());
  auto pre = fake.Requests("precreate").at(0);
  auto digest = framework::tools::Md5(ReadAll(path));
  // Comparing whole maps makes an additional key fail the test as well as a missing or changed
  // one.
  EXPECT_EQ(pre.query, (std::map<std::string, std::string>{{"method", "precreate"}, {"access_token", kToken}}));
  EXPECT_EQ(pre.form, (std::map<std::string, std::string>{{"path", "/apps/k.bin"},
                                                          {"size", "5"},
                                                          {"isdir", "0"},
                                                          {"autoinit", "1"},
                                                          {"block_list", "[\"" + digest + "\"]"},
                                                          {"rtype", "3"},
                                                          {"content-md5", digest},
                                                          {"slice-md5", digest}}));
  auto create = fake.Requests("create").at(0);
  EXPECT_EQ(create.query, (std::map<std::string, std::string>{{"method", "create"}, {"access_token", kToken}}));
  // create repeats the path, size and block list but drops autoinit and the two content digests,
  // and its rtype is 0 where precreate sends 3. The uploadid has to be the one the part was sent
  // under, so the expected value is read from the logged upload request.
  EXPECT_EQ(create.form,
            (std::map<std::string, std::string>{{"path", "/apps/k.bin"},
                                                {"size", "5"},
                                                {"isdir", "0"},
                                                {"block_list", "[\"" + digest + "\"]"},
                                                {"uploadid", fake.Requests("upload").at(0).query.at("uploadid")},
                                                {"rtype", "0"},
                                                {"local_ctime", "0"},
                                                {"local_mtime", "0"},
                                                {"zip_quality", "0"},
                                                {"zip_sign", ""},
                                                {"is_revision", "0"},
                                                {"mode", "0"},
                                                {"exif_info", ""}}));
}

TEST_F(NetdiskUpload, Md5EchoMustMatchExactly) {
  // Ten bytes over a block make two parts, so a count of one upload below proves that the second
  // part was not sent after the bad echo.
  auto path = MakeFile("echo.bin", kBlockSize + 10);
  auto client = Client();
  for (auto mode : {fakes::netdisk::Md5Echo::kWrong, fakes::netdisk::Md5Echo::kUpperCase}) {
    fake.ClearLog();
    fake.SetMd5Echo(mode);
    auto got = client.UploadFile(ctx, kToken, path, "/apps/echo.bin");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "MD5 校验失败");
    EXPECT_EQ(fake.Count("upload"), 1u);  // stops at the first part
    EXPECT_EQ(fake.Count("create"), 0u);
    EXPECT_FALSE(OpenInProcess(path));
  }
}

TEST_F(NetdiskUpload, ShortPrecreateBlockListStopsBeforeAnyPart) {
  auto path = MakeFile("short.bin", 2 * kBlockSize + 1);
  auto client = Client();
  // The file has three blocks. A limit of 0 leaves no part numbers and 2 leaves one too few; both
  // must be noticed before the first part goes out, not when the numbers run out midway.
  for (std::size_t limit : {0u, 2u}) {
    fake.ClearLog();
    fake.SetPrecreateBlockListLimit(limit);
    auto got = client.UploadFile(ctx, kToken, path, "/apps/short.bin");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), fmt::format("precreate answered {} part numbers for 3 blocks", limit));
    EXPECT_EQ(fake.Count("upload"), 0u);
    EXPECT_EQ(fake.Count("create"), 0u);
  }
  EXPECT_FALSE(OpenInProcess(path));
}

// The part numbers are the ones precreate answered, not the block indexes.
TEST_F(NetdiskUpload, PartsGoUnderThePrecreatePartNumbers) {
  fake.SetFirstPartNumber(5);
  auto path = MakeFile("numbered.bin", 2 * kBlockSize + 1);
  auto created = Client().UploadFile(ctx, kToken, path, "/apps/numbered.bin");
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  std::vector<std::string> seqs;
  for (const auto& up : fake.Requests("upload")) seqs.push_back(up.query.at("partseq"));
  // Three blocks numbered from 5 give 5, 6, 7. ElementsAre also fixes the order in which the parts
  // were sent.
  EXPECT_THAT(seqs, ::testing::ElementsAre("5", "6", "7"));
  auto stored = fake.FileByPath("/apps/numbered.bin");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->content, ReadAll(path));
}

// The file is read up to the size taken at the start; a file that grows or
// shrinks while its digests are taken fails before anything is sent.
TEST_F(NetdiskUpload, FileChangingSizeWhileDigestedFailsBeforeAnyRequest) {
  constexpr std::size_t kSize = 16 * kBlockSize + 1000;  // a pass long enough to change the file during it
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  // One change makes the file longer than the size taken at the start, the other shorter.
  // Truncation leaves 15 blocks and 995 bytes, so the end is missed only late in the pass.
  const Case cases[] = {
      {"appended", [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "tail"; }},
      {"truncated", [](const std::string& p) { std::filesystem::resize_file(p, kSize - kBlockSize - 5); }},
  };
  auto client = Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearLog();
    auto path = MakeFile(std::string(c.name) + ".bin", kSize);
    // The file changes as soon as the client has read from it once.
    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is set after MakeFile and before the upload, so the first read it can report is
    // the client's own.
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_ACCESS), 0);
    std::thread changer([&] {
      pollfd pfd{watch, POLLIN, 0};
      // The kernel writes inotify_event records into this buffer, hence the alignment. The extra
      // 256 bytes leave room for a name, since a read into too small a buffer fails.
      alignas(inotify_event) char event[sizeof(inotify_event) + 256];
      // The ten-second limit lets the thread end, and the join below return, even if the client
      // never reads the file.
      if (::poll(&pfd, 1, 10000) == 1 && ::read(watch, event, sizeof event) > 0) c.change(path);
    });
    auto got = client.UploadFile(ctx, kToken, path, "/apps/changing.bin");
    // The thread still uses the watch descriptor, so it is joined before that is closed.
    changer.join();
    ::close(watch);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().Text(), HasSubstr("changed size while being read"));
    // Requests without a name covers all endpoints, so not even precreate may have been sent.
    EXPECT_TRUE(fake.Requests().empty());
    EXPECT_FALSE(OpenInProcess(path));
  }
}

TEST_F(NetdiskUpload, FailuresStopTheUploadAndCloseTheFile) {
  auto path = MakeFile("fail.bin", kBlockSize + 1);
  auto client = Client();

  auto missing = client.UploadFile(ctx, kToken, (dir / "missing.bin").string(), "/apps/m.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(fake.Requests().empty());

  // A scripted reply is used up by one request here: the next upload gets past precreate without
  // the script being cleared.
  fake.Script("precreate", fakes::netdisk::Reply::Errno(31064, "bad path"));
  auto pre = client.UploadFile(ctx, kToken, path, "/apps/f.bin");
  ASSERT_FALSE(pre.has_value());
  // The text joins the errno, the client's own wording for that number, and the message from the
  // reply.
  EXPECT_EQ(pre.error().Text(), "errno: 31064, 上传路径错误, bad path");
  EXPECT_EQ(fake.Count("upload"), 0u);
  EXPECT_FALSE(OpenInProcess(path));

  fake.Script("upload", fakes::netdisk::Reply::Errno(31364, "too big", 413));
  auto part = client.UploadFile(ctx, kToken, path, "/apps/f.bin");
  ASSERT_FALSE(part.has_value());
  EXPECT_EQ(part.error().Text(), "errno: 31364, 超出分片大小限制, too big");
  // The log is not cleared between the stages. The refused precreate left the upload count at 0,
  // so 1 means that the second part of this two-part file was not tried.
  EXPECT_EQ(fake.Count("upload"), 1u);
  EXPECT_EQ(fake.Count("create"), 0u);
  EXPECT_FALSE(OpenInProcess(path));

  fake.Script("create", fakes::netdisk::Reply::Errno(31363, "missing"));
  auto create = client.UploadFile(ctx, kToken, path, "/apps/f.bin");
  ASSERT_FALSE(create.has_value());
  EXPECT_EQ(create.error().Text(), "errno: 31363, 分片缺失, missing");
  EXPECT_FALSE(OpenInProcess(path));
}

// One client serves several uploads at once.
TEST_F(NetdiskUpload, ConcurrentUploadsShareOneClient) {
  auto client = Client();
  constexpr int kUploads = 4;
  std::vector<std::string> paths;
  for (int i = 0; i < kUploads; ++i)
    paths.push_back(MakeFile("c" + std::to_string(i) + ".bin", kBlockSize + 1000 * (i + 1)));
  std::vector<std::string> failures(kUploads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUploads; ++i) {
    threads.emplace_back([&, i] {
      auto got = client.UploadFile(ctx, kToken, paths[i], "/apps/c" + std::to_string(i) + ".bin");
      // Every thread writes to its own element of a vector sized beforehand, so no lock is needed,
      // and the checks run in the main thread after the joins.
      if (!got) failures[i] = got.error().Text();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kUploads; ++i) {
    EXPECT_EQ(failures[i], "") << i;
    auto stored = fake.FileByPath("/apps/c" + std::to_string(i) + ".bin");
    ASSERT_TRUE(stored.has_value()) << i;
    EXPECT_EQ(stored->content, ReadAll(paths[i])) << i;
  }
}

// A part has a time limit of its own; the other calls keep the short one.
TEST_F(NetdiskUpload, PartUploadHasItsOwnTimeLimit) {
  auto settings = fake.ClientSettings();
  // The 900 ms delay used below lies between the two limits: too long for an ordinary call at 400
  // ms, well within the 5 s for a part.
  settings.timeout = std::chrono::milliseconds(400);
  settings.upload_timeout = std::chrono::seconds(5);
  auto client = Client(settings);
  auto path = MakeFile("slow.bin", 100);

  fake.SetDelay("upload", std::chrono::milliseconds(900));
  auto slow_part = client.UploadFile(ctx, kToken, path, "/apps/slow.bin");
  EXPECT_TRUE(slow_part.has_value()) << slow_part.error().Text();

  // With the part fast again, create is the one slow step, so the failure below can be put down to
  // the short limit.
  fake.SetDelay("upload", std::chrono::milliseconds(0));
  fake.SetDelay("create", std::chrono::milliseconds(900));
  auto slow_create = client.UploadFile(ctx, kToken, path, "/apps/slow2.bin");
  ASSERT_FALSE(slow_create.has_value());
  EXPECT_THAT(slow_create.error().Text(), HasSubstr("http execute request"));
}

}  // namespace
}  // namespace netdisktest
