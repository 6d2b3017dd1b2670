/*
 * Checks how device rows are stored, looked up, paged and deleted, how their logins are sealed,
 * and how startup fails. The parameterised tests run once per database engine and share the
 * fixture's dao_, db_ and queue_: they write and read through dao_, and go to db_ with raw SQL
 * when they need the stored text or a row that bypasses sealing. Extra Dao objects built over the
 * same db_ stand for hosts holding a different key. The remaining tests work on key files
 * directly, or start the global Dao in child processes because a failed start exits.
 */
#include <sys/stat.h>

#include <fstream>

#include "fixture.h"
#include "internal/dao/credentials.h"
#include "support/log_capture.h"

namespace {

using daotest::SqlDaoTest;
using internal::model::Device;

// Leaves ID and CentralControlID alone. CreateDevice fills in ID on the object passed to it, which
// is why tests keep a named Device when they need a.ID later.
Device Dev(std::string dev_id, std::string ip, std::string name, std::string position = "", std::string user = "",
           std::string pass = "") {
  Device d;
  d.DeviceID = std::move(dev_id);
  d.IP = std::move(ip);
  d.Name = std::move(name);
  d.Position = std::move(position);
  d.Username = std::move(user);
  d.Password = std::move(pass);
  d.Type = 1;
  return d;
}

// Adds nothing to the fixture; it gives these tests their own suite name, which the instantiation
// further down ties to the engines.
class DeviceDao : public SqlDaoTest {};

TEST_P(DeviceDao, CreateUpsertsOnDeviceIdAndAddress) {
  Device a = Dev("100", "10.0.0.1", "first", "room 1", "admin", "pw1");
  ASSERT_TRUE(dao_->CreateDevice(a));
  Device again = Dev("100", "10.0.0.1", "second", "room 2", "root", "pw2");
  ASSERT_TRUE(dao_->CreateDevice(again));
  Device other = Dev("100", "10.0.0.2", "third");
  ASSERT_TRUE(dao_->CreateDevice(other));

  // With an empty id list the flag decides the result: true returns every device, false returns
  // none. Two rows after three creates shows that the second create overwrote the first, while the
  // same device id at another address made a new row.
  auto all = dao_->CurrentDeviceList({}, true);
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Name, "second");
  EXPECT_EQ((*all)[0].Position, "room 2");
  EXPECT_EQ((*all)[0].Username, "root");
  EXPECT_EQ((*all)[0].Password, "pw2");
  EXPECT_EQ((*all)[1].IP, "10.0.0.2");
}

TEST_P(DeviceDao, UpsertDevicesKeepsPositionAndRefusesNoRows) {
  Device a = Dev("1", "10.0.0.1", "old", "kept", "u", "p");
  ASSERT_TRUE(dao_->CreateDevice(a));
  // The batch mixes an existing device with a new one. On the existing row the name and login are
  // replaced but Position is not, unlike CreateDevice, which overwrites Position too.
  ASSERT_TRUE(dao_->UpsertDevices({Dev("1", "10.0.0.1", "new", "changed", "u2", "p2"), Dev("2", "10.0.0.2", "b")}));
  auto got = dao_->GetDeviceByIP("10.0.0.1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Name, "new");
  EXPECT_EQ(got->Position, "kept");
  EXPECT_EQ(got->Username, "u2");
  EXPECT_EQ(got->Password, "p2");
  // A failed query also becomes false here, so the expectation covers both the query and the row.
  EXPECT_TRUE(dao_->ExistDeviceByIP("10.0.0.2").value_or(false));

  auto none = dao_->UpsertDevices({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "empty slice found");
}

TEST_P(DeviceDao, MissingRowsAndLookups) {
  auto missing = dao_->GetDeviceByIP("10.9.9.9");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(internal::dao::kRecordNotFound));
  EXPECT_EQ(missing.error().Text(), "record not found");
  EXPECT_FALSE(dao_->GetDeviceByID(42));
  // A miss is not an error for the Exist calls, unlike the Get calls above: the outer result says
  // the query ran, the inner bool says whether a row was found.
  auto exists = dao_->ExistDeviceByIP("10.9.9.9");
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);

  Device a = Dev("0123", "10.0.0.1", "leading zero");
  Device b = Dev("123", "10.0.0.2", "plain");
  b.CentralControlID = "cc-7";
  ASSERT_TRUE(dao_->CreateDevice(a));
  ASSERT_TRUE(dao_->CreateDevice(b));
  // Device ids are stored as text and the numeric lookup must match the exact digits: 123 finds
  // "123" and not "0123", although both have the same numeric value.
  auto by_num = dao_->GetDeviceByDeviceID(123);
  ASSERT_TRUE(by_num);
  EXPECT_EQ(by_num->Name, "plain");
  EXPECT_TRUE(dao_->ExistDeviceByDeviceID("0123").value_or(false));
  // The default Device makes a failed lookup show up as an ID mismatch instead of a dereference of
  // an empty result.
  EXPECT_EQ(dao_->GetDeviceByCentralControlId("cc-7").value_or(Device{}).ID, b.ID);

  Device changed = Dev("555", "10.0.0.3", "moved", "pos", "", "");
  ASSERT_TRUE(dao_->UpdateDevice(b.ID, changed));
  ASSERT_TRUE(dao_->UpdateDeviceIP(a.ID, "10.0.0.9"));
  EXPECT_EQ(dao_->GetDeviceByID(b.ID).value_or(Device{}).DeviceID, "555");
  EXPECT_EQ(dao_->GetDeviceByID(a.ID).value_or(Device{}).IP, "10.0.0.9");

  ASSERT_TRUE(dao_->DeleteDevice(a.ID));
  ASSERT_TRUE(dao_->DeleteDevice(a.ID));  // already gone: no error
  EXPECT_FALSE(dao_->GetDeviceByID(a.ID));
}

TEST_P(DeviceDao, ListPagesByIdWithBoundFilters) {
  std::vector<Device> devs;
  for (int i = 0; i < 25; ++i)
    devs.push_back(Dev(std::to_string(i), fmt::format("10.0.{}.{}", i % 2, i), "cam " + std::to_string(i)));
  // This row carries two traps for the filters below: an address that contains "10.0.0." in its
  // middle, and a name with a quote and a percent sign.
  devs.push_back(Dev("x", "110.0.0.7", "o'brien%"));
  ASSERT_TRUE(dao_->UpsertDevices(devs));

  // A page size of 0 falls back to 20 rows, while total still counts all 26 matches. Pages count
  // from zero, so page 1 of size 20 holds the remaining 6.
  auto first = dao_->DeviceList("", "", 0, 0);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->total, 26);
  ASSERT_EQ(first->rows.size(), 20u);
  auto second = dao_->DeviceList("", "", 1, 20);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->rows.size(), 6u);
  // Rows come in id order, so the last id of one page must lie below the first id of the next; an
  // overlap between pages would break this.
  EXPECT_LT(first->rows.back().ID, second->rows.front().ID);

  // "10.0.0." also matches "110.0.0.7"; the quote in a search text is data.
  auto part = dao_->DeviceList("10.0.0.", "", 0, 100);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->total, 14);
  auto quoted = dao_->DeviceList("", "o'brien", 0, 10);
  ASSERT_TRUE(quoted) << quoted.error().Text();
  EXPECT_EQ(quoted->total, 1);

  // Filters are combined: 25 names contain "cam", but the id list narrows the total to 2.
  auto ids = dao_->DeviceList("", "cam", 0, 10, {first->rows[0].ID, first->rows[1].ID});
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->total, 2);

  auto none = dao_->CurrentDeviceList({}, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto some = dao_->CurrentDeviceList({first->rows[3].ID}, false);
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 1u);
}

TEST_P(DeviceDao, CredentialsAreSealedAtRestAndLegacyValuesRead) {
  Device a = Dev("1", "10.0.0.1", "a", "", "admin", "s3cret");
  ASSERT_TRUE(dao_->CreateDevice(a));
  auto raw = db_->QueryRow("SELECT username, password FROM devices WHERE id = ?", {a.ID});
  // The first test is for a query that ran, the second for a row that came back; both are needed
  // before the double dereference.
  ASSERT_TRUE(raw && *raw);
  EXPECT_TRUE((**raw).Text("password").starts_with("enc:v1:"));
  EXPECT_EQ((**raw).Text("password").find("s3cret"), std::string::npos);
  EXPECT_EQ(dao_->GetDeviceByID(a.ID)->Password, "s3cret");

  // A value written before encryption is read as it is, and sealed on its next write.
  ASSERT_TRUE(db_->Exec("UPDATE devices SET username = ?, password = ? WHERE id = ?", {"legacy", "plain", a.ID}));
  auto legacy = dao_->GetDeviceByID(a.ID);
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->Username, "legacy");
  EXPECT_EQ(legacy->Password, "plain");
  ASSERT_TRUE(dao_->UpdateDevice(a.ID, *legacy));
  raw = db_->QueryRow("SELECT password FROM devices WHERE id = ?", {a.ID});
  EXPECT_TRUE((**raw).Text("password").starts_with("enc:v1:"));
}

TEST_P(DeviceDao, RowSealedUnderAnotherKeyIsListedBlankAndCanBeFixedOrRemoved) {
  // Sealed under a key this host does not have (a restore from elsewhere).
  internal::dao::CredentialCipher::Key other{};
  // A second Dao on the same database with its own cipher, so whatever it writes is sealed under a
  // key that dao_ cannot open.
  internal::dao::DaoOptions o;
  o.cipher = std::make_shared<internal::dao::CredentialCipher>(other);
  internal::dao::Dao elsewhere(db_, nullptr, queue_, o);
  Device foreign = Dev("1", "10.0.0.1", "foreign", "", "admin", "theirs");
  ASSERT_TRUE(elsewhere.CreateDevice(foreign));
  // Raw SQL skips sealing, which gives a readable neighbour: one row that cannot be opened must
  // not blank or fail the others in the list.
  ASSERT_TRUE(db_->Exec("INSERT INTO devices (name, ip, device_id, type, username, password) VALUES (?, ?, ?, 1, ?, ?)",
                        {"plain", "10.0.0.2", "2", "u", "p"}));

  testsupport::LogCapture log;
  for (int refresh = 0; refresh < 3; ++refresh) {
    auto list = dao_->DeviceList("", "", 0, 0);
    ASSERT_TRUE(list) << list.error().Text();
    ASSERT_EQ(list->rows.size(), 2u);
    EXPECT_EQ(list->rows[0].Name, "foreign");
    EXPECT_EQ(list->rows[0].Username, "");
    EXPECT_EQ(list->rows[0].Password, "");
    EXPECT_EQ(list->rows[1].Username, "u");
    EXPECT_EQ(list->rows[1].Password, "p");
    ASSERT_TRUE(dao_->CurrentDeviceList({}, true));
  }
  auto one = dao_->GetDeviceByID(foreign.ID);
  ASSERT_TRUE(one) << one.error().Text();
  EXPECT_EQ(one->Password, "");
  // The foreign row is read seven times while the log is captured, twice in each of three rounds
  // and once by id, yet only one warning may appear. The capture has to start before the first
  // read to see it.
  EXPECT_EQ(log.Count({"level=warning", fmt::format("device {} (10.0.0.1)", foreign.ID)}), 1) << log.All();
  EXPECT_EQ(log.All().find("theirs"), std::string::npos);

  // New logins are sealed under this host's key and read back.
  one->Username = "admin";
  one->Password = "new";
  ASSERT_TRUE(dao_->UpdateDevice(foreign.ID, *one));
  EXPECT_EQ(dao_->GetDeviceByID(foreign.ID).value_or(Device{}).Password, "new");
  // Same device id and address, so this upsert puts a login that dao_ cannot open back on the
  // device; deletion has to work without opening it.
  ASSERT_TRUE(elsewhere.CreateDevice(foreign));  // sealed elsewhere once more
  ASSERT_TRUE(dao_->DeleteDevice(foreign.ID));
  EXPECT_FALSE(dao_->GetDeviceByID(foreign.ID));
}

TEST_P(DeviceDao, MissingKeyFileWithSealedRowsIsReportedAndRowsKept) {
  auto dir = std::filesystem::temp_directory_path() / daotest::UniqueName("stelvo_key");
  internal::dao::DaoOptions o;
  o.key_file = dir / "credential.key";
  {
    // No sealed rows: a new key is made quietly.
    testsupport::LogCapture log;
    // Must run before any device is created, since sealed rows in the table would turn the quiet
    // path into the error path.
    internal::dao::Dao fresh(db_, nullptr, queue_, o);
    ASSERT_TRUE(fresh.LoadCredentialKey());
    EXPECT_EQ(log.Count("level=error"), 0) << log.All();
    EXPECT_TRUE(std::filesystem::exists(o.key_file));
    // Removes the new key so that the later Dao again starts without a key file, this time with a
    // sealed row present.
    std::filesystem::remove(o.key_file);
  }
  Device a = Dev("1", "10.0.0.1", "a", "", "admin", "s3cret");
  ASSERT_TRUE(dao_->CreateDevice(a));
  auto before = db_->QueryRow("SELECT username, password FROM devices WHERE id = ?", {a.ID});
  ASSERT_TRUE(before && *before);

  testsupport::LogCapture log;
  internal::dao::Dao restarted(db_, nullptr, queue_, o);
  ASSERT_TRUE(restarted.LoadCredentialKey());  // the server still starts
  EXPECT_EQ(log.Count({"level=error", o.key_file.string(), "cannot be read until it is restored"}), 1) << log.All();
  // A new key file is written even in this case, so logins saved from now on can be sealed.
  EXPECT_TRUE(std::filesystem::exists(o.key_file));
  ASSERT_TRUE(restarted.DeviceList("", "", 0, 0));
  auto after = db_->QueryRow("SELECT username, password FROM devices WHERE id = ?", {a.ID});
  ASSERT_TRUE(after && *after);
  // Compares the stored text, not the opened values: neither loading a new key nor listing may
  // rewrite rows that the old key could still open.
  EXPECT_EQ((**after).Text("username"), (**before).Text("username"));
  EXPECT_EQ((**after).Text("password"), (**before).Text("password"));
  std::filesystem::remove_all(dir);
}

// Each TEST_P above runs once per name here, so its expectations must hold on both engines.
INSTANTIATE_TEST_SUITE_P(Engines, DeviceDao, ::testing::Values("mysql", "postgres"));

TEST(CredentialKeyFile, CreatedOnceWithMode0600AndReused) {
  auto dir = std::filesystem::temp_directory_path() / daotest::UniqueName("stelvo_key");
  auto path = dir / "sub" / "credential.key";
  auto first = internal::dao::CredentialCipher::FromKeyFile(path);
  ASSERT_TRUE(first) << first.error().Text();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, which must allow only the owner
  // to read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto sealed = (*first)->Seal("pw");
  ASSERT_TRUE(sealed);
  EXPECT_NE(*(*first)->Seal("pw"), *sealed);  // a fresh nonce each time
  auto second = internal::dao::CredentialCipher::FromKeyFile(path);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)->Open(*sealed).value_or(""), "pw");

  // A damaged value or a bad key file is an error.
  std::string tampered = *sealed;
  // Swapping this way always changes the character: an 'A' becomes 'B', anything else becomes 'A'.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE((*second)->Open(tampered));
  // The prefix alone marks a value as sealed, so an unreadable rest is an error and does not fall
  // back to being read as a legacy plain value.
  EXPECT_FALSE((*second)->Open("enc:v1:***"));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next line reads it. The directory already exists from creating the first key.
  std::ofstream(dir / "bad.key") << "not a key";
  EXPECT_FALSE(internal::dao::CredentialCipher::FromKeyFile(dir / "bad.key"));
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST(InitDaoDeathTest, AStoreThatCannotBeOpenedEndsTheProcess) {
  // The threadsafe style re-runs the test binary for each death test instead of only forking,
  // which matters when the process may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)framework::config::Default().LoadText(
            "mysql:\n  type: mysql\n  host: 127.0.0.1\n  port: 1\n  database: none\n" + daotest::RedisYaml());
        auto& store = framework::config::Default();
        internal::dao::InitDao(*testsupport::DatabaseSection(store, "mysql"), *testsupport::RedisSection(store));
      },
      ::testing::ExitedWithCode(2), "new db client error: ");
  // Here the database settings are the working test server's and only the Redis address is
  // unusable, so startup gets past the database and must stop at Redis with the same exit code.
  EXPECT_EXIT(
      {
        auto m = testsupport::MySql();
        (void)framework::config::Default().LoadText(fmt::format(
            "mysql:\n  type: mysql\n  host: {}\n  port: {}\n  username: {}\n  password: {}\n  database: stelvo_test\n"
            "redis:\n  address: 127.0.0.1:1\n",
            m.host, m.port, daotest::Yq(m.user), daotest::Yq(m.password)));
        auto& store = framework::config::Default();
        internal::dao::InitDao(*testsupport::DatabaseSection(store, "mysql"), *testsupport::RedisSection(store));
      },
      ::testing::ExitedWithCode(2), "new redis client error: ");
  // Both InitDao calls ran in child processes, so the global Dao in this process must still be
  // unset.
  EXPECT_EQ(internal::dao::GetDao(), nullptr);
}

}  // namespace
