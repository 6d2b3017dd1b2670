// Director settings of devices driven over HTTP: automatic tracking, the
// picture division and which camera shows in which picture slot. The
// devices know their channels by name; the front end by logical numbers.
#include <fmt/format.h>

#include <array>

#include "internal/helper/device_session.h"
#include "internal/helper/fan_out.h"
#include "internal/helper/helper.h"

namespace internal::helper {

namespace rd = tools::recorddevice;
using framework::errors::Error;
using framework::errors::Fail;

namespace {

// Device channel names and their logical channel numbers.
constexpr std::array<std::pair<std::string_view, std::int32_t>, 6> kChannelTable = {{
    {"PC", 1},
    {"文件通道", 2},
    {"老师全景", 3},
    {"老师特写", 4},
    {"学生全景", 5},
    {"学生特写", 6},
}};
// The highest number in kChannelTable and the end of GetPilot's loop. A table row with a higher
// number needs this raised too, or GetPilot leaves that channel out.
constexpr std::int32_t kLastLogicalChannel = 6;

}  // namespace

// Keyed by logical number, but the Channel inside each value is the device's own number. A device
// channel 9 named "PC" gives out[1] with Channel 9. Names outside the table are dropped, and
// Position is a placeholder 0 that callers must not read as a slot.
Result<std::map<std::int32_t, protocol::PicturePosition>> DeviceHelper::getChannelStatus(
    const tools::request::Context& ctx, rd::RecordDevice& device) {
  auto channels = device.GetChannelStatus(ctx);
  if (!channels) return Fail(Error::WithPrefix("获取通道状态失败：", channels.error()));
  std::map<std::int32_t, protocol::PicturePosition> out;
  for (const auto& ch : *channels) {
    for (const auto& [name, logical] : kChannelTable) {
      if (ch.name != name) continue;
      // A later channel of the same name wins.
      out[logical] = protocol::PicturePosition{ch.channel, 0, ch.name};
    }
  }
  return out;
}

// Sets tracking, then the division, then the slots. The positions are checked only after the first
// two commands, so an unknown channel returns with those already applied and the slots not sent.
Status DeviceHelper::pilotDefault(const tools::request::Context& ctx, rd::RecordDevice& device, std::int32_t pilot_mode,
                                  std::int32_t picture_mode, std::int32_t picture_channel,
                                  const std::vector<protocol::PicturePosition>& positions) {
  if (auto st = device.OperateAutotrackCmd(ctx, pilot_mode); !st) {
    return Fail(Error::WithPrefix("设置导播模式失败：", st.error()));
  }
  if (auto st = device.OperateDivisionCmd(ctx, picture_channel, picture_mode); !st) {
    return Fail(Error::WithPrefix("设置分屏画面模式失败：", st.error()));
  }
  auto channels = getChannelStatus(ctx, device);
  if (!channels) return Fail(Error::WithPrefix("获取通道状态失败：", channels.error()));

  rd::OperateDirectChannelReq req;
  for (const auto& p : positions) {
    // p.Channel is a logical number and is translated here: with logical 1 on device channel 9, a
    // position of 2 is sent as slot 2 showing channel 9.
    auto it = channels->find(p.Channel);
    if (it == channels->end()) {
      return Fail(
          fmt::format("通道不存在：{}，请前往录播设备后台（http://{}）添加通道", p.GetChannelName(), rd::IP(device)));
    }
    // A negative position shows the channel nowhere.
    if (p.Position >= 0) req.direct.push_back(rd::DirectChannel{p.Position, it->second.Channel});
  }
  // All slots travel in one request, which is also sent when every position was negative and the
  // list is empty.
  if (auto st = device.OperateDirectChannel(ctx, req); !st) {
    return Fail(Error::WithPrefix("设置分屏画面内容：", st.error()));
  }
  return {};
}

// The reverse of pilotDefault: the device's channel numbers and slots are turned back into logical
// numbers for the front end.
Result<protocol::PilotConfig> DeviceHelper::GetPilot(const tools::api::Context&, std::int64_t id) {
  auto row = store_.GetDeviceByID(id);
  if (!row) return Fail(Error::WithPrefix("获取设备失败：", row.error()));
  const tools::request::Context dctx = DeviceContext();
  auto device = RegistrySession(dctx, *row);
  if (!device) return Fail(Error::WithPrefix("获取设备失败：", device.error()));
  auto channels = getChannelStatus(dctx, **device);
  if (!channels) return Fail(Error::WithPrefix("获取通道状态失败：", channels.error()));
  auto state = (*device)->GetDirectChannel(dctx);
  if (!state) return Fail(Error::WithPrefix("获取通道配置失败：", state.error()));
  // A call that succeeds can still carry no state, so this second check has to come before the
  // state is dereferenced below.
  if (!*state) return Fail(Error::WithPrefix("获取通道配置失败：", Error("the device answered no director state")));

  protocol::PilotConfig out;
  out.PilotMode = (*state)->op_mode;
  out.PictureMode = (*state)->pip.mode;
  out.PictureChannel = 0;
  // Walks the logical numbers upwards, so the answer is ordered by them and not by the device's
  // own list. Numbers the device has no channel for are left out: one with only "PC" and "学生全景"
  // yields entries 1 and 5.
  for (std::int32_t logical = 0; logical <= kLastLogicalChannel; ++logical) {
    auto it = channels->find(logical);
    if (it == channels->end()) continue;
    // Both numberings meet here: the slot is asked for with the device's channel number, while the
    // entry carries the logical one.
    out.PicturePositions.push_back(
        protocol::PicturePosition{logical, (*state)->CurrentPosition(it->second.Channel), it->second.ChannelName});
  }
  return out;
}

// Applies one configuration to several devices at once. Each is tried whatever happens to the
// others, so an error lists those that failed while the rest have taken the settings. Mode 0 only
// sends the tracking command and leaves division and slots as they are.
Status DeviceHelper::Poilot(const tools::api::Context&, const protocol::PilotReq& req) {
  auto rows = store_.CurrentDeviceList(req.IDs, false);
  if (!rows) return Fail(Error::WithPrefix("获取设备失败：", rows.error()));

  const tools::request::Context dctx = DeviceContext();
  FailureList failures;
  // The configuration is captured by value, giving each thread its own copy. The failure list is
  // shared by reference, which holds because FanOut joins its threads before returning.
  FanOut(
      *rows,
      [this, &failures, dctx, config = req.Config](const model::Device& row) {
        // On nullptr the reason is already in the list; storing it again would report the device
        // twice.
        auto device = SessionOrFailure(dctx, row, failures);
        if (!device) return;
        auto st = config.PilotMode != 0 ? pilotDefault(dctx, *device, config.PilotMode, config.PictureMode,
                                                       config.PictureChannel, config.PicturePositions)
                                        : device->OperateAutotrackCmd(dctx, 0);
        if (!st) failures.Store(row.IP, st.error().Text());
      },
      RecordRefused(failures));
  if (failures.Len() > 0) return Fail("设置导播模式失败：" + JoinFailures(failures));
  return {};
}

}  // namespace internal::helper
