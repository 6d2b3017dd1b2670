// The catalogue of devices: listing with the cached state, adding, changing
// and deleting, and the sessions the other device operations use.
#include <algorithm>

#include "framework/tools/md5.h"
#include "framework/utils/log/log.h"
#include "internal/helper/decimal.h"
#include "internal/helper/device_session.h"
#include "internal/helper/helper.h"

namespace internal::helper {

namespace log = framework::log;
namespace rd = tools::recorddevice;
using framework::errors::Error;
using framework::errors::Fail;

namespace {

// Upper-case digits do not count, so a digest written in capitals is taken for plain text and
// StoredLogin hashes it once more.
bool IsLowerHexDigest(const std::string& s) {
  return s.size() == 32 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Device logins are sent as MD5 digests, so a login is stored as one. A
// value that already is a digest (a front end that hashes before sending)
// is kept; an empty one stays empty, so the session's default login is used.
std::string StoredLogin(const std::string& given) {
  if (given.empty() || IsLowerHexDigest(given)) return given;
  return framework::tools::Md5(given);
}

}  // namespace

// Joins two sources: the rows come from the store's page query, the states from its cache, so
// listing opens no session with a device.
Result<dao::ListPage<model::DeviceListItem>> DeviceHelper::DeviceList(const tools::api::Context&,
                                                                      const protocol::DeviceListReq& req) {
  auto page = store_.DeviceList(req.IP, req.Name, req.Page, req.PageSize);
  if (!page) return Fail(page.error());
  const auto& rows = page->rows;

  // One MGET for the page's cached states: a thread and a round trip per
  // row cost more than the read itself.
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.ID);
  // The ids go out in row order, and the loop below pairs by index: states[i] has to belong to
  // rows[i], with one entry for each id. For ids 7, 9, 12 the state of device 9 is states[1].
  // Filtering or sorting either list alone would show states on the wrong devices.
  const std::vector<std::int64_t> states = store_.GetDeviceStates(ids);

  std::vector<model::DeviceListItem> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) out.push_back(rows[i].ListItem(states[i]));
  // The total is the store's figure for the query, not the size of this page.
  return dao::ListPage<model::DeviceListItem>{std::move(out), page->total};
}

// The row is what counts here: once it is inserted the call succeeds, even if the device cannot be
// reached to take its name.
Status DeviceHelper::CreateDevice(const tools::api::Context&, const std::string& device_id, const std::string& ip,
                                  const std::string& name, const std::string& position, const std::string& username,
                                  const std::string& password) {
  // A failing lookup counts as "not found"; the insert's own unique key
  // still guards against a duplicate.
  if (store_.ExistDeviceByIP(ip).value_or(false)) return Fail("设备已存在");
  // Asked apart from the address so that the message tells which of the two is taken.
  if (store_.ExistDeviceByDeviceID(device_id).value_or(false)) return Fail("设备 ID 已存在");

  model::Device row;
  row.IP = ip;
  row.Name = name;
  row.Position = position;
  row.DeviceID = device_id;
  row.Username = StoredLogin(username);
  row.Password = StoredLogin(password);
  // Rows added through this call carry 1, while those Finder stores stay at 0.
  row.Type = 1;
  if (auto st = store_.CreateDevice(row); !st) return Fail(Error::WithPrefix("创建设备失败：", st.error()));

  // The row's digests are passed on, not the values given, because the session needs the login in
  // its stored form. A device that is offline only costs a log line.
  if (auto st = updateDeviceName({}, ip, row.Username, row.Password, name); !st) {
    log::Errorf("update device name error:{}", st.error());
  }
  return {};
}

// The old row is read first for its login, which fills in for whatever part the request leaves
// empty.
Status DeviceHelper::UpdateDevice(const tools::api::Context&, std::int64_t id, const protocol::ModifyDeviceReq& req) {
  auto row = store_.GetDeviceByID(id);
  if (!row) return Fail(Error::WithPrefix("获取设备失败：", row.error()));

  model::Device changed;
  changed.Name = req.Name;
  changed.Position = req.Position;
  changed.IP = req.IP;
  changed.DeviceID = req.DeviceID;
  // Empty means "unchanged" here, unlike in CreateDevice, where it selects the session's default
  // login. The stored value is taken over as it is, since hashing it again would make a different
  // login.
  changed.Username = req.Username.empty() ? row->Username : framework::tools::Md5(req.Username);
  changed.Password = req.Password.empty() ? row->Password : framework::tools::Md5(req.Password);
  if (auto st = store_.UpdateDevice(id, changed); !st) return Fail(Error::WithPrefix("更新设备失败：", st.error()));

  // Uses the new address and the merged login, so the name goes to the device the row now
  // describes.
  if (auto st = updateDeviceName({}, req.IP, changed.Username, changed.Password, req.Name); !st) {
    log::Errorf("update device name error:{}", st.error());
  }
  return {};
}

// The row is read before it goes, because its name is needed for the log and its address for the
// registry.
Status DeviceHelper::DeleteDevice(const tools::api::Context& ctx, std::int64_t id) {
  auto row = store_.GetDeviceByID(id);
  if (!row) return Fail(Error::WithPrefix("获取设备失败：", row.error()));
  ctx.AddLog("设备名称：" + row->Name);
  if (auto st = store_.DeleteDevice(id); !st) return Fail(Error::WithPrefix("删除设备失败：", st.error()));
  // Sessions are kept by address, not by id. Dropping this one after the store's delete means a
  // failed delete leaves the device's session in place.
  rd::GetMapper().Delete(row->IP);
  return {};
}

// The device's current course decides the room; the row serves to find the device and as the
// fallback.
Result<std::string> DeviceHelper::GetSpaceByDeviceID(const tools::request::Context& ctx, const std::string& device_id) {
  if (device_id.empty()) return Fail("设备 ID 不能为空");
  // The lookup below takes a number, so text such as "A12" is refused here with its own message
  // instead of ending as a device not found.
  auto number = ParseDecimal(device_id);
  if (!number) {
    return Fail(Error::WithPrefix("设备 ID 格式错误：",
                                  Error(fmt::format("\"{}\" is not a decimal 64-bit integer", device_id))));
  }
  auto row = store_.GetDeviceByDeviceID(*number);
  if (!row) return Fail(Error::WithPrefix("获取设备失败：", row.error()));
  auto device = RegistrySession(ctx, *row);
  if (!device) return Fail(Error::WithPrefix("获取设备失败：", device.error()));
  auto course = (*device)->GetCourse(ctx);
  if (!course) return Fail(Error::WithPrefix("获取设备空间失败：", course.error()));
  // A course without a class room falls back to the stored position: an empty class_room with
  // Position "Room 204" returns "Room 204".
  return course->class_room.empty() ? row->Position : course->class_room;
}

// For callers that hold only an address; RegistrySession is the counterpart for a row already in
// hand. The row is looked up inside the maker, so the store is asked only if the registry calls
// it. The maker holds its own copy of the address.
Result<rd::DevicePtr> DeviceHelper::getDevice(const tools::request::Context& ctx, const std::string& ip) {
  auto maker = [this, ip]() -> Result<rd::DevicePtr> {
    auto row = store_.GetDeviceByIP(ip);
    if (!row) return Fail(row.error());
    return FreshSession(row->IP, row->Username, row->Password);
  };
  auto device = rd::GetMapper().GetDevice(ctx, ip, {maker});
  if (!device) return Fail(Error::WithPrefix("获取设备失败：", device.error()));
  return device;
}

// Works on a session of its own with the login passed in, so a login changed a moment ago is used
// whatever session the registry still keeps for the address. The online check gives a clear error
// before the name is sent.
Status DeviceHelper::updateDeviceName(const tools::request::Context& ctx, const std::string& ip,
                                      const std::string& username, const std::string& password,
                                      const std::string& name) {
  auto device = FreshSession(ip, username, password);
  if (!rd::IsOnline(*device, ctx)) return Fail("设备不在线或异常");
  if (auto st = device->SetSysHostName(ctx, name); !st)
    return Fail(Error::WithPrefix("设置设备名称失败：", st.error()));
  return {};
}

}  // namespace internal::helper
