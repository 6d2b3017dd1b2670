// The local sign-on peer: its password hashes, its users file, and the
// program itself answering the server's log-in, refresh and index-address
// requests on the shared broker.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "fakes/mqtt/sso_users.h"
#include "messaging/api/api.h"
#include "support/eventually.h"
#include "support/services.h"
#include "support/sign_on.h"
#include "support/subprocess.h"

namespace {

using namespace std::chrono_literals;

TEST(DevSsoPassword, HashesAreSaltedAndChecked) {
  auto a = fakes::HashPassword("s3cret");
  auto b = fakes::HashPassword("s3cret");
  EXPECT_NE(a, b);  // a fresh salt each time
  EXPECT_EQ(a.find("s3cret"), std::string::npos);
  EXPECT_TRUE(fakes::PasswordMatches(a, "s3cret"));
  EXPECT_TRUE(fakes::PasswordMatches(b, "s3cret"));
  // The password is compared as given, so a trailing space makes it another one.
  EXPECT_FALSE(fakes::PasswordMatches(a, "s3cret "));
  EXPECT_FALSE(fakes::PasswordMatches(a, ""));

  // A hash is four fields joined by $, with the scheme first, the salt third and the hash last.
  // This takes what follows the last $.
  auto hash = a.substr(a.rfind('$') + 1);
  // From the second $ on, separator included, so that a new scheme and second field can be put in
  // front of a real salt and hash.
  auto salt_and_hash = a.substr(a.find('$', a.find('$') + 1));
  // Each entry breaks one thing: no text, no fields, another scheme, a second field of 0 or x, a
  // hash cut short by two characters, an extra separator, and an empty salt. A malformed entry has
  // to count as no match, not raise an error.
  for (const std::string& bad :
       {std::string(), std::string("s3cret"), "md5" + a.substr(a.find('$')), "pbkdf2-sha256$0" + salt_and_hash,
        "pbkdf2-sha256$x" + salt_and_hash, a.substr(0, a.size() - 2), a + "$", "pbkdf2-sha256$1$$" + hash}) {
    EXPECT_FALSE(fakes::PasswordMatches(bad, "s3cret")) << bad;
  }
}

// The stream is a temporary, closed at the end of the statement, so the text is on disk before the
// next line reads it. An existing file is replaced.
void Write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(DevSsoUsers, LoadsWellFormedFilesOnly) {
  testsupport::TempDir dir;
  const std::string hash = fakes::HashPassword("pw");
  // The first user sets each field and the second only the name and the hash, which shows that the
  // rest may be left out.
  Write(dir / "ok.yaml", "users:\n  - login_name: admin\n    password_hash: \"" + hash +
                             "\"\n    id: 3\n    name: Admin\n    privilege_list: \"9006,9008\"\n    sn: A1\n"
                             "    type: 2\n  - login_name: bob\n    password_hash: \"" +
                             hash + "\"\n");
  auto users = fakes::LoadSsoUsers(dir / "ok.yaml");
  ASSERT_TRUE(users) << users.error().Text();
  ASSERT_EQ(users->size(), 2u);
  const auto& admin = users->front();
  EXPECT_EQ(admin.login_name, "admin");
  EXPECT_EQ(admin.id, 3);
  EXPECT_EQ(admin.name, "Admin");
  EXPECT_EQ(admin.privilege_list, "9006,9008");
  EXPECT_EQ(admin.sn, "A1");
  EXPECT_EQ(admin.type, 2);
  // The file gives only a hash, so the field for a clear password stays empty.
  EXPECT_TRUE(admin.password.empty());

  // One bad entry refuses the whole file: each row is either unreadable or breaks a single rule,
  // such as a clear password in place of a hash or an id that is no number.
  const std::pair<const char*, std::string> refused[] = {
      {"no users", "users: []\n"},
      {"clear password", "users:\n  - login_name: admin\n    password: pw\n"},
      {"no name", "users:\n  - password_hash: \"" + hash + "\"\n"},
      {"bad id", "users:\n  - login_name: a\n    password_hash: \"" + hash + "\"\n    id: x\n"},
      {"not yaml", "users: [\n"},
  };
  for (const auto& [name, text] : refused) {
    Write(dir / "bad.yaml", text);
    EXPECT_FALSE(fakes::LoadSsoUsers(dir / "bad.yaml")) << name;
  }
  EXPECT_FALSE(fakes::LoadSsoUsers(dir / "missing.yaml"));
}

// The program on the shared broker, asked as the server asks.
class DevSsoProgram : public ::testing::Test {
 protected:
  // The order matters: the asking side is connected first, the users file is written before the
  // program that reads it starts, and the wait for its log line keeps a test from asking before
  // anyone answers.
  void SetUp() override {
    peers_.StartClient();
    ASSERT_TRUE(peers_.Ready());
    Write(dir_ / "users.yaml", "users:\n  - login_name: admin\n    password_hash: \"" + fakes::HashPassword("right") +
                                   "\"\n    id: 1\n    name: Administrator\n    privilege_list: \"5003,9001,9008\"\n"
                                   "    sn: DEV0001\n");
    auto m = testsupport::Mqtt();
    // The file holds the program's path on its first line; only that line is passed on to Spawn.
    const auto program = testsupport::ReadFileText(testsupport::BinaryDir() + "/stelvo-dev-sso-program");
    child_ = testsupport::Spawn(
        {program.substr(0, program.find('\n')), "-users", (dir_ / "users.yaml").string(), "-broker", m.host, "-port",
         std::to_string(m.port), "-account", m.sso_user, "-index-url", "http://127.0.0.1/dev-index"},
        {"STELVO_SSO_PASSWORD=" + m.sso_password});
    ASSERT_TRUE(testsupport::Eventually([&] { return child_.Err().find("serving 1 user") != std::string::npos; }, 10s))
        << child_.Err();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, when there may be no child
    // yet. Signalling a pid of 0 or below would reach a whole group of processes.
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGTERM);
      // Each test of this fixture thus also checks that the program ends with status 0 on SIGTERM.
      auto done = testsupport::Wait(child_, 10s);
      EXPECT_EQ(done.status, 0) << done.err;
    }
    peers_.Stop();
  }

  testsupport::SignOnPeers peers_;
  testsupport::TempDir dir_;
  testsupport::Child child_;
};

TEST_F(DevSsoProgram, LogsInRefreshesAndGivesItsIndex) {
  messaging::protocol::LoginDataResp session;
  // The calls return 0 on success and -1 when refused; the session is filled from the users file
  // written in SetUp.
  ASSERT_EQ(messaging::api::Login("admin", "right", "record", &session), 0);
  EXPECT_FALSE(session.Token.empty());
  EXPECT_EQ(session.User.LoginName, "admin");
  EXPECT_EQ(session.User.Privilege, "5003,9001,9008");
  EXPECT_EQ(session.User.Sn, "DEV0001");

  messaging::protocol::LoginDataResp refreshed;
  // A refresh needs only the token, not the password, and gives a new token for the same user.
  ASSERT_EQ(messaging::api::RefreshByToken(session.Token, "record", &refreshed), 0);
  EXPECT_NE(refreshed.Token, session.Token);
  EXPECT_EQ(refreshed.User.LoginName, "admin");

  // The address comes back paired with the status, 0 here, and is the one passed as -index-url.
  EXPECT_EQ(messaging::api::GetSSOIndexUrl("record"), std::make_pair(std::string("http://127.0.0.1/dev-index"), 0));

  messaging::protocol::LoginDataResp refused;
  // A wrong password and an unknown name give the same answer, so the status does not tell which
  // names exist.
  EXPECT_EQ(messaging::api::Login("admin", "wrong", "record", &refused), -1);
  EXPECT_EQ(messaging::api::Login("nobody", "right", "record", &refused), -1);
  EXPECT_EQ(messaging::api::RefreshByToken("tok-guessed", "record", &refused), -1);
}

TEST(DevSsoProgramStart, RefusesABadUsersFileAndBadFlags) {
  testsupport::TempDir dir;
  Write(dir / "users.yaml", "users:\n  - login_name: admin\n    password: in-clear\n");
  const auto text = testsupport::ReadFileText(testsupport::BinaryDir() + "/stelvo-dev-sso-program");
  const auto program = text.substr(0, text.find('\n'));
  auto bad_file = testsupport::RunProgram({program, "-users", (dir / "users.yaml").string()});
  // Status 1 is for a users file that cannot be used. Status 2 below is for the command line:
  // -users without its value, and a call that names no users file.
  EXPECT_EQ(bad_file.status, 1);
  EXPECT_NE(bad_file.err.find("no valid password_hash"), std::string::npos) << bad_file.err;
  EXPECT_EQ(testsupport::RunProgram({program, "-users"}).status, 2);
  EXPECT_EQ(testsupport::RunProgram({program, "-port", "1"}).status, 2);
}

}  // namespace
