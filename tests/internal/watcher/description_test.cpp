// The folder-name table, the time texts and the description-file records.
#include "internal/watcher/description.h"

#include <gtest/gtest.h>

#include "framework/tools/datetime.h"
#include "framework/utils/json/value_text.h"
#include "internal/protocol/description_file.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono;
using internal::watcher::parseFileDir;
using internal::watcher::parseFileTime;
using internal::watcher::parseInfoFileTime;

// The count of parts between underscores decides their meaning. One or two parts give no fields
// and a warning, three give only a device, four give grade, course, teacher and teacher number,
// and a fifth adds the device. Parts after the fifth are ignored. An empty part keeps its place:
// G1__Li__7 has five parts, so 7 is still the device.
TEST(FolderName, FieldsByNumberOfParts) {
  struct Case {
    const char* name;
    const char* grade;
    const char* course;
    const char* teacher;
    const char* teacher_sn;
    const char* device;
    bool warned;
  } cases[] = {
      {"", "", "", "", "", "", true},
      {"onepart", "", "", "", "", "", true},
      {"a_b", "", "", "", "", "", true},
      {"17_b_c", "", "", "", "", "17", false},
      {"G1_Math_Li_T01", "G1", "Math", "Li", "T01", "", false},
      {"G1_Math_Li_T01_7", "G1", "Math", "Li", "T01", "7", false},
      {"G1_Math_Li_T01_7_extra_more", "G1", "Math", "Li", "T01", "7", false},
      {"G1__Li__7", "G1", "", "Li", "", "7", false},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row, so a warning from an earlier name cannot be counted again.
    testsupport::LogCapture log;
    auto f = parseFileDir(c.name);
    EXPECT_EQ(f.grade, c.grade) << c.name;
    EXPECT_EQ(f.name, c.course) << c.name;
    EXPECT_EQ(f.teacher_name, c.teacher) << c.name;
    EXPECT_EQ(f.teacher_sn, c.teacher_sn) << c.name;
    EXPECT_EQ(f.device_id, c.device) << c.name;
    // No form of the name fills record_sn, not even one with parts to spare.
    EXPECT_EQ(f.record_sn, "") << c.name;
    EXPECT_EQ(log.Count({"invalid file name:", c.name}) == 1, c.warned) << c.name;
  }
}

TEST(MetaTime, ReadInShanghaiWithExactlyThreeMillisecondDigits) {
  // 08:00 in Shanghai (UTC+8, no daylight saving) is midnight UTC.
  auto t = parseFileTime("2024-03-01 08:00:00:123");
  ASSERT_TRUE(t) << t.error().Text();
  const auto want = sys_days{year{2024} / March / 1} + milliseconds(123);
  EXPECT_EQ(*t, want);

  // Besides a wrong count of millisecond digits, these cover a dot before them, a day and an hour
  // that do not exist, a T as separator and a letter among the digits.
  for (const char* bad : {"2024-03-01 08:00:00", "2024-03-01 08:00:00:12", "2024-03-01 08:00:00:1234",
                          "2024-03-01 08:00:00.123", "2024-02-30 08:00:00:000", "2024-03-01 24:00:00:000", "",
                          "2024-03-01T08:00:00:123", "2024-03-01 08:00:0a:123"}) {
    EXPECT_FALSE(parseFileTime(bad)) << bad;
  }
}

// The two time formats exclude each other: the text accepted here is refused by parseFileTime for
// lack of milliseconds, and the one with :123 is refused here.
TEST(InfoTime, LocalWithoutMilliseconds) {
  auto t = parseInfoFileTime("2024-03-01 08:00:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, framework::tools::LocalTime(2024, 3, 1, 8, 0, 0));
  EXPECT_FALSE(parseInfoFileTime("2024-03-01 08:00:00:123"));
  EXPECT_FALSE(parseInfoFileTime("yesterday"));
}

TEST(PlainFileName, RefusesWhatLeavesTheFolder) {
  using internal::watcher::IsPlainFileName;
  EXPECT_TRUE(IsPlainFileName("a.mp4"));
  EXPECT_TRUE(IsPlainFileName("..a"));
  // The explicit length 3 keeps the zero byte inside the string. Built from the pointer alone it
  // would end at "a", which is a plain name.
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("../x.mp4"),
                          std::string("a/b"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  }
}

TEST(DescriptionRecords, KeysWithoutCaseUnknownIgnoredNullsEmpty) {
  // LIVEID and creationtime differ from the usual liveId and creationTime only in letter case. The
  // unknown key holds an object, so a whole nested value has to be skipped.
  auto meta =
      internal::protocol::DecodeMetaFile(R"({"LIVEID":"L1","creationtime":"t","unknown":{"x":1},"endTime":null,)"
                                         R"("fileList":[{"channelName":"A","previewImageName":"p.jpg","cameraType":2,)"
                                         R"("subFileList":[{"name":"a.mp4","size":10,"duration":5,"startTime":"s"}]}],)"
                                         R"("extendInfo":{"ftpServerAddr":"1.2.3.4"}})");
  ASSERT_TRUE(meta) << meta.error().Text();
  EXPECT_EQ(meta->LiveID, "L1");
  EXPECT_EQ(meta->CreationTime, "t");
  EXPECT_EQ(meta->EndTime, "");
  // The sizes are asserted before indexing, because a failed ASSERT leaves the test while a failed
  // EXPECT would go on to read a missing element.
  ASSERT_EQ(meta->FileList.size(), 1u);
  EXPECT_EQ(meta->FileList[0].PreviewImageName, "p.jpg");
  ASSERT_EQ(meta->FileList[0].SubFileList.size(), 1u);
  EXPECT_EQ(meta->FileList[0].SubFileList[0].Size, 10);
  EXPECT_EQ(meta->Extend.FtpServerAddr, "1.2.3.4");

  auto info = internal::protocol::DecodeInfoFile(
      R"({"courseInfo":{"course":"Math","teacherSn":"T1","courseSn":"20240301080000","className":"R1"}})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Info.Course, "Math");
  EXPECT_EQ(info->Info.CourseSn, "20240301080000");
  // The input has no fileList key at all, which gives an empty list and not an error.
  EXPECT_TRUE(info->FileList.empty());
}

TEST(DescriptionRecords, WrongTypeOrSyntaxFailsTheFile) {
  // A wrong type deep inside a subFileList fails the whole file, not just that entry. Numbers are
  // not converted: "10" in quotes is no size, and 1.5 is no duration. The last three are a list at
  // the top, an object cut short and text that is not JSON.
  for (const char* bad : {R"({"liveId":5})", R"({"fileList":{}})", R"({"fileList":[{"subFileList":[{"size":"10"}]}]})",
                          R"({"fileList":[{"subFileList":[{"duration":1.5}]}]})", "[1]", "{", "not json"}) {
    EXPECT_FALSE(internal::protocol::DecodeMetaFile(bad)) << bad;
  }
  EXPECT_FALSE(internal::protocol::DecodeInfoFile(R"({"courseInfo":{"course":1}})"));
}

// The meta file's log text walks its key list: every key in order, nested
// records in braces, lists in brackets, empty texts as nothing.
TEST(DescriptionRecords, LogTextFollowsTheKeyList) {
  // Channel B leaves out its numbers, so the expected texts also show that an absent number prints
  // as 0.
  auto meta = internal::protocol::DecodeMetaFile(
      R"({"metaFile":"m","liveId":"L9","creationTime":"2024-03-01 08:00:00:123","fileList":[)"
      R"({"channel":1,"channelName":"A","cameraType":2,"subFileList":[{"subIndex":3,"name":"a.mp4","size":10,)"
      R"("duration":-5}]},{"channelName":"B","subFileList":[]}],"extendInfo":{"ftpServerAddr":"1.2.3.4"}})");
  ASSERT_TRUE(meta) << meta.error().Text();
  using framework::json::TextForm;
  using framework::json::ValueText;
  // One space separates values and an empty text still takes its place, so the runs of spaces
  // matter. Between m and L9 the empty recordId leaves two spaces; after the creation time four
  // empty texts leave five.
  EXPECT_EQ(ValueText(*meta),
            "{m  L9 2024-03-01 08:00:00:123     [{1 A     2  [{3 a.mp4 10 -5     }]} {0 B     0  []}] "
            "{1.2.3.4 }}");
  // The keyed form prints the key even when its value is empty or was absent from the input, as
  // with recordId: and md5:.
  EXPECT_EQ(ValueText(*meta, TextForm::kKeyed),
            "{metaFile:m recordId: liveId:L9 creationTime:2024-03-01 08:00:00:123 endTime: eventFile: dirType: "
            "fileName: fileList:[{channel:1 channelName:A streamType: recordType: tag1: tag2: cameraType:2 "
            "previewImageName: subFileList:[{subIndex:3 name:a.mp4 size:10 duration:-5 alarmSource: startTime: "
            "endTime: recPath: md5:}]} {channel:0 channelName:B streamType: recordType: tag1: tag2: cameraType:0 "
            "previewImageName: subFileList:[]}] extendInfo:{ftpServerAddr:1.2.3.4 ftpServerDir:}}");
}

}  // namespace
