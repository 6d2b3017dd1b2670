// Devices: rows are deleted for good; login names and passwords are stored
// sealed and opened on every read.
#include <fmt/format.h>

#include "framework/utils/log/log.h"
#include "internal/dao/dao.h"
#include "internal/dao/like_pattern.h"
#include "internal/dao/not_found.h"
#include "internal/dao/rows.h"
#include "tools/db/engine.h"
#include "tools/db/paginate.h"

namespace internal::dao {

using framework::errors::Error;
using framework::errors::Fail;
namespace log = framework::log;
using tools::db::Value;

namespace {
// Built at start-up from the model's column list, so the columns here, the placeholders below and
// the values of rows::InsertArgs must keep one order. kInsertDevice joins the two strings above it
// and has to stay below them, since globals of one source file are initialised from top to bottom.
const std::string kInsertDevicesHead =
    fmt::format("INSERT INTO devices ({}) VALUES ", model::kWrittenColumnList<model::Device>);
const std::string kDeviceValuesRow = fmt::format("({})", model::kWrittenPlaceholders<model::Device>);
const std::string kInsertDevice = kInsertDevicesHead + kDeviceValuesRow;
// The placeholders are filled by position from the list in UpdateDevice; a column added or moved
// here must be added or moved there too.
constexpr std::string_view kUpdateDevice =
    "UPDATE devices SET name = ?, position = ?, username = ?, password = ?, ip = ?, device_id = ?, updated_at = ? "
    "WHERE id = ?";
constexpr std::string_view kUpdateDeviceIP = "UPDATE devices SET ip = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kUpdateReportedDevice =
    "UPDATE devices SET ip = ?, name = ?, position = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kDeviceByID = "WHERE id = ? ORDER BY id LIMIT 1";
// An address alone need not be unique, as the upserts conflict on the pair (device_id, ip).
// Ordering by id makes the oldest id win every time.
constexpr std::string_view kDeviceByIP = "WHERE ip = ? ORDER BY id LIMIT 1";
constexpr std::string_view kDeviceByCentralControlID = "WHERE central_control_id = ? ORDER BY id LIMIT 1";
constexpr std::string_view kDeviceByDeviceID = "WHERE device_id = ? ORDER BY id LIMIT 1";
constexpr std::string_view kExistDeviceByIP = "SELECT id FROM devices WHERE ip = ? LIMIT 1";
constexpr std::string_view kExistDeviceByDeviceID = "SELECT id FROM devices WHERE device_id = ? LIMIT 1";
constexpr std::string_view kDeleteDevice = "DELETE FROM devices WHERE id = ?";
constexpr std::string_view kCountDevices = "SELECT COUNT(*) AS n FROM devices";
// One placeholder stands for the whole list, which is bound as a single Value::In.
constexpr std::string_view kDevicesWithIDs = "WHERE id IN (?) ORDER BY id";

std::string SelectDevices(std::string_view tail) {
  return fmt::format("SELECT {} FROM devices {}", rows::kDeviceColumns, tail);
}

// A new row is created and updated now, whatever the record says.
std::vector<Value> InsertValues(model::Device d, tools::db::Time now) {
  d.CreatedAt = now;
  d.UpdatedAt = now;
  return rows::InsertArgs(d);
}
}  // namespace

// Both values are sealed before either is assigned, so a failure leaves `d` as it was. The writers
// pass a copy, which keeps the caller's record in plain text.
Status Dao::SealCredentials(model::Device& d) {
  auto cipher = Cipher();
  if (!cipher) return Fail(cipher.error());
  auto user = (*cipher)->Seal(d.Username);
  if (!user) return Fail(user.error());
  auto pass = (*cipher)->Seal(d.Password);
  if (!pass) return Fail(pass.error());
  d.Username = std::move(*user);
  d.Password = std::move(*pass);
  return {};
}

Status Dao::OpenCredentials(model::Device& d) {
  // A row with neither value sealed returns before the key is asked for, so it can be read even
  // when the key file cannot be loaded.
  if (!d.Username.starts_with(kSealedPrefix) && !d.Password.starts_with(kSealedPrefix)) return {};
  auto cipher = Cipher();
  // No key at all is an error for the caller, unlike a key that does not fit this row, which only
  // blanks the login below.
  if (!cipher) return Fail(Error::WithPrefix(fmt::format("device {} ({}): ", d.ID, d.IP), cipher.error()));
  auto user = (*cipher)->Open(d.Username);
  // The password is tried only after the name opened; otherwise it takes over the name's error.
  // Testing `pass` alone therefore covers both, and one unreadable value blanks the pair.
  auto pass = user ? (*cipher)->Open(d.Password) : Result<std::string>(std::unexpected(user.error()));
  if (!pass) {
    // Sealed under another key (a restore on another host): the row stays
    // usable, with blank logins, so it can be given new ones or removed.
    WarnUnreadableCredentials(d, pass.error());
    // Cleared only after the warning, which needs the stored values to recognise a repeat.
    d.Username.clear();
    d.Password.clear();
    return {};
  }
  d.Username = std::move(*user);
  d.Password = std::move(*pass);
  return {};
}

void Dao::WarnUnreadableCredentials(const model::Device& d, const Error& cause) {
  // Once per row and stored value: the status refresh reads every device
  // every few seconds.
  std::string seen = fmt::format("{}\n{}\n{}", d.ID, d.Username, d.Password);
  {
    // The lock covers just the shared set, not the logging. A row whose stored login changes forms
    // a new entry and is warned about again if that one cannot be opened either.
    std::lock_guard lock(unreadable_mu_);
    if (!unreadable_warned_.insert(std::move(seen)).second) return;
  }
  log::plain::Warnf("device {} ({}): stored login cannot be opened, answered blank until new logins are entered: {}",
                    d.ID, d.IP, cause);
}

// Reads of whole device rows pass through here, so callers get opened logins. A login that fits
// another key leaves its row in the list, but a cipher that cannot be loaded fails the whole list
// at the first sealed row.
Result<std::vector<model::Device>> Dao::Devices(std::string_view sql, const std::vector<Value>& args) {
  auto found = db_->Query(sql, args);
  if (!found) return Fail(found.error());
  std::vector<model::Device> out;
  out.reserve(found->size());
  for (const auto& r : *found) {
    out.push_back(rows::ToDevice(r));
    if (auto st = OpenCredentials(out.back()); !st) return Fail(st.error());
  }
  return out;
}

Result<model::Device> Dao::OneDevice(std::string_view sql, const std::vector<Value>& args) {
  auto list = Devices(sql, args);
  if (!list) return Fail(list.error());
  if (list->empty()) return Fail(NotFound());
  return std::move(list->front());
}

// On a conflict created_at is not among the columns set, so the existing row keeps its first
// creation time. The caller's `device` gets only the id.
Status Dao::CreateDevice(model::Device& device) {
  model::Device sealed = device;
  if (auto st = SealCredentials(sealed); !st) return st;
  std::string sql =
      std::string(kInsertDevice) +
      db_->dialect().Upsert({"device_id", "ip"}, {"name", "position", "username", "password", "updated_at"});
  auto id = db_->Insert(sql, InsertValues(sealed, Now()));
  if (!id) return Fail(id.error());
  device.ID = *id;
  return {};
}

Status Dao::AddMorvaleDevice(model::Device& device) {
  model::Device sealed = device;
  if (auto st = SealCredentials(sealed); !st) return st;
  auto id = db_->Insert(kInsertDevice, InsertValues(sealed, Now()));
  if (!id) return Fail(id.error());
  device.ID = *id;
  return {};
}

Status Dao::UpsertDevices(const std::vector<model::Device>& devices) {
  if (devices.empty()) return Fail("empty slice found");
  std::string sql(kInsertDevicesHead);
  std::vector<Value> args;
  // Taken once, so all rows of the statement carry the same time.
  auto now = Now();
  for (size_t i = 0; i < devices.size(); ++i) {
    model::Device sealed = devices[i];
    if (auto st = SealCredentials(sealed); !st) return st;
    if (i > 0) sql += ", ";
    sql += kDeviceValuesRow;
    // Values are appended row by row in step with the placeholder groups: two devices give "(...),
    // (...)" and twice the values of one. A sealing failure returns before any SQL runs, so no
    // part of the batch is stored.
    for (auto& v : InsertValues(sealed, now)) args.push_back(std::move(v));
  }
  sql += " " + db_->dialect().Upsert({"device_id", "ip"}, {"name", "username", "password", "updated_at"});
  auto n = db_->Exec(sql, args);
  if (!n) return Fail(n.error());
  return {};
}

// Writes the login too, and an empty one is stored as empty. Saving back a device whose login was
// answered blank therefore overwrites the sealed values; UpdateReportedDevice leaves them alone.
Status Dao::UpdateDevice(std::int64_t id, const model::Device& device) {
  model::Device sealed = device;
  if (auto st = SealCredentials(sealed); !st) return st;
  auto n = db_->Exec(kUpdateDevice, {sealed.Name, sealed.Position, sealed.Username, sealed.Password, sealed.IP,
                                     sealed.DeviceID, Now(), id});
  if (!n) return Fail(n.error());
  return {};
}

Status Dao::UpdateDeviceIP(std::int64_t id, const std::string& ip) {
  auto n = db_->Exec(kUpdateDeviceIP, {ip, Now(), id});
  if (!n) return Fail(n.error());
  return {};
}

Status Dao::UpdateReportedDevice(std::int64_t id, const std::string& ip, const std::string& name,
                                 const std::string& position) {
  auto n = db_->Exec(kUpdateReportedDevice, {ip, name, position, Now(), id});
  if (!n) return Fail(n.error());
  return {};
}

Result<model::Device> Dao::GetDeviceByID(std::int64_t id) { return OneDevice(SelectDevices(kDeviceByID), {id}); }

Result<model::Device> Dao::GetDeviceByIP(const std::string& ip) { return OneDevice(SelectDevices(kDeviceByIP), {ip}); }

Result<model::Device> Dao::GetDeviceByCentralControlId(const std::string& central_control_id) {
  return OneDevice(SelectDevices(kDeviceByCentralControlID), {central_control_id});
}

Result<model::Device> Dao::GetDeviceByDeviceID(std::int64_t device_id) {
  // Bound as text: MySQL compares a text column with a bound number
  // numerically, so "0123" would match 123.
  return OneDevice(SelectDevices(kDeviceByDeviceID), {std::to_string(device_id)});
}

// Selects only the id, so no login is opened and the key is not needed.
Result<bool> Dao::ExistDeviceByIP(const std::string& ip) {
  auto row = db_->QueryRow(kExistDeviceByIP, {ip});
  if (!row) return Fail(row.error());
  return row->has_value();
}

Result<bool> Dao::ExistDeviceByDeviceID(const std::string& device_id) {
  auto row = db_->QueryRow(kExistDeviceByDeviceID, {device_id});
  if (!row) return Fail(row.error());
  return row->has_value();
}

Status Dao::DeleteDevice(std::int64_t id) {
  auto n = db_->Exec(kDeleteDevice, {id});
  if (!n) return Fail(n.error());
  return {};
}

// Empty filters add no condition. With ip "10.0", no name and ids {3, 5} the tail is " WHERE ip
// LIKE ? ESCAPE '!' AND id IN (?)" with two arguments.
Result<ListPage<model::Device>> Dao::DeviceList(const std::string& ip, const std::string& name, std::int64_t page,
                                                std::int64_t page_size, const std::vector<std::int64_t>& ids) {
  std::string where;
  std::vector<Value> args;
  // Adds condition and value together, which keeps the arguments in placeholder order.
  auto add = [&](std::string_view cond, Value v) {
    where += where.empty() ? " WHERE " : " AND ";
    where += cond;
    args.push_back(std::move(v));
  };
  if (!ip.empty()) add("ip LIKE ? ESCAPE '!'", LikePattern(ip));
  if (!name.empty()) add("name LIKE ? ESCAPE '!'", LikePattern(name));
  if (!ids.empty()) add("id IN (?)", Value::In(ids));

  // Count and page share the same tail and arguments, so the total belongs to the same filter.
  // They are two statements, so a write in between can make them differ.
  auto count = db_->QueryRow(std::string(kCountDevices) + where, args);
  if (!count) return Fail(count.error());
  std::int64_t total = *count ? (**count).Int("n") : 0;
  auto list =
      Devices(SelectDevices(where + " ORDER BY id " + tools::db::PaginateWithZero(page, page_size).Clause()), args);
  if (!list) return Fail(list.error());
  return ListPage<model::Device>{std::move(*list), total};
}

Result<std::vector<model::Device>> Dao::CurrentDeviceList(const std::vector<std::int64_t>& ids, bool all) {
  if (all) return Devices(SelectDevices("ORDER BY id"), {});
  // No ids means no devices here, whereas DeviceList takes an empty list as no filter. Returning
  // early also keeps an empty IN list out of the SQL.
  if (ids.empty()) return std::vector<model::Device>{};
  return Devices(SelectDevices(kDevicesWithIDs), {Value::In(ids)});
}

}  // namespace internal::dao
