// The recording routes: who may act on which course, and the batch.
#include "fixture.h"
#include "internal/model/course.h"

namespace {

using apitest::WebApiTest;
using internal::model::Course;

// Each test starts with four courses: m belongs to teacher t1, o and p to t2, and n has no
// teacher. Most tests act as t1, or as a user who sees every course.
class Records : public WebApiTest {
 protected:
  void SetUp() override {
    WebApiTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so without this check the loop
    // would go on with a fixture that is not ready.
    if (HasFatalFailure()) return;
    for (auto [sn, teacher] : {std::pair{"m", "t1"}, std::pair{"o", "t2"}, std::pair{"p", "t2"}, std::pair{"n", ""}}) {
      Course c;
      c.SN = sn;
      c.Name = std::string("课 ") + sn;
      c.TeacherSN = teacher;
      c.StartedAt = std::chrono::system_clock::now();
      ASSERT_TRUE(dao_->SaveCourse("", c));
    }
  }
  // -1: gone for good.
  int State(const std::string& sn) {
    // Turns a lookup into one number: 0 for a course in use, 1 for one in the bin, and -1 when the
    // database no longer has it.
    auto c = dao_->RecordDetail(sn);
    return c ? c->State : -1;
  }
};

// The cases share one database and run in order, so each starts from the state the last one left.
// Course m is binned, then restored, and the final case finds p in the bin because the "all
// courses" batch put it there. Reordering them changes the expected states.
TEST_P(Records, CourseAccessFollowsTheListRule) {
  // All three pass the route's privilege check, so what differs is the reach: t1's courses, none
  // at all, and every course. The third has t1's serial number too, but 9005 lifts the limit.
  const std::string own = Session("9006", "t1");
  const std::string no_sn = Session("9006", "");
  const std::string all = Session("9005", "t1");
  struct Case {
    std::string name, token, path, body;
    // The code inside the envelope: 0 for done, 4 for a body that cannot be read, 7 for a course
    // the user may not touch.
    long long code;
    // An empty map means that no state is looked up, as for the read-only calls and the unknown
    // course.
    std::map<std::string, int> states;  // after the call
  };
  const Case cases[] = {
      {"other teacher's course", own, "/record/delete", R"({"record_id":"o"})", 7, {{"o", 0}}},
      {"own course", own, "/record/delete", R"({"record_id":"m"})", 0, {{"m", 1}}},
      {"own course back", own, "/record/back", R"({"record_id":"m"})", 0, {{"m", 0}}},
      {"a mixed batch is refused whole",
       own,
       "/record/batch",
       R"({"record_ids":["m","o"],"action":1})",
       7,
       {{"m", 0}, {"o", 0}}},
      {"back of another's binned course", own, "/record/back", R"({"record_id":"p"})", 7, {{"p", 0}}},
      {"remove of another's course", own, "/record/remove-medias", R"({"record_id":"o"})", 7, {{"o", 0}}},
      {"unknown course keeps the operation's answer", own, "/record/delete", R"({"record_id":"zz"})", 0, {}},
      {"a bad body is still a bad body", own, "/record/delete", R"({"record_id":5})", 4, {}},
      {"no serial number reaches no course", no_sn, "/record/delete", R"({"record_id":"o"})", 7, {{"o", 0}}},
      {"no serial number: not even a course without one", no_sn, "/record/detail", R"({"record_id":"n"})", 7, {}},
      {"no serial number: no detail", no_sn, "/record/detail", R"({"record_id":"m"})", 7, {}},
      {"no serial number: no sharing", no_sn, "/record/share", R"({"record_id":"m"})", 7, {}},
      {"all courses", all, "/record/batch", R"({"record_ids":["o","p"],"action":1})", 0, {{"o", 1}, {"p", 1}}},
      {"another's course in the bin stays refused",
       own,
       "/record/batch",
       R"({"record_ids":["p"],"action":2})",
       7,
       {{"p", 1}}},
  };
  for (const auto& c : cases) {
    auto a = Post(c.path, c.body, c.token);
    EXPECT_EQ(a.Code(), c.code) << c.name << ": " << a.body;
    if (c.code == 7) {
      EXPECT_EQ(a.Envelope()["message"], "禁止访问") << c.name;
    }
    // The state is checked after refusals too. For the mixed batch both m and o must still be 0,
    // which shows that the permitted half was not carried out before the refusal.
    for (const auto& [sn, state] : c.states) EXPECT_EQ(State(sn), state) << c.name << " " << sn;
  }
  // Such a user lists nothing and downloads nothing either.
  auto list = Post("/record/list", "{}", no_sn);
  // Listing is not refused for a user without a serial number: it succeeds with a count of 0.
  ASSERT_EQ(list.Code(), 0) << list.body;
  EXPECT_EQ(list.Envelope()["data"]["count"], 0);
  // Course n has an empty teacher number, equal to the user's own, and must still not match. The
  // download answers with a plain 403, where the POST routes put code 7 in an envelope.
  EXPECT_EQ(Get("/record/download-media?record_id=n&file_path=/ftp/a.mp4", no_sn).status, 403);
}

// Every route that names a course refuses another teacher's course and
// leaves it as it was.
TEST_P(Records, EveryCourseRouteChecksTheCourse) {
  // This user passes the privilege check with 9006 but owns only m, while every request below
  // names o, which is t2's.
  const std::string own = Session("9006", "t1");
  const std::pair<std::string, std::string> routes[] = {
      {"/record/info", R"({"record_id":"o"})"},
      {"/record/detail", R"({"record_id":"o"})"},
      {"/record/modify", R"({"record_id":"o","course_name":"x"})"},
      {"/record/share", R"({"record_id":"o"})"},
      {"/record/share-status", R"({"record_id":"o"})"},
      {"/record/delete", R"({"record_id":"o"})"},
      {"/record/back", R"({"record_id":"o"})"},
      {"/record/batch", R"({"record_ids":["o"],"action":1})"},
      {"/record/remove-medias", R"({"record_id":"o"})"},
  };
  for (const auto& [path, body] : routes) {
    auto a = Post(path, body, own);
    EXPECT_EQ(a.Code(), 7) << path << ": " << a.body;
  }
  EXPECT_EQ(State("o"), 0);
  // The modify request above tried to rename the course to "x", so an unchanged name shows that it
  // wrote nothing.
  EXPECT_EQ(dao_->RecordDetail("o")->Name, "课 o");
  // A refused call leaves no audit row, even on routes such as delete and batch that write one
  // when they succeed.
  EXPECT_TRUE(AuditRows().empty());
  EXPECT_EQ(Get("/record/download-media?record_id=o&file_path=/ftp/a.mp4", own).status, 403);
}

TEST_P(Records, BatchLabelsAndRemovalForGood) {
  const std::string token = Session("9001");
  struct Case {
    int action;
    std::string label;
  };
  // The order matters: bin, restore, bin again, then remove for good. The last entry sends an
  // action outside 1 to 3 to courses already gone. It still answers 0, and its audit text carries
  // the number, here 9, in place of a known label.
  const Case cases[] = {{1, "删除"}, {2, "恢复"}, {1, "删除"}, {3, "彻底删除"}, {9, "未知操作（9）"}};
  for (const auto& c : cases) {
    auto a = Post("/record/batch", R"({"record_ids":["m","o"],"action":)" + std::to_string(c.action) + "}", token);
    EXPECT_EQ(a.Code(), 0) << a.body;
  }
  auto rows = AuditRows();
  ASSERT_EQ(rows.size(), std::size(cases));
  // Rows are compared by position, so the audit has to return them in the order of the calls, with
  // one row per call.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].action, "批量操作录播内容");
    EXPECT_EQ(rows[i].description, "批量操作：" + cases[i].label + "，课程 ID：m,o");
  }
  EXPECT_EQ(State("m"), -1);
  EXPECT_EQ(State("o"), -1);
  // Course p was not among the ids, so it must be left alone.
  EXPECT_EQ(State("p"), 0);
}

TEST_P(Records, RemoveMediasRemovesTheOneCourse) {
  const std::string token = Session("9001");
  // The course goes to the bin first and is then removed, the same order as in the batch test.
  // This call writes an audit row too, which is why the removal's row is the second of two below.
  ASSERT_EQ(Post("/record/delete", R"({"record_id":"o"})", token).Code(), 0);
  ASSERT_EQ(Post("/record/remove-medias", R"({"record_id":"o"})", token).Code(), 0);
  EXPECT_EQ(State("o"), -1);
  EXPECT_EQ(State("p"), 0);
  auto rows = AuditRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].action, "彻底删除录播文件");
  EXPECT_EQ(rows[1].description, "课程 ID：o");
}

TEST_P(Records, DownloadWithRangeIsAuditedAfterTheCheck) {
  // A fifth course, owned by t2, with one recording that points to a real file in the shared FTP
  // directory. The stored path is the one on disk, while the requests name the file as /ftp/a.mp4.
  Course c;
  c.SN = "d";
  c.Name = "下载课";
  c.TeacherSN = "t2";
  c.StartedAt = std::chrono::system_clock::now();
  internal::model::Media m;
  m.CourseSN = "d";
  m.Channel = "教师全景";
  m.Path = (SharedFtpRoot() / "a.mp4").string();
  m.StartedAt = c.StartedAt;
  c.Medias.push_back(m);
  ASSERT_TRUE(dao_->SaveCourse("", c));
  const std::string own = Session("9006", "t1");
  const std::string teacher = Session("9006", "t2", 8, "王老师");
  const std::string target = "/record/download-media?record_id=d&file_path=/ftp/a.mp4";

  auto refused = Get(target, own);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "禁止访问");
  // The owner gets past the course check, so a file that does not exist gives 404 and not 403.
  auto missing = Get("/record/download-media?record_id=d&file_path=/ftp/none.mp4", teacher);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "未找到");
  // Neither the refused nor the missing download is recorded; only those that deliver the file
  // are.
  EXPECT_TRUE(AuditRows().empty());

  // Both ends of a byte range are included, so 2-5 of "0123456789" is the four bytes "2345",
  // answered with 206. The request goes through the client directly to add the Range header.
  httplib::Headers h{{"Token", teacher}, {"Range", "bytes=2-5"}};
  auto part = Client().Get(target, h);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "2345");
  // A token in the query serves links the browser opens by itself.
  auto whole = Get(target + "&token=" + teacher);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");

  auto rows = AuditRows();
  // The partial and the whole download each leave a row.
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.action, "下载录播文件");
    // For a download the audit's response field holds the file's name instead of its content, and
    // the description ends with that same name.
    EXPECT_TRUE(r.response.ends_with(".mp4")) << r.response;
    EXPECT_EQ(r.description, "课程 ID：d，文件名：" + r.response);
    EXPECT_EQ(r.user_id, 8);
  }
}

INSTANTIATE_TEST_SUITE_P(MariaDB, Records, ::testing::Values("mysql"));

}  // namespace
