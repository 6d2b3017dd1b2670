// What arrives from the broker: a topic taken apart, and a body decoded into
// each message record. The input is "topic NUL body"; the body's first byte
// picks the record.
#include <cstdint>

#include "fuzz_util.h"
#include "messaging/protocol/protocol.h"
#include "messaging/topic/topic.h"

namespace {

namespace mp = messaging::protocol;

template <typename T>
void DecodeAs(std::string_view body) {
  T out;
  (void)mp::Decode(body, out);
}

using Decoder = void (*)(std::string_view);
constexpr Decoder kDecoders[] = {
    DecodeAs<mp::APPStateInfo>,
    DecodeAs<mp::GetRecordReq>,
    DecodeAs<mp::GetRecordUrlIndexReq>,
    DecodeAs<mp::RecordDeviceReportReq>,
    DecodeAs<mp::LoginResp>,
    DecodeAs<mp::RefreshByTokenReq>,
    DecodeAs<mp::GetSSOIndexUrlResp>,
    DecodeAs<mp::GetRecordIndexUrlResp>,
    DecodeAs<mp::LoginReq>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Quiet();
  const auto parts = fuzz::Pieces(fuzz::Text(data, size), 2);
  if (auto v = messaging::topic::GetTopicValue(parts[0])) (void)v->ToString();
  const auto body = parts[1];
  if (!body.empty()) kDecoders[static_cast<unsigned char>(body[0]) % std::size(kDecoders)](body.substr(1));
  return 0;
}
