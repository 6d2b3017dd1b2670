// The meta file and course file routes on real files, called directly.
#include "framework/tools/datetime.h"
#include "internal/dao/dao.h"
#include "internal/helper/helper.h"
#include "internal/model/times.h"
#include "tools/netdisk/client.h"
#include "watcher_fixture.h"

namespace watchertest {
namespace {

// Channel A's sub-files last 10 and 20 and channel B's one lasts 25, so the longest channel and
// the sum of all come out as different numbers. B's empty preview name covers the case of a
// channel without a cover.
const char* kThreeFiles = R"([
  {"channelName":"A","previewImageName":"a.jpg","subFileList":[
    {"name":"a1.mp4","size":100,"duration":10,"startTime":"2024-03-01 08:00:01:000"},
    {"name":"a2.mp4","size":200,"duration":20,"startTime":"2024-03-01 08:00:11:000"}]},
  {"channelName":"B","previewImageName":"","subFileList":[
    {"name":"b1.mp4","size":300,"duration":25,"startTime":"2024-03-01 08:00:02:500"}]}])";

using MetaRoute = WatcherTest;

// The folder name is cut at its underscores into grade, course, teacher, teacher's serial number
// and device id; the live id and the times come from the file's content.
TEST_F(MetaRoute, CourseAndMediaFromFolderNameAndMetaFile) {
  const fs::path folder = root_ / "dev" / "G1_Math_Li_T01_7";
  fs::create_directories(folder);
  WriteFile(folder / "meta.json", MetaJson(kThreeFiles));
  auto w = Plain();
  testsupport::LogCapture log;
  auto made = w->path2Course(Parts(folder / "meta.json"));
  ASSERT_TRUE(made) << made.error().Text();
  // The expected text stops inside the first channel, so this pins the order of the leading
  // members and not how the sub-files are printed.
  EXPECT_EQ(log.Count("new metaFile: {metaFile:m recordId:r1 liveId:L9 creationTime:2024-03-01 08:00:00:123 endTime: "
                      "eventFile: dirType: fileName: fileList:[{channel:0 channelName:A "),
            1);
  // The pair holds the record number first and the course second. This route leaves the record
  // number empty although the file carries a recordId, while the course still gets a generated SN.
  auto& [record_sn, c] = *made;
  EXPECT_EQ(record_sn, "");
  EXPECT_FALSE(c.SN.empty());
  EXPECT_EQ(c.Grade, "G1");
  EXPECT_EQ(c.Name, "Math");
  EXPECT_EQ(c.TeacherName, "Li");
  EXPECT_EQ(c.TeacherSN, "T01");
  EXPECT_EQ(c.DeviceID, "7");
  EXPECT_EQ(c.LiveID, "L9");
  EXPECT_EQ(c.RecordSN, "");
  EXPECT_EQ(c.JSONPath, (folder / "meta.json").string());
  // The group after the last colon is milliseconds. The text says 08:00:00:123 and the expected
  // value is 00:00:00.123 UTC, so the check holds only when the text is read as local time eight
  // hours ahead of UTC.
  EXPECT_EQ(c.StartedAt, std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + std::chrono::milliseconds(123));
  // The longest channel, the sum of all, and one row per sub-file.
  EXPECT_EQ(c.Duration, 30);
  // Channel A gives 10 + 20 = 30 and channel B gives 25: Duration is the larger, 30, and
  // MediaDuration is 30 + 25 = 55.
  EXPECT_EQ(c.MediaDuration, 55);
  EXPECT_EQ(c.MediasCount, 3);
  ASSERT_EQ(c.Medias.size(), 3u);
  // Rows keep the order of the file, channel by channel, so index 0 is a1.mp4 and index 2 is
  // b1.mp4. The cover is named once per channel and joined to the folder like the media name.
  EXPECT_EQ(c.Medias[0].Path, (folder / "a1.mp4").string());
  EXPECT_EQ(c.Medias[0].Cover, (folder / "a.jpg").string());
  EXPECT_EQ(c.Medias[0].Channel, "A");
  EXPECT_EQ(c.Medias[0].Size, 100);
  EXPECT_EQ(c.Medias[0].Status, 1);
  // Each row points back to its course through the generated SN, so the SN has to exist before the
  // rows are filled or be copied into them afterwards.
  EXPECT_EQ(c.Medias[0].CourseSN, c.SN);
  // An empty preview name must stay an empty cover; joining it to the folder would store the
  // folder's own path as a picture.
  EXPECT_EQ(c.Medias[2].Cover, "");
  EXPECT_EQ(c.Medias[2].StartedAt,
            std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + std::chrono::milliseconds(2500));
}

// This route is all or nothing: in the first case a.mp4 has a good time, but b.mp4 lacks the
// milliseconds group and the whole course is refused. The info.json route skips just the bad
// sub-file instead.
TEST_F(MetaRoute, OneBadTimeOrABadFileStoresNothing) {
  const fs::path folder = root_ / "dev" / "a_b_c_d_7";
  fs::create_directories(folder);
  struct Case {
    const char* name;
    std::string text;
    // Log text that tells which step refused the file, since the returned failure alone would look
    // the same for all the cases.
    const char* line;
  } cases[] = {
      {"bad media time",
       MetaJson(R"([{"subFileList":[{"name":"a.mp4","startTime":"2024-03-01 08:00:01:000"},)"
                R"({"name":"b.mp4","startTime":"2024-03-01 08:00:01"}]}])"),
       "parse media time error:"},
      {"bad creation time", MetaJson("[]", "2024-03-01 08:00:00:12"), "parse time error:"},
      {"not json", "{", "unmarshal json error:"},
      {"wrong type", R"({"fileList":"x"})", "unmarshal json error:"},
  };
  auto w = Plain();
  for (const auto& c : cases) {
    // A new capture for each case keeps the count at one even though two cases expect the same
    // line.
    testsupport::LogCapture log;
    WriteFile(folder / "meta.json", c.text);
    auto made = w->path2Course(Parts(folder / "meta.json"));
    EXPECT_FALSE(made) << c.name;
    EXPECT_EQ(log.Count(c.line), 1) << c.name << "\n" << log.All();
  }
  testsupport::LogCapture log;
  // Two parts are too few to hold a recording folder. The single "read file error:" counted below
  // belongs to the missing file, so this call has to fail without logging one.
  EXPECT_FALSE(w->path2Course({"a", "b.json"}));
  EXPECT_EQ(log.Count("invalid file name: [a b.json]"), 1);
  EXPECT_FALSE(w->path2Course(Parts(folder / "missing.json")));
  EXPECT_EQ(log.Count("read file error:"), 1);
}

// A bad name costs its own entry and not the course: the three sub-files and the preview are
// dropped, and ok.mp4 is still stored.
TEST_F(MetaRoute, NamesThatLeaveTheFolderAreSkipped) {
  const fs::path folder = root_ / "dev" / "a_b_c_d_7";
  fs::create_directories(folder);
  WriteFile(folder / "meta.json", MetaJson(R"([
    {"channelName":"A","previewImageName":"../../secret.jpg","subFileList":[
      {"name":"../x.mp4","duration":1,"startTime":"2024-03-01 08:00:01:000"},
      {"name":"..","duration":2,"startTime":"2024-03-01 08:00:01:000"},
      {"name":"","duration":3,"startTime":"2024-03-01 08:00:01:000"},
      {"name":"ok.mp4","duration":4,"startTime":"2024-03-01 08:00:01:000"}]}])"));
  testsupport::LogCapture log;
  auto made = Plain()->path2Course(Parts(folder / "meta.json"));
  ASSERT_TRUE(made) << made.error().Text();
  const auto& c = made->second;
  ASSERT_EQ(c.Medias.size(), 1u);
  EXPECT_EQ(c.Medias[0].Path, (folder / "ok.mp4").string());
  EXPECT_EQ(c.Medias[0].Cover, "");
  EXPECT_EQ(c.MediasCount, 1);
  // The durations 1, 2, 3 and 4 add up to 10 if nothing is skipped; 4 shows that the dropped
  // entries are left out of the totals as well as the rows.
  EXPECT_EQ(c.MediaDuration, 4);
  EXPECT_EQ(log.Count("skip sub file with invalid name"), 3);
  EXPECT_EQ(log.Count("skip preview image with invalid name"), 1);
}

// Files start at 0600 and a parse raises the ones it may touch to 0644, so a mode still at 0600
// afterwards proves that the file was left alone.
TEST_F(MetaRoute, ModesChangedOnlyForTheNamedFilesInTheRecordingFolder) {
  const auto kPrivate = fs::perms::owner_read | fs::perms::owner_write;
  auto write_private = [&](const fs::path& p) {
    WriteFile(p, "x");
    fs::permissions(p, kPrivate);
  };
  const fs::path dev = root_ / "dev";
  const fs::path folder = dev / "a_b_c_d_7";
  // A recording directly below the root, beside the root's own dotfiles.
  const fs::path top = root_ / "a_b_c_d_8";
  const char* kNamed = R"([{"channelName":"A","previewImageName":"a.jpg","subFileList":[
    {"name":"a1.mp4","startTime":"2024-03-01 08:00:01:000"},
    {"name":"shadow.mp4","startTime":"2024-03-01 08:00:01:000"},
    {"name":"link.mp4","startTime":"2024-03-01 08:00:01:000"}]}])";
  // Only the first folder gets shadow.mp4 and link.mp4 later on. In the second those names match
  // no file, and the parse must still succeed.
  for (const fs::path& f : {folder, top}) {
    fs::create_directories(f);
    WriteFile(f / "meta.json", MetaJson(kNamed));
    for (const char* name : {"a1.mp4", "a.jpg", "unnamed.bin"}) write_private(f / name);
  }
  write_private(dev / "upload.bin");
  write_private(root_ / ".profile");
  // A hard link to a file from elsewhere, and a symbolic link out of the tree.
  write_private(base_ / "shadow");
  // Both names share one inode, and the mode belongs to the inode, so a change made through the
  // recording folder would show on the file outside it. That is why the check reads the mode of
  // base_ / "shadow".
  fs::create_hard_link(base_ / "shadow", folder / "shadow.mp4");
  write_private(base_ / "outside.key");
  // Changing the mode through a symbolic link normally reaches its target, so the check looks at
  // the target here too.
  fs::create_symlink(base_ / "outside.key", folder / "link.mp4");
  // A description file dropped into the root itself names no recording's files.
  WriteFile(root_ / "direct.json", MetaJson(kNamed));
  // This name is listed in direct.json and lies right beside it, so only the rule about the root
  // keeps its mode unchanged.
  write_private(root_ / "a1.mp4");

  auto w = Plain();
  testsupport::LogCapture log;
  for (const fs::path& f : {folder, top}) {
    ASSERT_TRUE(w->parseMetaFile(Parts(f / "meta.json")));
    EXPECT_EQ(ModeOf(f / "a1.mp4"), 0644u) << f;
    EXPECT_EQ(ModeOf(f / "a.jpg"), 0644u) << f;
    EXPECT_EQ(ModeOf(f / "unnamed.bin"), 0600u) << f;
  }
  ASSERT_TRUE(w->parseMetaFile(Parts(root_ / "direct.json")));
  EXPECT_EQ(ModeOf(dev / "upload.bin"), 0600u);
  EXPECT_EQ(ModeOf(root_ / ".profile"), 0600u);
  EXPECT_EQ(ModeOf(root_ / "a1.mp4"), 0600u);
  EXPECT_EQ(ModeOf(base_ / "shadow"), 0600u);
  EXPECT_EQ(ModeOf(base_ / "outside.key"), 0600u);
  // Seen again, the hard link is not warned about again.
  ASSERT_TRUE(w->parseMetaFile(Parts(folder / "meta.json")));
  // The capture spans both parses of the first folder, so one line in total means that the second
  // parse added none.
  EXPECT_EQ(log.Count("hard links, so it may be a file from elsewhere"), 1) << log.All();
}

// The linked content is a valid course named "secret text". If either route read it, the name
// could turn up in the saved courses or in a log line, and both are checked.
TEST_F(MetaRoute, AHardLinkedDescriptionFileIsNotRead) {
  const fs::path folder = root_ / "dev" / "rec";
  fs::create_directories(folder);
  WriteFile(base_ / "secret.json", R"({"courseInfo":{"course":"secret text"}})");
  fs::create_hard_link(base_ / "secret.json", folder / "info.json");
  fs::create_hard_link(base_ / "secret.json", folder / "meta.json");
  testsupport::LogCapture log;
  auto w = Plain();
  EXPECT_FALSE(w->onInfoFileCreated((folder / "info.json").string()));
  EXPECT_FALSE(w->path2Course(Parts(folder / "meta.json")));
  EXPECT_TRUE(SavedCourses().empty());
  EXPECT_EQ(log.Count("secret text"), 0) << log.All();
}

TEST_F(MetaRoute, ALinkedDescriptionFileIsNotRead) {
  const fs::path folder = root_ / "dev" / "a_b_c_d_7";
  fs::create_directories(folder);
  // The target is a well-formed description, so the refusal can only come from the link and not
  // from the content.
  WriteFile(base_ / "real.json", MetaJson("[]"));
  fs::create_symlink(base_ / "real.json", folder / "meta.json");
  testsupport::LogCapture log;
  EXPECT_FALSE(Plain()->path2Course(Parts(folder / "meta.json")));
  EXPECT_EQ(log.Count("read file error:"), 1);
}

using InfoRoute = WatcherTest;

// Times on this route have no milliseconds group, the reverse of the meta.json route, so a2.mp4 is
// the bad one. The earliest start is then taken from 08:05:00 and 08:01:00.
TEST_F(InfoRoute, CourseFromTheFileBadTimesSkippedEarliestStart) {
  const fs::path folder = root_ / "dev" / "rec1";
  fs::create_directories(folder);
  WriteFile(folder / "info.json", R"({"courseInfo":{"course":"Math","teacher":"Li","teacherSn":"T01",
    "courseSn":"20240301080000","className":"Room 3"},
    "fileList":[{"channelName":"A","previewImageName":"a.jpg","subFileList":[
      {"name":"a1.mp4","size":1,"duration":10,"startTime":"2024-03-01 08:05:00"},
      {"name":"a2.mp4","size":2,"duration":20,"startTime":"2024-03-01 08:00:00:000"}]},
     {"channelName":"B","subFileList":[
      {"name":"b1.mp4","size":3,"duration":25,"startTime":"2024-03-01 08:01:00"}]}]})");
  testsupport::LogCapture log;
  auto w = Plain();
  ASSERT_TRUE(w->onInfoFileCreated((folder / "info.json").string()));
  auto saved = SavedCourses();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].record_sn, "20240301080000");
  const auto& c = saved[0].course;
  EXPECT_EQ(c.Name, "Math");
  EXPECT_EQ(c.TeacherName, "Li");
  EXPECT_EQ(c.TeacherSN, "T01");
  EXPECT_EQ(c.RecordSN, "20240301080000");
  EXPECT_EQ(c.SpaceName, "Room 3");
  EXPECT_EQ(c.Classroom, "Room 3");
  EXPECT_EQ(c.DeviceID, "");
  EXPECT_EQ(c.JSONPath, (folder / "info.json").string());
  ASSERT_EQ(c.Medias.size(), 2u);  // the sub-file with milliseconds is skipped
  EXPECT_EQ(c.Medias[0].Path, (folder / "a1.mp4").string());
  // The channel names a.jpg, yet a course from this route is expected to carry no cover.
  EXPECT_EQ(c.Medias[0].Cover, "");
  // With a2.mp4 gone, channel A counts 10 and channel B 25: the longest is 25 and the sum is 35.
  EXPECT_EQ(c.Duration, 25);
  EXPECT_EQ(c.MediaDuration, 35);
  EXPECT_EQ(c.MediasCount, 2);
  // The skipped sub-file's 08:00:00 is earlier but must not count, so the course starts with
  // b1.mp4.
  EXPECT_EQ(c.StartedAt, framework::tools::LocalTime(2024, 3, 1, 8, 1, 0));
  EXPECT_EQ(log.Count("parse media time error:"), 1);
  EXPECT_EQ(Lookups().size(), 0u);  // no classroom lookup on this route
  // The stored course in the log, member by member from its key list.
  using internal::model::TimeText;
  // Members are printed with one space between them, so an empty member shows as two spaces in a
  // row. Adding or moving a member of the course changes this text.
  const std::string course_text = fmt::format(" Math  T01 Li {} 25 {} 2 35   20240301080000 0 Room 3 Room 3 0 ",
                                              (folder / "info.json").string(), TimeText(c.StartedAt));
  const std::string media_text =
      fmt::format(" A {} 1 10  {} 1  ", (folder / "a1.mp4").string(), TimeText(c.Medias[0].StartedAt));
  // The SN is generated on each run, so it is taken from the saved course instead of being written
  // out.
  EXPECT_EQ(log.Count({"SaveCourse:{0 " + c.SN + course_text, media_text}), 1) << testing::PrintToString(log.Lines());
}

// The same file is rewritten twice to tell the outcomes apart: an empty course name succeeds but
// stores nothing, while a courseInfo of the wrong type fails. Only the first content leaves a
// course.
TEST_F(InfoRoute, NoReadableStartMeansNowNoCourseNameStoresNothing) {
  const fs::path folder = root_ / "rec";
  fs::create_directories(folder);
  WriteFile(folder / "info.json", R"({"courseInfo":{"course":"Math"},"fileList":[{"subFileList":[
    {"name":"a.mp4","startTime":"soon"}]}]})");
  auto w = Plain();
  ASSERT_TRUE(w->onInfoFileCreated((folder / "info.json").string()));
  WriteFile(folder / "info.json", R"({"courseInfo":{"course":""}})");
  testsupport::LogCapture log;
  ASSERT_TRUE(w->onInfoFileCreated((folder / "info.json").string()));
  EXPECT_EQ(log.Count("no course info"), 1);
  WriteFile(folder / "info.json", R"({"courseInfo":[]})");
  EXPECT_FALSE(w->onInfoFileCreated((folder / "info.json").string()));
  EXPECT_EQ(log.Count("unmarshal info.json error:"), 1);

  auto saved = SavedCourses();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].course.StartedAt, now_);
  EXPECT_TRUE(saved[0].course.Medias.empty());
}

}  // namespace
}  // namespace watchertest

namespace watchertest {
namespace {

// Without a lookup of its own the watcher asks the business layer; a
// folder whose device id is no number gets no classroom, and the course is
// stored all the same.
TEST_F(WatcherTest, ClassroomLookupThroughTheBusinessLayer) {
  // The null handles are enough because the lookup is expected to end at the malformed device id.
  internal::dao::Dao dao(nullptr, nullptr, nullptr, {});
  auto helper = std::make_shared<internal::helper::Helper>(
      tools::netdisk::NewNetdiskClient(std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')), dao);
  auto o = MakeOptions();
  // Only the lookup is cleared; saving still goes through the fixture's options, which is why
  // SavedCourses sees the result.
  o.space = nullptr;
  internal::watcher::FileWatcher w(helper, o);
  const fs::path folder = root_ / "a_b_c_d_x7";
  fs::create_directories(folder);
  WriteFile(folder / "meta.json", MetaJson("[]"));
  testsupport::LogCapture log;
  // The course is read right after this call without waiting, so onCreate has to finish the save
  // before it returns. The failed lookup shows in the log and not in the result.
  ASSERT_TRUE(w.onCreate((folder / "meta.json").string()));
  EXPECT_EQ(log.Count("get space error:设备 ID 格式错误："), 1) << log.All();
  auto saved = SavedCourses();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].course.DeviceID, "x7");
  EXPECT_EQ(saved[0].course.SpaceName, "");
}

}  // namespace
}  // namespace watchertest
