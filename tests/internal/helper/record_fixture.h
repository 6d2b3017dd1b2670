#pragma once
// The business layer over a Dao on a private database (see
// tests/internal/dao/fixture.h), the fake cloud drive, a fixed clock, an FTP
// root in a temporary folder served as "/ftp", and enqueues run inline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "fakes/netdisk/fake_netdisk.h"
#include "framework/tools/datetime.h"
#include "internal/dao/fixture.h"
#include "internal/helper/helper.h"
#include "tools/api/context.h"

namespace recordtest {

// Redis is shared with other test runs: user ids (and so share-job and
// drive-token keys) are random.
inline std::int64_t UniqueUserId() {
  static std::mt19937_64 rng(std::random_device{}());
  return static_cast<std::int64_t>(rng() % 1'000'000'000) + 2'000'000'000;
}

// A request context whose session user is `user`.
inline tools::api::Context WithUser(const internal::protocol::SiteLoginResponseUser& user) {
  auto c = tools::api::Context::Detached();
  c.Set("user", user);
  return c;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class RecordsTest : public daotest::SqlDaoTest {
 protected:
  void SetUp() override {
    daotest::SqlDaoTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(drive_.Start());
    user_.ID = UniqueUserId();
    user_.UserSn = "T1";
    user_.Privilege = "9001";
    MakeHelper(Options());
  }
  void TearDown() override {
    helper_.reset();
    drive_.Stop();
    daotest::SqlDaoTest::TearDown();
  }

  // What every test's business layer starts from: the fixed clock, the FTP
  // root served as "/ftp", detached work run inline.
  internal::helper::HelperOptions Options() const {
    internal::helper::HelperOptions o;
    o.spawn = [](std::function<void()> work) -> framework::errors::Status {
      work();
      return {};
    };
    o.clock = clock_;
    o.records.ftp = internal::util::FTPPath(ftp_root_.string(), "/ftp");
    return o;
  }
  void MakeHelper(internal::helper::HelperOptions options) {
    auto keys = drive_.GetOptions();
    helper_ = std::make_unique<internal::helper::Helper>(
        tools::netdisk::NewNetdiskClient(keys.app_key, keys.secret_key, "sign", drive_.ClientSettings()), *dao_,
        std::move(options));
  }

  // A course of `files` media files (named in its recording folder).
  internal::model::Course SaveCourse(const std::string& sn, const std::vector<std::string>& files,
                                     const std::string& teacher_sn = "T1") {
    internal::model::Course c;
    c.SN = sn;
    c.Name = "Physics";
    c.TeacherSN = teacher_sn;
    c.TeacherName = "Li";
    c.StartedAt = framework::tools::LocalTime(2024, 5, 6, 8, 0, 0);
    c.MediasCount = static_cast<std::int32_t>(files.size());
    for (const auto& f : files) {
      internal::model::Media m;
      m.CourseSN = sn;
      m.Channel = "ch";
      m.Path = (ftp_root_ / ("rec_" + sn) / f).string();
      m.Cover = m.Path + ".jpg";
      m.Size = 1000;
      m.StartedAt = c.StartedAt;
      c.Medias.push_back(m);
    }
    EXPECT_TRUE(dao_->SaveCourse("", c));
    return c;
  }
  // The user's drive bound with the access token "acc", which the fake
  // drive accepts.
  void BindDrive() {
    drive_.AddAccessToken("acc");
    tools::netdisk::Oauth2Response t;
    t.AccessToken = "acc";
    t.RefreshToken = "ref";
    t.ExpiresIn = 3600;
    ASSERT_TRUE(dao_->SetBaiduToken(user_.ID, t));
  }
  void SaveUpload(std::int64_t media_id, std::int64_t user_id, std::string fsid, std::string net_path) {
    internal::model::Upload u;
    u.MediaID = media_id;
    u.UserId = user_id;
    u.Fsid = std::move(fsid);
    u.NetPath = std::move(net_path);
    ASSERT_TRUE(dao_->SaveUpload(u));
  }

  fakes::netdisk::FakeNetdisk drive_;
  std::unique_ptr<internal::helper::Helper> helper_;
  internal::protocol::SiteLoginResponseUser user_;
  std::chrono::system_clock::time_point now_ = framework::tools::LocalTime(2024, 5, 6, 9, 30, 0);
  std::shared_ptr<framework::tools::ManualClock> clock_ = std::make_shared<framework::tools::ManualClock>(now_);
};

}  // namespace recordtest
