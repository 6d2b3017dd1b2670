// Set-up of single devices driven over HTTP: their network and camera
// settings, provisioning, and discovery of devices in an address range.
#include "internal/helper/device_session.h"
#include "internal/helper/helper.h"
#include "tools/recorddevice/init.h"

namespace internal::helper {

namespace rd = tools::recorddevice;
using framework::errors::Error;
using framework::errors::Fail;

namespace {
// Channel names of the cameras whose addresses the set-up record carries.
constexpr std::string_view kTeacherPanorama = "老师全景";
constexpr std::string_view kStudentPanorama = "学生全景";
}  // namespace

// The stored address only serves to reach the device; what the form shows is then read from the
// device itself, so an unreachable device gives an error instead of a half-filled record.
Result<protocol::InitDeviceReq> DeviceHelper::DeviceConfig(const tools::api::Context&, std::int64_t id) {
  auto row = store_.GetDeviceByID(id);
  if (!row) return Fail(Error::WithPrefix("获取设备失败：", row.error()));
  protocol::InitDeviceReq out;
  out.ID = row->ID;
  out.Network.ip = row->IP;

  const tools::request::Context dctx = DeviceContext();
  auto device = getDevice(dctx, row->IP);
  if (!device) return Fail(Error::WithPrefix("获取设备失败：", device.error()));
  auto channels = (*device)->GetChannelStatus(dctx);
  if (!channels) return Fail(Error::WithPrefix("获取通道状态失败：", channels.error()));
  // Channels with other names are passed over. A camera the device does not list leaves its
  // address field as it was constructed, which is no error here.
  for (const auto& ch : *channels) {
    if (ch.name == kTeacherPanorama) out.TeacherIP = ch.ip;
    if (ch.name == kStudentPanorama) out.StudentIP = ch.ip;
  }

  auto network = (*device)->GetNetworkConfig(dctx);
  if (!network) return Fail(Error::WithPrefix("获取网络配置失败：", network.error()));
  // The device's own settings replace every network field, address included.
  if (network->ipv4) {
    out.Network = *network->ipv4;
  } else if (network->ipv6) {
    // Reached only without IPv4 settings, so IPv4 wins when the device answers both. With neither,
    // Network still holds just the stored address.
    out.Network = *network->ipv6;
  }
  return out;
}

// The steps depend on their order: SetFTP goes by the stored address, so it comes before Init,
// which hands the device its new network settings. The row and the registry follow only once Init
// has succeeded, so a failed Init leaves the stored address alone.
Status DeviceHelper::InitDevice(const tools::api::Context& ctx, const protocol::InitDeviceReq& req) {
  auto row = store_.GetDeviceByID(req.ID);
  if (!row) return Fail(Error::WithPrefix("获取设备失败：", row.error()));

  const tools::request::Context dctx = DeviceContext();
  auto device = FreshSession(row->IP, row->Username, row->Password);
  if (!rd::IsOnline(*device, dctx)) return Fail("设备不在线或异常");
  if (auto st = SetFTP(ctx, row->IP); !st) return Fail(Error::WithPrefix("设置 FTP 失败：", st.error()));
  if (auto st = rd::Init(*device, dctx, row->IP, row->Name, req.Network, req.TeacherIP, req.StudentIP); !st) {
    return Fail(Error::WithPrefix("初始化设备失败：", st.error()));
  }

  const std::string new_ip = req.Network.ip.empty() ? row->IP : req.Network.ip;
  if (auto st = store_.UpdateDeviceIP(row->ID, new_ip); !st) {
    return Fail(Error::WithPrefix("更新设备 IP 失败：", st.error()));
  }
  ctx.AddLog("设备名称：" + row->Name, "设备 ID：" + row->DeviceID);
  // A session kept under the old address stays until the keep-alive drops it.
  return rd::GetMapper().NewDevice(dctx, new_ip, LoginOf(row->Username, row->Password));
}

// Nothing is written unless the sweep succeeds; then all devices found go to the store in one
// call.
Status DeviceHelper::Finder(const tools::api::Context&, const std::string& cidr) {
  const tools::request::Context dctx = DeviceContext();
  auto found = devices_.sweep(dctx, cidr);
  if (!found) return Fail(Error::WithPrefix("自动查找设备失败：", found.error()));

  std::vector<model::Device> rows;
  rows.reserve(found->size());
  for (const auto& info : *found) {
    model::Device row;
    row.IP = info.ip;
    row.Name = info.name;
    row.DeviceID = std::to_string(info.device_id);
    // A sweep entry brings no login, so the row starts with the registry's defaults.
    row.Username = rd::GetDefaultUsername();
    row.Password = rd::GetDefaultPassword();
    rows.push_back(std::move(row));  // Type stays 0: stored by discovery
  }
  if (auto st = store_.UpsertDevices(rows); !st) return Fail(Error::WithPrefix("创建设备失败：", st.error()));
  return {};
}

}  // namespace internal::helper
