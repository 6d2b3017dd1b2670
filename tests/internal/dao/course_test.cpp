/*
 * Exercises the course store on two SQL engines: saving, listing, searching, counting, recycling
 * and removing courses together with their media, uploads and recording folders. Tests save
 * courses through `dao_`, which writes the generated ids back into the caller's objects, then
 * change them by DAO calls or by plain SQL on `db_`, and compare what the DAO reads back with the
 * rows or with files under `ftp_root_`. Order matters in the removal tests: a course is put into
 * state 1, the recycle bin, before action 3 removes it, since the folder of a course still listed
 * is left on disk. The test of swapped links needs no database and works on folders alone.
 */
#include <algorithm>
#include <fstream>
#include <set>

#include "fixture.h"
#include "framework/tools/datetime.h"
#include "internal/dao/folder_guard.h"
#include "internal/dao/like_pattern.h"
#include "internal/dao/media_preload.h"
#include "internal/dao/page_query.h"
#include "internal/model/times.h"

namespace {

using daotest::SqlDaoTest;
using framework::tools::LocalTime;
using internal::model::Course;
using internal::model::Media;
using namespace std::chrono;

// Builds an unsaved course with one media file; for "c1" the name is "Math c1" and the path
// "/ftp/c1/a.mp4". The serial number is copied because it is used several times, while the
// teacher's is moved. JSONPath stays unset, so a test about folders has to fill it in itself.
Course MakeCourse(std::string sn, std::string teacher_sn = "t1",
                  system_clock::time_point start = LocalTime(2026, 3, 1, 9, 0)) {
  Course c;
  c.SN = sn;
  c.Name = "Math " + sn;
  c.TeacherSN = std::move(teacher_sn);
  c.TeacherName = "Li";
  c.StartedAt = start;
  Media m;
  m.CourseSN = sn;
  m.Channel = "教师全景";
  m.Path = "/ftp/" + sn + "/a.mp4";
  m.StartedAt = start;
  c.Medias.push_back(m);
  return c;
}

// Fixture for the parameterised tests below. Dir only composes a path and creates nothing, so a
// test can name a folder that does not exist; Folder creates it and returns the path of its
// description file, ready for JSONPath.
class CourseDao : public SqlDaoTest {
 protected:
  // A recording folder of device "dev1" under the FTP root.
  std::filesystem::path Dir(const std::string& name) { return ftp_root_ / "dev1" / name; }
  // Such a folder with its description file.
  std::string Folder(const std::string& name) {
    auto dir = Dir(name);
    // An output file stream does not create missing parent folders, so they have to exist before
    // the file is opened.
    std::filesystem::create_directories(dir);
    // The stream is a temporary that closes at the end of the statement, so the file is on disk
    // before its path is returned.
    std::ofstream(dir / "info.json") << "{}";
    return (dir / "info.json").string();
  }
};

// The registration number is the local time down to the second: 2026-03-01 08:59:30 gives
// "20260301085930". A frozen clock makes two calls fall into one second, which forces the clash on
// the number.
TEST_P(CourseDao, CreateRecordNumbersBySecondAndRefusesADuplicate) {
  internal::dao::DaoOptions o;
  o.now = [] { return LocalTime(2026, 3, 1, 8, 59, 30); };
  // A DAO of its own over the same database is needed because the clock is handed over in the
  // options at construction.
  internal::dao::Dao fixed(db_, nullptr, queue_, o);
  auto sn = fixed.CreateRecord("t1", "Li", "Math", "Room 1", 7);
  ASSERT_TRUE(sn) << sn.error().Text();
  EXPECT_EQ(*sn, "20260301085930");
  auto row = db_->QueryRow("SELECT teacher_sn, space_name, space_id FROM records WHERE sn = ?", {*sn});
  // The first condition is that the query ran, the second that it found a row; the double
  // dereference below needs both.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row).Text("space_name"), "Room 1");
  EXPECT_EQ((**row).Int("space_id"), 7);
  // The same second again: the unique key refuses it.
  auto again = fixed.CreateRecord("t2", "Wang", "Art", "Room 2", 8);
  ASSERT_FALSE(again);
  // Just the start of the message is compared, as the rest comes from whichever engine the test
  // runs on.
  EXPECT_TRUE(again.error().Text().starts_with("create record failed, err:")) << again.error().Text();
}

TEST_P(CourseDao, SaveCourseRegistersAndCopiesTheRoom) {
  // Unknown registration: created, the course gets room 0 and no room name.
  Course c = MakeCourse("c1");
  // The room is filled in beforehand so that its being cleared by an unknown registration shows;
  // with the defaults the checks for 0 and an empty name would prove nothing.
  c.SpaceID = 99;
  c.SpaceName = "caller's";
  ASSERT_TRUE(dao_->SaveCourse("20260301090000", c));
  // The ids are written into the caller's object, for the course and for its media. Later tests
  // rely on this, both to save the same course again and to tie an upload to a media id.
  EXPECT_GT(c.ID, 0);
  EXPECT_GT(c.Medias[0].ID, 0);
  EXPECT_EQ(c.SpaceID, 0);
  EXPECT_EQ(c.SpaceName, "");
  auto reg = db_->QueryRow("SELECT course_name, used_at FROM records WHERE sn = ?", {"20260301090000"});
  ASSERT_TRUE(reg && *reg);
  EXPECT_EQ((**reg).Text("course_name"), "Math c1");

  // A known registration lends its room.
  auto sn = dao_->CreateRecord("t1", "Li", "Math", "Room 5", 5);
  ASSERT_TRUE(sn);
  Course d = MakeCourse("c2");
  ASSERT_TRUE(dao_->SaveCourse(*sn, d));
  auto got = dao_->RecordDetail("c2");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->SpaceID, 5);
  EXPECT_EQ(got->SpaceName, "Room 5");
  ASSERT_EQ(got->Medias.size(), 1u);

  // No registration number: no records row, the caller's room stays.
  auto before = db_->QueryRow("SELECT COUNT(*) AS n FROM records");
  Course e = MakeCourse("c3");
  e.SpaceID = 3;
  e.SpaceName = "Lab";
  ASSERT_TRUE(dao_->SaveCourse("", e));
  auto after = db_->QueryRow("SELECT COUNT(*) AS n FROM records");
  EXPECT_EQ((**before).Int("n"), (**after).Int("n"));
  EXPECT_EQ(dao_->RecordDetail("c3")->SpaceName, "Lab");

  // Saving again overwrites by id.
  e.Name = "renamed";
  // The object carries the ids from its first save, so this one updates. The media count of 1
  // below shows that the media row was overwritten too and not added a second time.
  ASSERT_TRUE(dao_->SaveCourse("", e));
  EXPECT_EQ(dao_->RecordDetail("c3")->Name, "renamed");
  EXPECT_EQ(dao_->MediaList({"c3"})->size(), 1u);
}

// Without its table the media cannot be stored, so the save has to fail as a whole: no course row
// remains, and the caller's id is still 0, so that it does not point to a row that was rolled
// back.
TEST_P(CourseDao, SaveCourseRollsBackWhenAMediaFails) {
  ASSERT_TRUE(db_->Exec("DROP TABLE medias"));
  Course c = MakeCourse("c1");
  EXPECT_FALSE(dao_->SaveCourse("", c));
  EXPECT_EQ(c.ID, 0);
  auto n = db_->QueryRow("SELECT COUNT(*) AS n FROM courses");
  EXPECT_EQ((**n).Int("n"), 0);
}

TEST_P(CourseDao, RecordListVisibilityAndDateBounds) {
  // The three start times lie around the bounds used below: half an hour before local midnight,
  // half an hour after it, and a month earlier. An end date of 2026-03-01 therefore keeps "a" and
  // "c", and adding a start on the same day leaves "a" alone.
  Course mine = MakeCourse("a", "t1", LocalTime(2026, 3, 1, 23, 30));
  Course late = MakeCourse("b", "t2", LocalTime(2026, 3, 2, 0, 30));  // next local day
  Course old = MakeCourse("c", "t2", LocalTime(2026, 2, 1, 8, 0));
  for (Course* c : {&mine, &late, &old}) ASSERT_TRUE(dao_->SaveCourse("", *c));
  internal::model::Upload up;
  up.MediaID = mine.Medias[0].ID;
  up.UserId = 7;
  up.Fsid = "1";
  ASSERT_TRUE(dao_->SaveUpload(up));
  internal::model::Upload other = up;
  // The copy carries the id that the first save wrote into it. It is reset so that user 8 gets a
  // row of their own instead of overwriting user 7's.
  other.ID = 0;
  other.UserId = 8;
  ASSERT_TRUE(dao_->SaveUpload(other));

  internal::protocol::RecordListRequest req;
  auto own = dao_->RecordList(req, false, 7, "t1");
  ASSERT_TRUE(own) << own.error().Text();
  EXPECT_EQ(own->total, 1);
  ASSERT_EQ(own->rows.size(), 1u);
  ASSERT_EQ(own->rows[0].Medias.size(), 1u);
  ASSERT_EQ(own->rows[0].Medias[0].Uploads.size(), 1u);  // only this user's
  EXPECT_EQ(own->rows[0].Medias[0].Uploads[0].UserId, 7);

  // With the right to see every course the teacher's serial number no longer narrows the list:
  // "t1" owns one course, yet the total is 3.
  auto all = dao_->RecordList(req, true, 7, "t1");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->total, 3);
  EXPECT_EQ(all->rows[0].SN, "c");  // newest id first
  // Without the right to see every course and without a serial number,
  // the user owns no course.
  EXPECT_EQ(dao_->RecordList(req, false, 7, "")->total, 0);
  EXPECT_TRUE(dao_->RecordList(req, false, 7, "")->rows.empty());

  // The end date is the end of that local day.
  req.TimeEnd = "2026-03-01";
  auto until = dao_->RecordList(req, true, 7, "");
  ASSERT_TRUE(until) << until.error().Text();
  EXPECT_EQ(until->total, 2);
  req.TimeStart = "2026-03-01 00:00:00";
  EXPECT_EQ(dao_->RecordList(req, true, 7, "")->total, 1);

  // The month lacks its leading zero. Such a date is reported as an error rather than ignored,
  // since ignoring it would silently widen the list.
  req.TimeEnd = "2026-3-01";
  auto bad = dao_->RecordList(req, true, 7, "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("parse time failed, err:")) << bad.error().Text();

  // Starting from a fresh request drops the bad date, which would otherwise fail the calls below
  // as well. Del = 1 then selects the recycle bin instead of the catalogue.
  req = {};
  req.Del = 1;
  EXPECT_EQ(dao_->RecordList(req, true, 7, "")->total, 0);
  ASSERT_TRUE(dao_->DeleteCourse("a"));
  EXPECT_EQ(dao_->RecordList(req, true, 7, "")->total, 1);
  ASSERT_TRUE(dao_->BackCourse("a"));
  // The bin now goes from empty to two courses. Action 7 and an empty list both succeed and change
  // nothing, so the total read at the end is still 2.
  ASSERT_TRUE(dao_->BatchAction({"a", "b"}, 1));
  EXPECT_EQ(dao_->RecordList(req, true, 7, "")->total, 2);
  ASSERT_TRUE(dao_->BatchAction({"a", "b"}, 7));
  ASSERT_TRUE(dao_->BatchAction({}, 1));
  EXPECT_EQ(dao_->RecordList(req, true, 7, "")->total, 2);
}

TEST_P(CourseDao, AHugePageOfABigCatalogueLoadsEveryMediaAndUpload) {
  // 20,000 courses with 5 media each, every media uploaded by user 7: the
  // preload's lists (100,000 media ids) pass the 65,535 values that
  // PostgreSQL takes in one statement.
  constexpr int kCourses = 20000, kMediaPerCourse = 5, kBatch = 1000;
  // Rows go in as multi-row inserts to keep the set-up quick: 20 rounds, each with one statement
  // for 1,000 courses and one for their 5,000 media.
  for (int from = 0; from < kCourses; from += kBatch) {
    std::string courses = "INSERT INTO courses (sn, name, state) VALUES ";
    std::string medias = "INSERT INTO medias (course_sn, channel, path) VALUES ";
    for (int i = from; i < from + kBatch; ++i) {
      courses += fmt::format("{}('c{}', 'course {}', 0)", i > from ? "," : "", i, i);
      // The media statement has one comma rule over two loops: only the very first tuple, with i
      // equal to from and m equal to 0, goes without one.
      for (int m = 0; m < kMediaPerCourse; ++m) {
        medias += fmt::format("{}('c{}', 'ch{}', '/ftp/c{}/{}.mp4')", i > from || m > 0 ? "," : "", i, m, i, m);
      }
    }
    ASSERT_TRUE(db_->Exec(courses));
    ASSERT_TRUE(db_->Exec(medias));
  }
  ASSERT_TRUE(db_->Exec("INSERT INTO uploads (media_id, user_id, fsid) SELECT id, 7, 'f' FROM medias"));

  internal::protocol::RecordListRequest req;
  // The largest 32-bit value asks for the whole catalogue as one page, which is what makes the id
  // lists of the preload so long.
  req.Limit = 0xFFFFFFFF;
  auto list = dao_->RecordList(req, true, 7, "");
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(list->total, kCourses);
  ASSERT_EQ(list->rows.size(), static_cast<size_t>(kCourses));
  // Mismatches are counted and checked once after the loop, so a broken preload reports one number
  // instead of up to 20,000 failures.
  size_t wrong = 0;
  for (const auto& c : list->rows) {
    bool ok = c.Medias.size() == static_cast<size_t>(kMediaPerCourse);
    for (const auto& m : c.Medias)
      ok = ok && m.CourseSN == c.SN && m.Uploads.size() == 1 && m.Uploads[0].MediaID == m.ID;
    if (!ok) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_LT(list->rows.front().Medias.front().ID, list->rows.front().Medias.back().ID);  // media in id order

  // A page far past the end reads nothing (no wrap-around to the first page).
  req.Page = UINT64_MAX / 2;
  // With 20 rows a page the offset would be 20 times 2^63 - 1, which does not fit into 64 bits.
  // Plain unsigned arithmetic would wrap it, so the page has to be recognised as past the end in
  // another way.
  req.Limit = 20;
  auto past = dao_->RecordList(req, true, 7, "");
  ASSERT_TRUE(past) << past.error().Text();
  EXPECT_TRUE(past->rows.empty());
}

TEST_P(CourseDao, ALargePageAttachesWhatSmallPagesDo) {
  // A page holding most of the catalogue reads whole tables and keeps its
  // own rows; small pages look their rows up by key. Both must attach the
  // same media and uploads. The catalogue holds what either could get
  // wrong: recycled and other teachers' courses outside the page, deleted
  // media and uploads, another user's uploads, courses sharing a serial
  // number, and media whose serial number differs only in case or a
  // trailing blank.
  constexpr int kCourses = 2600;
  std::string courses = "INSERT INTO courses (sn, name, teacher_sn, state) VALUES ";
  std::string medias = "INSERT INTO medias (course_sn, channel, path) VALUES ";
  for (int i = 0; i < kCourses; ++i) {
    // Courses 0, 1 and 2 share the serial number "c0". Number 1 is recycled, because 1 % 5 is 1,
    // while 0 and 2 stay listed; 0 belongs to "t2" and 2 to "t1".
    std::string sn = i <= 2 ? "c0" : fmt::format("c{}", i);
    courses += fmt::format("{}('{}', 'course {}', '{}', {})", i > 0 ? "," : "", sn, i, i % 4 == 0 ? "t2" : "t1",
                           i % 5 == 1 ? 1 : 0);
    for (int m = 0; m < 2; ++m) {
      medias += fmt::format("{}('{}', 'ch{}', '/ftp/{}/{}.mp4')", i > 0 || m > 0 ? "," : "", sn, m, sn, m);
    }
  }
  // These two rows belong to no course. A comparison that ignores case or trailing blanks would
  // attach them to "c10".
  medias += ",('C10', 'upper', '/ftp/C10.mp4'),('c10 ', 'blank', '/ftp/c10b.mp4')";
  ASSERT_TRUE(db_->Exec(courses));
  ASSERT_TRUE(db_->Exec(medias));
  // The divisors overlap on purpose. A media row with id 15 is deleted but has a live upload of
  // user 7, id 12 is live but its uploads are deleted, and id 6 is live with uploads of both
  // users, of which one may show.
  ASSERT_TRUE(db_->Exec("UPDATE medias SET deleted_at = CURRENT_TIMESTAMP WHERE id % 5 = 0"));
  ASSERT_TRUE(
      db_->Exec("INSERT INTO uploads (media_id, user_id, fsid) SELECT id, 7, 'f' FROM medias WHERE id % 3 = 0"));
  ASSERT_TRUE(
      db_->Exec("INSERT INTO uploads (media_id, user_id, fsid) SELECT id, 8, 'g' FROM medias WHERE id % 2 = 0"));
  ASSERT_TRUE(db_->Exec("UPDATE uploads SET deleted_at = CURRENT_TIMESTAMP WHERE media_id % 4 = 0"));

  // One line per course: its serial number, media and uploads.
  auto describe = [](const std::vector<Course>& list) {
    // The text holds the ids in the order they were attached, so a comparison of two such lists
    // also catches a different order of courses, media or uploads, not only missing rows.
    std::vector<std::string> lines;
    for (const auto& c : list) {
      std::string line = c.SN + ":";
      for (const auto& m : c.Medias) {
        line += fmt::format(" {}[{} {} {}]", m.ID, m.CourseSN, m.Channel, m.Path);
        for (const auto& u : m.Uploads) line += fmt::format("/{}u{}m{}{}", u.ID, u.UserId, u.MediaID, u.Fsid);
      }
      lines.push_back(std::move(line));
    }
    return lines;
  };
  // Of the 2,600 courses 2,080 are live and 520 recycled. The first case lists all 2,080 live
  // ones, the second the 1,560 of "t1", and the third the 520 recycled ones, fewer than half of
  // 2,080.
  struct Case {
    std::string name;
    bool show_all;
    std::string user_sn;
    std::uint32_t del;
  };
  // The first two pages hold more than half of the live courses, the last
  // one less.
  for (const auto& tc :
       {Case{"all", true, "", 0}, Case{"one teacher", false, "t1", 0}, Case{"recycled", true, "", 1}}) {
    SCOPED_TRACE(tc.name);
    internal::protocol::RecordListRequest req;
    req.Del = tc.del;
    req.Limit = 0xFFFFFFFF;
    auto whole = dao_->RecordList(req, tc.show_all, 7, tc.user_sn);
    ASSERT_TRUE(whole) << whole.error().Text();
    std::vector<Course> stepped;
    req.Limit = 100;
    // The loop has no bound of its own and stops at the first empty page. The total is compared
    // before that check, so the empty page is covered as well.
    for (req.Page = 0;; ++req.Page) {
      auto part = dao_->RecordList(req, tc.show_all, 7, tc.user_sn);
      ASSERT_TRUE(part) << part.error().Text();
      EXPECT_EQ(part->total, whole->total);  // past the end too
      if (part->rows.empty()) break;
      // The rows are moved out of the page, which is dropped at the end of the round.
      for (auto& c : part->rows) stepped.push_back(std::move(c));
    }
    EXPECT_EQ(describe(whole->rows), describe(stepped));
    EXPECT_EQ(whole->rows.size(), static_cast<size_t>(whole->total));
  }

  // The rows themselves: "c0" is shared by two listed courses (and a
  // recycled one), each listed with every live media of that serial
  // number; deleted media and uploads, other users' uploads and the case or
  // blank variants of "c10" are left out.
  internal::protocol::RecordListRequest req;
  req.Limit = 0xFFFFFFFF;
  auto whole = dao_->RecordList(req, true, 7, "");
  ASSERT_TRUE(whole) << whole.error().Text();
  auto live_c0 = db_->QueryRow("SELECT COUNT(*) AS n FROM medias WHERE course_sn = 'c0' AND deleted_at IS NULL");
  ASSERT_TRUE(live_c0 && *live_c0);
  // The count of uploads keeps the inner checks from passing on nothing: were no upload attached
  // at all, their loop would never run and the last expectation would fail.
  size_t shared = 0, uploads = 0;
  for (const auto& c : whole->rows) {
    if (c.SN == "c0") {
      ++shared;
      EXPECT_EQ(c.Medias.size(), static_cast<size_t>((**live_c0).Int("n")));
    }
    for (const auto& m : c.Medias) {
      EXPECT_EQ(m.CourseSN, c.SN);
      EXPECT_NE(m.ID % 5, 0) << "deleted media " << m.ID;
      for (const auto& u : m.Uploads) {
        ++uploads;
        EXPECT_EQ(u.UserId, 7);
        EXPECT_EQ(u.MediaID, m.ID);
        EXPECT_NE(u.MediaID % 4, 0) << "deleted upload " << u.ID;
      }
    }
  }
  // Courses 0 and 2 carry "c0" in the catalogue; course 1 has it too but lies in the recycle bin.
  EXPECT_EQ(shared, 2u);
  EXPECT_GT(uploads, 0u);
}

// An executor that counts the statements it passes on.
class CountingExecutor : public tools::db::Executor {
 public:
  // Only a reference is kept, so the wrapped executor has to outlive this one.
  explicit CountingExecutor(tools::db::Executor& inner) : inner_(inner) {}
  const tools::db::Dialect& dialect() const override { return inner_.dialect(); }
  framework::errors::Result<tools::db::QueryResult> Run(std::string_view sql,
                                                        const std::vector<tools::db::Value>& args) override {
    // The text is copied, since the view is only good for the call, and it is recorded before
    // running, so a statement that fails is counted too.
    statements.emplace_back(sql);
    return inner_.Run(sql, args);
  }
  // Counts the statements that contain the text, not its occurrences: a statement with two such
  // lists still counts as one.
  std::size_t Count(std::string_view part) const {
    return static_cast<std::size_t>(std::count_if(statements.begin(), statements.end(),
                                                  [&](const std::string& s) { return s.find(part) != s.npos; }));
  }
  std::vector<std::string> statements;

 private:
  tools::db::Executor& inner_;
};

TEST_P(CourseDao, ANameSearchFindsWhatAPlainMatchDoes) {
  // A search by a part of the name is answered over an index of the names
  // short enough for it (a teacher's), or from the ids of its matches while
  // they are few enough, else by a count and a page apart. Longer names,
  // other teachers', other states, undated and deleted courses must count
  // and page as a plain match does, whichever way is taken.
  const std::string long_head(300, 'x');
  struct Row {
    std::string name, teacher;
    int state;
  } rows[] = {
      {"math 12", "t1", 0},         {"12 physics", "t1", 0}, {"MATH 12b", "t1", 0},
      {long_head + " 12", "t1", 0}, {long_head, "t1", 0},    {"12" + long_head, "t1", 0},
      {"Ünïcode 12 ü", "t1", 0},    {"100% 12", "t1", 0},    {"1_2", "t1", 0},
      {"math 12", "t1", 1},         {"math 12", "t2", 0},    {"art", "t1", 0},
      {"math 120", "t1", 0},        {"ü", "t1", 0},          {"math 12", "t1", 0},  // deleted below
  };
  int n = 0;
  for (const auto& r : rows) {
    // A braced list is evaluated from left to right, so n is raised by the serial number before
    // the start time reads it: the first row is "s0" at 08:01, the last "s14" at 08:15. The update
    // below reaches that last row through n - 1.
    ASSERT_TRUE(db_->Exec(
        "INSERT INTO courses (sn, name, teacher_sn, state, started_at) VALUES (?, ?, ?, ?, ?)",
        {fmt::format("s{}", n++), r.name, r.teacher, static_cast<std::int64_t>(r.state), LocalTime(2026, 3, 1, 8, n)}));
  }
  ASSERT_TRUE(
      db_->Exec("UPDATE courses SET deleted_at = ? WHERE sn = ?", {system_clock::now(), fmt::format("s{}", n - 1)}));
  ASSERT_TRUE(db_->Exec("INSERT INTO courses (sn, teacher_sn, state) VALUES ('nameless', 't1', 0)"));
  ASSERT_TRUE(db_->Exec("INSERT INTO courses (sn, name, teacher_sn, state) VALUES ('undated', 'math 12', 't1', 0)"));

  // The limit on matched ids steers which way a search is answered. Nine live courses of "t1"
  // contain "12", far below 10,000 but above 2, so the same search runs once within the limit and
  // once beyond it.
  struct Case {
    std::string who;  // a teacher's serial number, or empty: every course
    bool ranged;
    std::size_t most_ids;
  };
  for (const auto& tc : {Case{"t1", false, 10000}, Case{"t1", false, 2}, Case{"t1", true, 10000},
                         Case{"", false, 10000}, Case{"", true, 10000}, Case{"", true, 3}}) {
    SCOPED_TRACE(fmt::format("{} ranged {} most {}", tc.who, tc.ranged, tc.most_ids));
    internal::dao::DaoOptions o;
    o.most_matched_ids = tc.most_ids;
    internal::dao::Dao dao(db_, nullptr, queue_, o);
    // The texts include both LIKE wildcards, a letter outside ASCII, one that spans the blank
    // after the long run of "x", and one without a match, whose total must be 0.
    for (const std::string search : {"12", "math", "ü", "%", "1_2", "x 1", "nothing"}) {
      std::string where = "deleted_at IS NULL AND state = 0 AND name LIKE ? ESCAPE '!'";
      std::vector<tools::db::Value> args = {internal::dao::LikePattern(search)};
      // The values are bound by position: the pattern comes first and the start time second. The
      // teacher is written into the text, so it takes no place among them.
      if (!tc.who.empty()) where += " AND teacher_sn = 't1'";
      if (tc.ranged) {
        where += " AND started_at >= ?";
        args.emplace_back(LocalTime(2026, 2, 27, 0, 0));
      }
      auto plain = db_->Query("SELECT id FROM courses WHERE " + where + " ORDER BY id DESC", args);
      ASSERT_TRUE(plain) << plain.error().Text();
      std::vector<std::int64_t> want, got;
      for (const auto& r : *plain) want.push_back(r.Int("id"));
      internal::protocol::RecordListRequest req;
      req.CourseName = search;
      if (tc.ranged) req.TimeStart = "2026-02-27 00:00:00";
      req.Limit = 2;
      // Eight pages of two make room for 16 rows, more than the 15 live courses in state 0, so the
      // pages run past the end for each search. A total has to be right on the empty pages too.
      for (req.Page = 0; req.Page < 8; ++req.Page) {
        auto page = dao.RecordList(req, tc.who.empty(), 7, tc.who);
        ASSERT_TRUE(page) << page.error().Text();
        EXPECT_EQ(page->total, static_cast<std::int64_t>(want.size())) << search;
        for (const auto& c : page->rows) got.push_back(c.ID);
      }
      // The pages are joined in the order read, so a row that is repeated, skipped or out of order
      // between two pages breaks the equality.
      EXPECT_EQ(got, want) << search;
    }
  }
}

TEST_P(CourseDao, RangePagesSortedOrNumberedStepLikeAPlainOrder) {
  // Pages over a date range, by either order, hold what a plain ordered
  // read of the matches holds at their place, up to a page past the end
  // and one too far to number.
  for (int i = 0; i < 23; ++i) {
    // The starts go round the first five days of March, so date order and id order differ. From 3
    // March on remain the rows whose i % 5 is 2, 3 or 4, which are 5 + 4 + 4 = 13.
    ASSERT_TRUE(db_->Exec("INSERT INTO courses (sn, teacher_sn, state, started_at) VALUES (?, 't1', 0, ?)",
                          {fmt::format("r{}", i), LocalTime(2026, 3, 1 + i % 5, 9, i)}));
  }
  const std::string where = "WHERE deleted_at IS NULL AND started_at >= ?";
  const std::vector<tools::db::Value> args = {LocalTime(2026, 3, 3, 0, 0)};
  auto plain = db_->Query("SELECT id FROM courses " + where + " ORDER BY id DESC", args);
  ASSERT_TRUE(plain) << plain.error().Text();
  std::vector<std::int64_t> want;
  for (const auto& r : *plain) want.push_back(r.Int("id"));
  ASSERT_EQ(want.size(), 13u);
  using internal::dao::PageOrder;
  for (auto order : {PageOrder::kSortMatches, PageOrder::kNumberMatches}) {
    // With four rows a page, page 0 is full, page 3 starts at offset 12 and holds the last of the
    // 13 rows, and page 4 is empty. The largest page number cannot be multiplied by 4 within 64
    // bits.
    for (std::int64_t page : {std::int64_t{0}, std::int64_t{1}, std::int64_t{3}, std::int64_t{4},
                              std::numeric_limits<std::int64_t>::max()}) {
      auto span = tools::db::PaginateWithZero(page, 4);
      auto got = db_->Query(internal::dao::PageQuery(db_->dialect(), "courses", "id", where, span, order), args);
      ASSERT_TRUE(got) << got.error().Text();
      std::vector<std::int64_t> ids, expected;
      for (const auto& r : *got) ids.push_back(r.Int("id"));
      // The comparison with the size stands first: for a huge offset it ends the loop before
      // offset + 4 is worked out, a sum that could overflow.
      for (auto i = span.offset; i < static_cast<std::int64_t>(want.size()) && i < span.offset + 4; ++i) {
        expected.push_back(want[static_cast<size_t>(i)]);
      }
      EXPECT_EQ(ids, expected) << "order " << static_cast<int>(order) << " page " << page;
    }
  }
}

TEST_P(CourseDao, MediaReadInChunksOrWholeTablesAttachTheSame) {
  std::vector<Course> saved;
  for (int i = 0; i < 5; ++i) {
    saved.push_back(MakeCourse("k" + std::to_string(i)));
    ASSERT_TRUE(dao_->SaveCourse("", saved.back()));
  }
  // This course is saved but not part of the page. A read of whole tables meets its media as well
  // and has to drop it.
  Course other = MakeCourse("outside");
  ASSERT_TRUE(dao_->SaveCourse("", other));
  internal::model::Upload up;
  up.MediaID = saved[3].Medias[0].ID;
  up.UserId = 7;
  up.Fsid = "9";
  ASSERT_TRUE(dao_->SaveUpload(up));

  // Runs the preload on copies of the saved courses whose media are cleared first, so what comes
  // out was attached by the preload and not left over from saving. Each line gives the serial
  // number, the media id and the number of uploads.
  auto attach = [&](internal::dao::PreloadOptions o, CountingExecutor& db) {
    std::vector<Course> page;
    for (const auto& c : saved) {
      Course bare = c;
      bare.Medias.clear();
      page.push_back(bare);
    }
    auto st = internal::dao::PreloadMedias(db, page, 7, o);
    EXPECT_TRUE(st) << st.error().Text();
    std::vector<std::string> out;
    for (const auto& c : page) {
      for (const auto& m : c.Medias) out.push_back(fmt::format("{}:{}:{}", c.SN, m.ID, m.Uploads.size()));
    }
    return out;
  };
  // Each way of reading gets its own counter over the same database, so the statements of one do
  // not mix with the other's.
  CountingExecutor chunked(*db_), whole(*db_);
  auto by_chunks = attach({internal::dao::MediaRead::kChunkedLists, 2}, chunked);
  auto by_tables = attach({internal::dao::MediaRead::kWholeTables, 2}, whole);
  EXPECT_EQ(by_chunks, by_tables);
  ASSERT_EQ(by_chunks.size(), 5u);
  EXPECT_EQ(by_chunks[3], fmt::format("k3:{}:1", saved[3].Medias[0].ID));
  // Five serial numbers in lists of two: three look-ups each for media and uploads.
  EXPECT_EQ(chunked.Count("course_sn IN ("), 3u);
  // Each of the five courses has one media row, so the five media ids split like the serial
  // numbers: 2 + 2 + 1.
  EXPECT_EQ(chunked.Count("media_id IN ("), 3u);
  EXPECT_EQ(whole.Count("IN ("), 0u);
  // Whole tables take one statement for media and one for uploads, however many courses the page
  // holds.
  EXPECT_EQ(whole.statements.size(), 2u);

  // The list's choice: whole tables only for a large page holding at least
  // half of the live courses.
  std::string more = "INSERT INTO courses (sn, name, teacher_sn, state) VALUES ";
  // The five saved courses and the one outside the page make up the rest of the 1,500.
  for (int i = 0; i < 1494; ++i) more += fmt::format("{}('b{}', 'bulk', 't1', 0)", i > 0 ? "," : "", i);
  ASSERT_TRUE(db_->Exec(more));  // 1,500 live courses
  struct Case {
    std::size_t page;
    internal::dao::MediaRead want;
  };
  // A page of 999 is well over half of 1,500 and still read in chunks, so the size of the page
  // counts on its own. A page of 749 fails both conditions, and 1,000 meets both.
  for (auto c : {Case{999, internal::dao::MediaRead::kChunkedLists}, Case{749, internal::dao::MediaRead::kChunkedLists},
                 Case{1000, internal::dao::MediaRead::kWholeTables}}) {
    auto got = internal::dao::ChooseMediaRead(*db_, c.page);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.page;
  }
  // The same statement runs again, as serial numbers may repeat among courses. Half of 2,994 is
  // 1,497, so a page of 1,000 no longer holds enough of the catalogue.
  ASSERT_TRUE(db_->Exec(more));
  EXPECT_EQ(*internal::dao::ChooseMediaRead(*db_, 1000), internal::dao::MediaRead::kChunkedLists);  // of 2,994
}

TEST_P(CourseDao, ModifyCourseTakesOnlyNameAndTeacher) {
  Course c = MakeCourse("a");
  ASSERT_TRUE(dao_->SaveCourse("", c));
  // The quote and the semicolon have to come back unchanged, which they do only if the value
  // reaches the database as data and not as part of the statement.
  ASSERT_TRUE(dao_->ModifyCourse("a", {{"name", "New'; DROP TABLE courses; --"}, {"teacher_name", "Wang"}}));
  auto got = dao_->RecordDetail("a");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Name, "New'; DROP TABLE courses; --");
  EXPECT_EQ(got->TeacherName, "Wang");
  // Column names cannot be bound as values, so the field is held against those allowed: "state" is
  // refused, and so is a key that carries SQL of its own. The state read afterwards is still 0.
  EXPECT_FALSE(dao_->ModifyCourse("a", {{"state", "1"}}));
  EXPECT_FALSE(dao_->ModifyCourse("a", {{"name = 'x', state", "1"}}));
  EXPECT_EQ(dao_->RecordDetail("a")->State, 0);
  // A serial number that matches no course is not an error; the call succeeds without changing a
  // row.
  EXPECT_TRUE(dao_->ModifyCourse("missing", {{"name", "x"}}));
}

TEST_P(CourseDao, RemoveForGoodDeletesRowsThenRecycledFolders) {
  Course recycled = MakeCourse("r");
  recycled.JSONPath = Folder("r");
  Course listed = MakeCourse("l");
  listed.JSONPath = Folder("l");
  Course gone = MakeCourse("g");
  gone.JSONPath = (Dir("g") / "info.json").string();  // folder already removed
  for (Course* c : {&recycled, &listed, &gone}) ASSERT_TRUE(dao_->SaveCourse("", *c));
  // "l" is left out here and stays in the catalogue. That is the whole difference between it and
  // "r" when the folders are looked at below.
  ASSERT_TRUE(dao_->BatchAction({"r", "g"}, 1));

  // The rows of all three go, but only the folder of "r" does. "l" was not in the recycle bin, so
  // its files stay, and the missing folder of "g" does not make the call fail.
  ASSERT_TRUE(dao_->BatchAction({"r", "l", "g"}, 3));
  EXPECT_FALSE(std::filesystem::exists(Dir("r")));
  EXPECT_TRUE(std::filesystem::exists(Dir("l") / "info.json"));
  EXPECT_TRUE(std::filesystem::exists(ftp_root_ / "dev1"));
  for (const char* sn : {"r", "l", "g"}) EXPECT_FALSE(dao_->RecordDetail(sn)) << sn;
  auto medias = db_->QueryRow("SELECT COUNT(*) AS n FROM medias WHERE deleted_at IS NULL");
  EXPECT_EQ((**medias).Int("n"), 0);
  auto kept = db_->QueryRow("SELECT COUNT(*) AS n FROM medias");
  EXPECT_EQ((**kept).Int("n"), 3);  // soft-deleted only
  EXPECT_TRUE(dao_->BatchRemoveMedias({}));
}

TEST_P(CourseDao, RemoveRefusesTheRootAndOutsideFolders) {
  auto outside = std::filesystem::temp_directory_path() / daotest::UniqueName("stelvo_outside");
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "info.json") << "{}";
  std::ofstream(ftp_root_ / "info.json") << "{}";
  // The folder "x" has to exist for the "dots" path to work: a system that resolves ".." step by
  // step cannot pass through a folder that is not there.
  std::filesystem::create_directories(ftp_root_ / "x");
  std::filesystem::create_directories(ftp_root_ / "dev1");
  std::ofstream(ftp_root_ / "dev1" / "x.json") << "{}";
  // Three description files whose folder must not be removed: the FTP root itself, a folder
  // elsewhere, and a path that begins under the root but leaves it through "..", so comparing the
  // beginnings of the paths would not be enough.
  struct Case {
    std::string sn, json_path;
  } cases[] = {
      {"root", (ftp_root_ / "info.json").string()},
      {"out", (outside / "info.json").string()},
      {"dots", (ftp_root_ / "x" / ".." / ".." / outside.filename() / "info.json").string()},
  };
  Course ok = MakeCourse("ok");
  ok.JSONPath = Folder("ok");
  ASSERT_TRUE(dao_->SaveCourse("", ok));
  for (const auto& c : cases) {
    Course course = MakeCourse(c.sn);
    course.JSONPath = c.json_path;
    // Setting the state before saving puts the course straight into the recycle bin, the state in
    // which its folder would be up for removal.
    course.State = 1;
    ASSERT_TRUE(dao_->SaveCourse("", course));
    ASSERT_TRUE(dao_->DeleteCourse("ok"));
    // The harmless course is named first on purpose. One refused folder has to stop the whole
    // batch before anything is done, so the rows of both courses and the folder of "ok" are still
    // there afterwards.
    auto st = dao_->BatchRemoveMedias({"ok", c.sn});
    EXPECT_FALSE(st) << c.sn;
    EXPECT_TRUE(dao_->RecordDetail(c.sn)) << c.sn;
    EXPECT_TRUE(dao_->RecordDetail("ok")) << c.sn;
    EXPECT_TRUE(std::filesystem::exists(Dir("ok") / "info.json")) << c.sn;
    EXPECT_FALSE(dao_->RemoveDirByChild(c.json_path)) << c.sn;
  }
  EXPECT_TRUE(std::filesystem::exists(outside / "info.json"));
  EXPECT_TRUE(std::filesystem::exists(ftp_root_ / "info.json"));
  EXPECT_TRUE(dao_->RemoveDirByChild(""));
  // A file directly in the device folder: the folder holds recordings, so it stays.
  EXPECT_TRUE(dao_->RemoveDirByChild((ftp_root_ / "dev1" / "x.json").string()));
  EXPECT_TRUE(std::filesystem::exists(ftp_root_ / "dev1" / "x.json"));
  // A folder that does not exist counts as removed, so repeating a removal is no error.
  EXPECT_TRUE(dao_->RemoveDirByChild((Dir("none") / "info.json").string()));
  ASSERT_TRUE(dao_->RemoveDirByChild(ok.JSONPath));
  EXPECT_FALSE(std::filesystem::exists(Dir("ok")));
  EXPECT_TRUE(std::filesystem::exists(ftp_root_ / "dev1" / "x.json"));
  std::filesystem::remove_all(outside);
}

TEST_P(CourseDao, ARecordingFolderGoesAtAnyDepthAFolderWithFoldersStays) {
  namespace fs = std::filesystem;
  // Creates the parent folders as well and returns the path as text, so that it can go straight
  // into JSONPath.
  auto write = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{}";
    return file.string();
  };
  struct Case {
    std::string sn;
    fs::path json;
    fs::path gone;                // removed with the course
    std::vector<fs::path> stays;  // still there afterwards
  };
  const Case cases[] = {
      // What the watcher ingests: "<ftp>/<folder named after the device>/meta.json".
      {"one", ftp_root_ / "A1_B_C_D_7" / "meta.json", ftp_root_ / "A1_B_C_D_7", {ftp_root_}},
      {"two", ftp_root_ / "dev2" / "rec" / "info.json", ftp_root_ / "dev2" / "rec", {ftp_root_ / "dev2"}},
      {"three", ftp_root_ / "a" / "b" / "rec" / "info.json", ftp_root_ / "a" / "b" / "rec", {ftp_root_ / "a" / "b"}},
      // A description file beside folders: the folder is a device's or a
      // parent's, not the recording's own.
      {"parent", ftp_root_ / "dev3" / "info.json", {}, {ftp_root_ / "dev3" / "info.json", ftp_root_ / "dev3" / "sub"}},
  };
  // The subfolder is what makes "dev3" a folder with folders. Without it the "parent" case would
  // look like "one", whose folder also lies directly below the root and is removed.
  fs::create_directories(ftp_root_ / "dev3" / "sub");
  for (const auto& c : cases) {
    Course course = MakeCourse(c.sn);
    course.JSONPath = write(c.json);
    // A media file beside the description file makes sure that a folder which goes is removed with
    // its contents, not just when nothing else is in it.
    std::ofstream(c.json.parent_path() / "a.mp4") << "media";
    course.State = 1;
    ASSERT_TRUE(dao_->SaveCourse("", course));
    auto st = dao_->BatchAction({c.sn}, 3);
    ASSERT_TRUE(st) << c.sn << ": " << st.error().Text();
    EXPECT_FALSE(dao_->RecordDetail(c.sn)) << c.sn;
    // An empty path marks the case in which no folder goes.
    if (!c.gone.empty()) {
      EXPECT_FALSE(fs::exists(c.gone)) << c.sn;
    }
    for (const auto& p : c.stays) EXPECT_TRUE(fs::exists(p)) << c.sn << " " << p;
  }
}

TEST_P(CourseDao, AFolderSharedWithALiveCourseStays) {
  // A meta file and "info.json" in one recording folder make two courses.
  Course meta = MakeCourse("meta");
  // Folder writes "info.json", so the course called "meta" points to that file and the one called
  // "info" to "meta.json". What counts is that the two files differ while their folder is the
  // same.
  meta.JSONPath = Folder("shared");
  Course info = MakeCourse("info");
  info.JSONPath = (Dir("shared") / "meta.json").string();
  std::ofstream(info.JSONPath) << "{}";
  for (Course* c : {&meta, &info}) ASSERT_TRUE(dao_->SaveCourse("", *c));
  ASSERT_TRUE(dao_->BatchAction({"meta"}, 1));
  ASSERT_TRUE(dao_->BatchAction({"meta"}, 3));
  EXPECT_FALSE(dao_->RecordDetail("meta"));
  EXPECT_TRUE(std::filesystem::exists(info.JSONPath));
  // The direct call keeps the same rule as the batch: while a live course uses the folder it
  // reports success and leaves the files alone.
  ASSERT_TRUE(dao_->RemoveDirByChild(meta.JSONPath));
  EXPECT_TRUE(std::filesystem::exists(info.JSONPath));

  // Once the other course is gone too, the folder goes.
  ASSERT_TRUE(dao_->BatchAction({"info"}, 1));
  ASSERT_TRUE(dao_->BatchAction({"info"}, 3));
  EXPECT_FALSE(std::filesystem::exists(Dir("shared")));
}

TEST_P(CourseDao, RemovalForGoodKeepsAFolderATwinCourseStillUses) {
  // Two live courses on one description file (a re-upload through a
  // temporary name), each with its own media file in the folder.
  const std::string json = Folder("twin");
  // The paths are kept by serial number, as the checks below ask for the file of the course that
  // is still live after the other has gone.
  std::map<std::string, std::filesystem::path> media;
  for (const std::string sn : {"first", "second"}) {
    Course c = MakeCourse(sn);
    c.JSONPath = json;
    media[sn] = Dir("twin") / (sn + ".mp4");
    c.Medias[0].Path = media[sn].string();
    std::ofstream(media[sn]) << "media";
    ASSERT_TRUE(dao_->SaveCourse("", c));
  }
  ASSERT_TRUE(dao_->BatchAction({"first"}, 1));
  ASSERT_TRUE(dao_->BatchAction({"first"}, 3));
  EXPECT_FALSE(dao_->RecordDetail("first"));
  EXPECT_TRUE(std::filesystem::exists(json));
  EXPECT_TRUE(std::filesystem::exists(media["second"]));
  auto kept = dao_->MediaList({"second"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 1u);

  // A live course whose media file alone lies there keeps it as well.
  Course elsewhere = MakeCourse("elsewhere");
  // The description file lies in "other" but the media file in "twin", so this course ties up a
  // folder that its JSONPath does not mention. Looking at description files alone would miss it.
  elsewhere.JSONPath = Folder("other");
  elsewhere.Medias[0].Path = media["second"].string();
  ASSERT_TRUE(dao_->SaveCourse("", elsewhere));
  ASSERT_TRUE(dao_->BatchAction({"second"}, 1));
  ASSERT_TRUE(dao_->BatchAction({"second"}, 3));
  EXPECT_TRUE(std::filesystem::exists(media["second"]));

  // A folder no live course points into goes.
  ASSERT_TRUE(dao_->BatchAction({"elsewhere"}, 1));
  ASSERT_TRUE(dao_->BatchAction({"elsewhere"}, 3));
  EXPECT_FALSE(std::filesystem::exists(Dir("other")));
}

TEST(RecordingFolderRemoval, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  namespace fs = std::filesystem;
  auto base = fs::temp_directory_path() / daotest::UniqueName("stelvo_swap");
  fs::path root = base / "ftp";
  fs::path elsewhere = base / "elsewhere";
  fs::create_directories(root / "dev1" / "rec");
  fs::create_directories(elsewhere / "rec");
  std::ofstream(root / "dev1" / "rec" / "info.json") << "{}";
  std::ofstream(elsewhere / "rec" / "keep.mp4") << "data";

  // Each case checks `folder`, then replaces `swapped` by a link. In the first case it is the
  // parent that is swapped, so the unchanged path "dev1/rec" suddenly leads to "elsewhere/rec" and
  // its file.
  struct Case {
    std::string name;
    fs::path folder;   // the recording folder checked
    fs::path swapped;  // replaced by a link to `link_target` after the check
    fs::path link_target;
  } cases[] = {
      {"device folder", root / "dev1" / "rec", root / "dev1", elsewhere},
      {"recording folder", root / "dev1" / "rec", root / "dev1" / "rec", elsewhere / "rec"},
      {"recording folder below the root", root / "rec", root / "rec", elsewhere / "rec"},
  };
  for (const auto& c : cases) {
    // The round before took the swapped folder away, so the real one is built anew; the check has
    // to see a true folder first.
    fs::create_directories(c.folder);
    auto folder = internal::dao::RecordingFolder(root.string(), (c.folder / "info.json").string());
    ASSERT_TRUE(folder) << c.name << ": " << folder.error().Text();
    // The real folder must make way, since a link cannot be created under a name that is taken.
    // The removal that follows may succeed or fail, so its result is dropped; what matters is that
    // the file behind the link is still there.
    fs::remove_all(c.swapped);
    fs::create_directory_symlink(c.link_target, c.swapped);
    (void)internal::dao::RemoveRecordingFolder(*folder);
    EXPECT_TRUE(fs::exists(elsewhere / "rec" / "keep.mp4")) << c.name;
    // Removes the link and not what it points to, so the next case finds its target intact. If the
    // link is already gone, the call just returns false.
    fs::remove(c.swapped);
  }
  fs::remove_all(base);
}

TEST_P(CourseDao, SavingUnderARemovedIdStoresANewRowAndLeavesTheRemovedOne) {
  Course c = MakeCourse("old");
  ASSERT_TRUE(dao_->SaveCourse("", c));
  std::int64_t removed_course = c.ID;
  std::int64_t removed_media = c.Medias[0].ID;
  ASSERT_TRUE(dao_->BatchAction({"old"}, 3));  // soft-deleted

  // The copy stands for a caller that kept its object over the removal. The media's own CourseSN
  // has to be changed along with SN, or the media would still name the old course.
  Course again = c;  // the caller still holds the ids
  again.SN = "new";
  again.Name = "rewritten";
  again.Medias[0].CourseSN = "new";
  ASSERT_TRUE(dao_->SaveCourse("", again));
  EXPECT_NE(again.ID, removed_course);
  EXPECT_NE(again.Medias[0].ID, removed_media);
  auto got = dao_->RecordDetail("new");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Name, "rewritten");
  ASSERT_EQ(got->Medias.size(), 1u);

  // The removed rows are read by plain SQL, as the DAO no longer returns them. They must keep
  // their old serial number and name, so an update by id may not reach a deleted row.
  auto hidden = db_->QueryRow("SELECT sn, name FROM courses WHERE id = ?", {removed_course});
  ASSERT_TRUE(hidden && *hidden);
  EXPECT_EQ((**hidden).Text("sn"), "old");
  EXPECT_EQ((**hidden).Text("name"), "Math old");
  auto hidden_media = db_->QueryRow("SELECT course_sn FROM medias WHERE id = ?", {removed_media});
  ASSERT_TRUE(hidden_media && *hidden_media);
  EXPECT_EQ((**hidden_media).Text("course_sn"), "old");
}

TEST_P(CourseDao, DownloadNamesAndMediaList) {
  Course c = MakeCourse("a", "t1", LocalTime(2026, 3, 1, 9, 5, 7));
  c.TeacherName = "";
  // The copy is taken before the first save, so it carries no id yet and becomes a second row. It
  // differs in its path and has no channel.
  Media second = c.Medias[0];
  second.Path = "/ftp/a/b.mp4";
  second.Channel = "";
  c.Medias.push_back(second);
  ASSERT_TRUE(dao_->SaveCourse("", c));
  auto name = dao_->DownloadMedia("a", "/ftp/a/a.mp4");
  ASSERT_TRUE(name) << name.error().Text();
  // Empty parts drop out together with their underscore: grade and teacher are empty here, so the
  // name, the channel and the start time remain.
  EXPECT_EQ(*name, "Math a_教师全景_2026-03-01T09:05:07");
  c.Grade = "Grade 3";
  c.TeacherName = "Li";
  ASSERT_TRUE(dao_->SaveCourse("", c));
  // Now the grade and the teacher are set and the channel of this file is empty, which gives
  // grade, course, teacher and start time.
  EXPECT_EQ(dao_->DownloadMedia("a", "/ftp/a/b.mp4").value_or(""), "Grade 3_Math a_Li_2026-03-01T09:05:07");
  // The path has to match in case as well, also on an engine whose text comparison ignores it.
  auto missing = dao_->DownloadMedia("a", "/ftp/a/A.MP4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "media not found");
  EXPECT_FALSE(dao_->DownloadMedia("zz", "/ftp/a/a.mp4"));

  auto list = dao_->MediaList({"a"});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_LT((*list)[0].ID, (*list)[1].ID);
  auto none = dao_->MediaList({"zz"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_P(CourseDao, SaveUploadUpdatesTheSameMediaAndUser) {
  internal::model::Upload u;
  u.MediaID = 1;
  u.UserId = 2;
  u.Fsid = "100";
  u.NetPath = "/apps/a.mp4";
  ASSERT_TRUE(dao_->SaveUpload(u));
  auto first = u.ID;
  // A fresh object without an id: the row is found by the pair of media 1 and user 2. Its empty
  // NetPath replaces the stored one, so an update writes the whole object and does not merge it.
  internal::model::Upload again;
  again.MediaID = 1;
  again.UserId = 2;
  again.Fsid = "200";
  ASSERT_TRUE(dao_->SaveUpload(again));
  auto rows = db_->Query("SELECT id, fsid, net_path FROM uploads");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Int("id"), first);
  EXPECT_EQ((*rows)[0].Text("fsid"), "200");
  EXPECT_EQ((*rows)[0].Text("net_path"), "");

  // Which media a user has uploaded: only this user's live rows.
  using Ids = std::set<std::int64_t>;
  // Media 5 was asked for but has no upload, so it is left out of the answer instead of being
  // reported as an error.
  EXPECT_EQ(*dao_->UploadedMedia(2, {1, 5}), Ids{1});
  EXPECT_EQ(*dao_->UploadedMedia(3, {1}), Ids{});
  EXPECT_EQ(*dao_->UploadedMedia(2, {}), Ids{});
  ASSERT_TRUE(db_->Exec("UPDATE uploads SET deleted_at = CURRENT_TIMESTAMP"));
  EXPECT_EQ(*dao_->UploadedMedia(2, {1}), Ids{});
}

TEST_P(CourseDao, CoursesOutsideReachFollowTheListRule) {
  Course mine = MakeCourse("m", "t1");
  Course binned = MakeCourse("b", "t2");
  Course other = MakeCourse("o", "t2");
  Course gone = MakeCourse("g", "t2");
  for (Course* c : {&mine, &binned, &other, &gone}) ASSERT_TRUE(dao_->SaveCourse("", *c));
  ASSERT_TRUE(dao_->DeleteCourse("b"));  // in the recycle bin: still checked
  ASSERT_TRUE(dao_->BatchAction({"g"}, 1));
  // From here on "g" is known to the caller but no longer stored. The cases below treat it like
  // "unknown": neither is reported for a teacher with a serial number.
  ASSERT_TRUE(dao_->BatchRemoveMedias({"g"}));  // removed for good: no longer stored
  const std::vector<std::string> asked = {"m", "b", "o", "g", "unknown"};
  struct Case {
    bool show_all;
    std::string user_sn;
    std::vector<std::string> want;
  };
  // The wanted lists are sorted, although the serial numbers are asked in another order. "t1" owns
  // "m", so "b" and "o" lie outside; for "t2" it is the other way round.
  const Case cases[] = {
      {false, "t1", {"b", "o"}},
      {false, "t2", {"m"}},
      {true, "t1", {}},
      {true, "", {}},
      // No serial number and no right to see all: every course is refused.
      {false, "", {"b", "g", "m", "o", "unknown"}},
  };
  for (const auto& c : cases) {
    auto got = dao_->CoursesOutsideReach(asked, c.show_all, c.user_sn);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.show_all << " " << c.user_sn;
  }
  EXPECT_TRUE(dao_->CoursesOutsideReach({}, false, "t1")->empty());

  // The list and the check agree: a stored course is in reach exactly when
  // one of the two lists (catalogue, recycle bin) shows it.
  const std::vector<std::string> stored = {"b", "m", "o"};
  for (const auto& c : cases) {
    std::set<std::string> listed;
    // A recycled course such as "b" shows only with Del = 1, so both lists have to be joined
    // before they are compared with the check.
    for (std::uint32_t del : {0u, 1u}) {
      internal::protocol::RecordListRequest req;
      req.Del = del;
      auto page = dao_->RecordList(req, c.show_all, 7, c.user_sn);
      ASSERT_TRUE(page) << page.error().Text();
      for (const auto& course : page->rows) listed.insert(course.SN);
    }
    auto outside = dao_->CoursesOutsideReach(stored, c.show_all, c.user_sn);
    ASSERT_TRUE(outside);
    for (const auto& sn : stored) {
      bool refused = std::find(outside->begin(), outside->end(), sn) != outside->end();
      // The two values must differ: a stored course is either listed or refused. Both true or both
      // false would mean that the list and the check follow different rules.
      EXPECT_NE(listed.contains(sn), refused) << sn << " " << c.show_all << " '" << c.user_sn << "'";
    }
  }
}

TEST_P(CourseDao, AFileIsReachedThroughAnyOfItsCoursesCountedOnce) {
  // Two sub-files of one course share a cover; two courses of two teachers
  // share one file; a course removed for good no longer lends its files.
  Course covered = MakeCourse("covered", "t2");
  covered.Medias.push_back(covered.Medias[0]);
  covered.Medias[1].Path = "/ftp/covered/b.mp4";
  for (auto& m : covered.Medias) m.Cover = "/ftp/covered/cover.jpg";
  Course twin1 = MakeCourse("twin1", "t2");
  Course twin2 = MakeCourse("twin2", "t3");
  // Two courses now name one file, so a teacher of either may reach it: "t3" gets
  // "/ftp/twin1/a.mp4" through "twin2", although the folder bears the name of another course.
  twin2.Medias[0].Path = twin1.Medias[0].Path;
  Course gone = MakeCourse("gone", "t1");
  for (Course* c : {&covered, &twin1, &twin2, &gone}) ASSERT_TRUE(dao_->SaveCourse("", *c));
  // Plain SQL marks the course alone as deleted and leaves its media row live. Removing it through
  // the DAO would delete the media as well and the case would not arise.
  ASSERT_TRUE(db_->Exec("UPDATE courses SET deleted_at = CURRENT_TIMESTAMP WHERE sn = 'gone'"));
  using internal::dao::FileReach;
  struct Case {
    std::string path;
    bool show_all;
    std::string user_sn;
    FileReach want;
  };
  const Case cases[] = {
      {"/ftp/covered/cover.jpg", false, "t1", FileReach::kOutside},
      {"/ftp/covered/cover.jpg", false, "", FileReach::kOutside},
      {"/ftp/covered/cover.jpg", false, "t2", FileReach::kWithin},
      {"/ftp/covered/cover.jpg", true, "", FileReach::kWithin},
      {"/ftp/twin1/a.mp4", false, "t1", FileReach::kOutside},
      {"/ftp/twin1/a.mp4", false, "t3", FileReach::kWithin},
      {"/ftp/twin1/a.mp4", false, "", FileReach::kOutside},
      // Its media row is live, its course is not: served to no teacher.
      {"/ftp/gone/a.mp4", false, "t1", FileReach::kOutside},
      {"/ftp/none.mp4", false, "t1", FileReach::kNoCourse},
      {"/FTP/covered/cover.jpg", false, "t2", FileReach::kNoCourse},
  };
  for (const auto& c : cases) {
    auto got = dao_->MediaFileReach(c.path, c.show_all, c.user_sn);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.path << " '" << c.user_sn << "'";
  }
  // A serial number named twice is one course.
  EXPECT_EQ(*dao_->CoursesOutsideReach({"covered", "covered"}, false, ""), std::vector<std::string>{"covered"});
  // Three reasons meet here: "covered" belongs to "t2", "gone" is deleted, and "twin2" is the one
  // course of "t3".
  EXPECT_EQ(*dao_->CoursesWithinReach({"covered", "twin2", "gone"}, false, "t3"), std::set<std::string>{"twin2"});
}

TEST_P(CourseDao, UnfilteredCountsStayExactThroughEveryKindOfWrite) {
  // The unfiltered list answers its total from counts the database keeps;
  // after each write they must equal a count of the rows themselves, for
  // every teacher and state, including serial numbers that differ only in
  // case and rows changed or removed by hand.
  auto check = [&](const std::string& step) {
    // Names the step in a failure message, as the same expectations run after each write.
    SCOPED_TRACE(step);
    for (std::uint32_t del : {0u, 1u}) {
      internal::protocol::RecordListRequest req;
      req.Del = del;
      // Only the total is looked at, so one row a page is enough.
      req.Limit = 1;
      auto want = db_->QueryRow("SELECT COUNT(*) AS n FROM courses WHERE deleted_at IS NULL AND state = ?", {del});
      ASSERT_TRUE(want && *want);
      auto all = dao_->RecordList(req, true, 7, "");
      ASSERT_TRUE(all) << all.error().Text();
      EXPECT_EQ(all->total, (**want).Int("n")) << "all, state " << del;
      for (const std::string teacher : {"t1", "T1", "t2", "t3"}) {
        auto mine =
            db_->QueryRow("SELECT COUNT(*) AS n FROM courses WHERE deleted_at IS NULL AND state = ? AND teacher_sn = ?",
                          {del, teacher});
        ASSERT_TRUE(mine && *mine);
        auto got = dao_->RecordList(req, false, 7, teacher);
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_EQ(got->total, (**mine).Int("n")) << teacher << ", state " << del;
      }
    }
  };
  check("empty");
  Course a = MakeCourse("a", "t1"), b = MakeCourse("b", "t1"), c = MakeCourse("c", "T1"), d = MakeCourse("d", "t2");
  for (Course* x : {&a, &b, &c, &d}) ASSERT_TRUE(dao_->SaveCourse("", *x));
  check("saved");
  ASSERT_TRUE(dao_->DeleteCourse("a"));
  check("one recycled");
  // "a" is already in the recycle bin. Recycling it again must not move it a second time in the
  // kept counts, while "b" and "d" do move.
  ASSERT_TRUE(dao_->BatchAction({"a", "b", "d"}, 1));
  check("batch recycled");
  ASSERT_TRUE(dao_->BatchAction({"a"}, 2));
  check("one back");
  b.TeacherSN = "t3";
  ASSERT_TRUE(dao_->SaveCourse("", b));
  check("saved again under another teacher");
  ASSERT_TRUE(dao_->ModifyCourse("c", {{"name", "renamed"}}));
  check("renamed");
  ASSERT_TRUE(dao_->BatchRemoveMedias({"d"}));
  check("removed for good");
  // "g" is inserted as already deleted and must not be counted, "e" counts for the catalogue and
  // "f" for the recycle bin.
  ASSERT_TRUE(
      db_->Exec("INSERT INTO courses (sn, teacher_sn, state, deleted_at) VALUES ('e', 't1', 0, NULL), "
                "('f', 't2', 1, NULL), ('g', 't1', 0, CURRENT_TIMESTAMP)"));
  check("inserted by hand");
  // Clearing the deletion mark has to bring "g" into the counts. The next statement changes the
  // teacher and the state of "e" at once, so one count falls and another rises by a single update.
  ASSERT_TRUE(db_->Exec("UPDATE courses SET deleted_at = NULL WHERE sn = 'g'"));
  ASSERT_TRUE(db_->Exec("UPDATE courses SET teacher_sn = 't2', state = 1 WHERE sn = 'e'"));
  check("changed by hand");
  // These rows vanish outright instead of being marked, "c" from the catalogue and "f" from the
  // recycle bin.
  ASSERT_TRUE(db_->Exec("DELETE FROM courses WHERE sn IN ('c', 'f')"));
  check("deleted by hand");
}

// Searches by a part of a text, each with the plain statement that finds
// its matches: a teacher's by name, a name within a date range, everyone's
// by name, teacher's name or room.
struct Search {
  std::string who;  // a teacher's serial number, or empty: every course
  internal::protocol::RecordListRequest req;
  // Holds the conditions of the plain statement; its placeholders have to stand in the order of
  // `args`.
  std::string where;
  std::vector<tools::db::Value> args;
};

std::vector<Search> TextSearches() {
  using internal::dao::LikePattern;
  std::vector<Search> out;
  auto add = [&](std::string who, std::string field, std::string text, bool ranged) {
    Search s{who, {}, "deleted_at IS NULL AND state = 0", {}};
    // The field is mapped twice, to a column here and to a member of the request below, and both
    // have to agree. A field other than "name" or "teacher" means the room.
    std::string column = field == "name" ? "name" : field == "teacher" ? "teacher_name" : "space_name";
    (field == "name" ? s.req.CourseName : field == "teacher" ? s.req.TeacherName : s.req.SpaceName) = text;
    s.where += " AND " + column + " LIKE ? ESCAPE '!'";
    s.args.emplace_back(LikePattern(text));
    // The teacher's condition is added to the plain statement only. The request has no place for
    // it; the test passes `who` to the list call itself.
    if (!who.empty()) {
      s.where += " AND teacher_sn = ?";
      s.args.emplace_back(who);
    }
    if (ranged) {
      s.req.TimeStart = "2026-03-01 00:00:00";
      s.where += " AND started_at >= ?";
      s.args.emplace_back(LocalTime(2026, 3, 1, 0, 0));
    }
    // Two rows a page spread even three matches over two pages, so the step from page to page is
    // tested as well.
    s.req.Limit = 2;
    out.push_back(std::move(s));
  };
  add("t1", "name", "ss", false);
  add("", "name", "ss", false);
  add("", "teacher", "ann", false);
  add("", "room", "101", false);
  add("", "name", "ss", true);
  return out;
}

TEST_P(CourseDao, ASearchPagesAndCountsAsAPlainMatchAfterEveryWrite) {
  // After every kind of write, by the program or by hand, each search must
  // page and count as a plain match does; texts that the columns' collation
  // finds equal but LIKE tells apart stay apart.
  auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    for (const auto& s : TextSearches()) {
      auto plain = db_->Query("SELECT id FROM courses WHERE " + s.where + " ORDER BY id DESC", s.args);
      ASSERT_TRUE(plain) << plain.error().Text();
      std::vector<std::int64_t> want, got;
      for (const auto& r : *plain) want.push_back(r.Int("id"));
      auto req = s.req;
      // Runs up to the page that begins at or just before the end: no match gives page 0 alone,
      // three matches give pages 0 and 1, and four give a third page that is empty.
      for (req.Page = 0; req.Page * req.Limit <= want.size(); ++req.Page) {
        auto page = dao_->RecordList(req, s.who.empty(), 7, s.who);
        ASSERT_TRUE(page) << page.error().Text();
        EXPECT_EQ(page->total, static_cast<std::int64_t>(want.size())) << s.where;
        for (const auto& c : page->rows) got.push_back(c.ID);
      }
      EXPECT_EQ(got, want) << s.where;
    }
  };
  auto course = [](std::string sn, std::string name, std::string teacher, std::string room) {
    Course c = MakeCourse(std::move(sn), "t1", LocalTime(2026, 3, 2, 9, 0));
    c.Name = std::move(name);
    c.TeacherName = std::move(teacher);
    c.SpaceName = std::move(room);
    return c;
  };
  check("empty");
  // On the first check "ss" is found in the names of "a", "b" and "c", "ann" in the teachers of
  // "a", "c" and "d" ("joanna" has it in the middle), and "101" in the rooms of "a" and "c".
  Course a = course("a", "class ss", "ann", "room 101"), b = course("b", "grass", "bob", "room 102"),
         c = course("c", "chess", "joanna", "room 101"), d = course("d", "math", "ann", "hall");
  for (Course* x : {&a, &b, &c, &d}) ASSERT_TRUE(dao_->SaveCourse("", *x));
  check("saved");
  ASSERT_TRUE(dao_->DeleteCourse("a"));
  check("one recycled");
  // "b" was not recycled, so bringing it back must leave its matches as they are, neither lost nor
  // doubled.
  ASSERT_TRUE(dao_->BatchAction({"a", "b"}, 2));
  check("back");
  // Both new texts turn "d" into a match that it was not by name before: "class" contains "ss",
  // and "hanna" still contains "ann".
  ASSERT_TRUE(dao_->ModifyCourse("d", {{"name", "class"}, {"teacher_name", "hanna"}}));
  check("renamed");
  // Two changes in one save: "b" drops out of the search of "t1" and out of the date range, yet
  // everyone's search by name without a range still finds it.
  b.TeacherSN = "t2";
  b.StartedAt = LocalTime(2026, 2, 1, 9, 0);
  ASSERT_TRUE(dao_->SaveCourse("", b));
  check("saved again under another teacher and date");
  ASSERT_TRUE(dao_->BatchRemoveMedias({"c"}));
  check("removed for good");
  ASSERT_TRUE(
      db_->Exec("INSERT INTO courses (sn, name, teacher_sn, teacher_name, space_name, state, started_at) VALUES "
                "('e', 'straße', 't1', 'Ann', 'room 101', 0, ?), ('f', 'stress', 't1', 'x', 'y', 0, ?)",
                {LocalTime(2026, 3, 3, 9, 0), LocalTime(2026, 3, 3, 10, 0)}));
  check("inserted by hand");
  // The text now holds a real "ss" where "ß" stood. An index refreshed only when the column
  // compares as changed would keep the old text.
  ASSERT_TRUE(db_->Exec("UPDATE courses SET name = 'strasse' WHERE sn = 'e'"));
  check("renamed to a text its collation finds equal");
  // The room now has the letter O in place of the zero, so "a" no longer matches "101". The
  // teacher's name changes in case alone.
  ASSERT_TRUE(db_->Exec("UPDATE courses SET space_name = 'room 1O1', teacher_name = 'anN' WHERE sn = 'a'"));
  check("room and teacher changed by hand");
  ASSERT_TRUE(db_->Exec("UPDATE courses SET started_at = ? WHERE sn = 'f'", {LocalTime(2026, 1, 1, 9, 0)}));
  check("moved out of the range by hand");
  ASSERT_TRUE(db_->Exec("UPDATE courses SET teacher_sn = 't2' WHERE sn = 'e'"));
  check("given to another teacher by hand");
  ASSERT_TRUE(db_->Exec("DELETE FROM courses WHERE sn IN ('a', 'f')"));
  check("deleted by hand");
}

// Each parameterised test above runs once per engine, so what it expects has to hold on both.
INSTANTIATE_TEST_SUITE_P(Engines, CourseDao, ::testing::Values("mysql", "postgres"));

}  // namespace
