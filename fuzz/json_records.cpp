// JSON text as the web API and the task queue receive it: parsed, written
// back (which must parse again to the same value), and decoded into each
// request and payload record. The first byte picks the record.
#include <cstdint>
#include <cstdlib>

#include "framework/utils/json/json.h"
#include "fuzz_util.h"
#include "internal/model/share.h"
#include "internal/protocol/device.h"
#include "internal/protocol/log.h"
#include "internal/protocol/record.h"
#include "internal/protocol/session.h"

namespace {

namespace json = framework::json;
namespace p = internal::protocol;

template <typename T>
void DecodeAs(std::string_view text) {
  (void)json::Decode<T>(text);
}

using Decoder = void (*)(std::string_view);
constexpr Decoder kDecoders[] = {
    DecodeAs<p::DeviceID>,
    DecodeAs<p::DeviceListReq>,
    DecodeAs<p::AddDeviceReq>,
    DecodeAs<p::ModifyDeviceReq>,
    DecodeAs<p::InitDeviceReq>,
    DecodeAs<p::BatchActionReq>,
    DecodeAs<p::BatchControlReq>,
    DecodeAs<p::DeviceFinderReq>,
    DecodeAs<p::PilotReq>,
    DecodeAs<p::LogListRequest>,
    DecodeAs<p::RecordIDRequest>,
    DecodeAs<p::RecordListRequest>,
    DecodeAs<p::RecordModifyRequest>,
    DecodeAs<p::RecordBatchRequest>,
    DecodeAs<p::RecordDownloadRequest>,
    DecodeAs<p::ShareRecordReq>,
    DecodeAs<p::SiteLoginRequest>,
    DecodeAs<p::SiteLoginResponseUser>,
    DecodeAs<p::SiteLoginResponse>,
    DecodeAs<p::BaiduAuthReq>,
    DecodeAs<p::RefreshTokenPayload>,
    DecodeAs<internal::model::ShareDatum>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Quiet();
  if (size == 0) return 0;
  const auto text = fuzz::Text(data + 1, size - 1);

  if (auto parsed = json::Parse(text)) {
    const std::string written = json::Dump(*parsed);
    auto again = json::Parse(written);
    if (!again || *again != *parsed) std::abort();  // what we write must read back the same
  }
  kDecoders[data[0] % std::size(kDecoders)](text);
  return 0;
}
