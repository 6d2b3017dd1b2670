// Watcher saves racing the removal for good of the newest course: the two
// take the same rows, so under load the server may end some of them as
// deadlock victims; each must still land. How many deadlocks a run meets
// depends on timing: that a victim is run again whole is shown on its own
// by ConflictRetrySql.ADeadlockVictimRunsAgainWhole.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <thread>

#include "fixture.h"

namespace {

using daotest::SqlDaoTest;
using internal::model::Course;
using internal::model::Media;
using namespace std::chrono;

// Course numbers grow with time, as the recordings' do.
Course NewCourse(const std::string& sn) {
  Course c;
  c.SN = sn;
  c.Name = "Lesson " + sn;
  c.TeacherSN = "t1";
  c.TeacherName = "Li";
  c.StartedAt = system_clock::now();
  for (const char* channel : {"teacher", "students"}) {
    Media m;
    m.CourseSN = sn;
    m.Channel = channel;
    m.Path = "/ftp/" + sn + "/" + channel + ".mp4";
    m.StartedAt = c.StartedAt;
    c.Medias.push_back(m);
  }
  return c;
}

class ConcurrentSave : public SqlDaoTest {};

TEST_P(ConcurrentSave, EverySaveLandsWhileTheNewestCourseIsRemovedOverAndOver) {
  constexpr int kSavers = 8;
  constexpr auto kRun = seconds(10);
  const auto until = steady_clock::now() + kRun;
  std::atomic<std::int64_t> next_sn{30000000000000};
  std::mutex mu;
  std::set<std::string> saved, removed;
  std::vector<std::string> failures;
  auto fail = [&](std::string what) {
    std::lock_guard l(mu);
    if (failures.size() < 10) failures.push_back(std::move(what));
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < kSavers; ++i) {
    threads.emplace_back([&] {
      while (steady_clock::now() < until) {
        std::string sn = std::to_string(next_sn++);
        Course c = NewCourse(sn);
        if (auto st = dao_->SaveCourse("", c); !st) {
          fail("save " + sn + ": " + st.error().Text());
          continue;
        }
        std::lock_guard l(mu);
        saved.insert(sn);
      }
    });
  }
  threads.emplace_back([&] {
    while (steady_clock::now() < until) {
      auto newest = db_->QueryRow("SELECT sn FROM courses WHERE deleted_at IS NULL ORDER BY id DESC LIMIT 1");
      if (!newest || !*newest) continue;
      std::string sn = (**newest).Text("sn");
      if (auto st = dao_->BatchRemoveMedias({sn}); !st) {
        fail("remove " + sn + ": " + st.error().Text());
        continue;
      }
      std::lock_guard l(mu);
      removed.insert(sn);
    }
  });
  for (auto& t : threads) t.join();

  EXPECT_TRUE(failures.empty()) << fmt::format("{}", fmt::join(failures, "\n"));
  ASSERT_FALSE(saved.empty());
  EXPECT_FALSE(removed.empty());
  std::set<std::string> want;
  std::set_difference(saved.begin(), saved.end(), removed.begin(), removed.end(), std::inserter(want, want.end()));

  internal::protocol::RecordListRequest req;
  req.Limit = saved.size() + 10;
  auto listed = dao_->RecordList(req, true, 0, "");
  ASSERT_TRUE(listed) << listed.error().Text();
  std::set<std::string> got;
  for (const auto& c : listed->rows) got.insert(c.SN);
  EXPECT_EQ(got, want);
  EXPECT_EQ(listed->total, static_cast<std::int64_t>(want.size()));
}

INSTANTIATE_TEST_SUITE_P(Engines, ConcurrentSave, ::testing::Values("mysql", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
