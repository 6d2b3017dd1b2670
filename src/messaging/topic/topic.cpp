/*
 * Takes a received topic apart into a Value, builds a topic from one, and checks whether a topic
 * may be published. GetTopicValue splits at every slash and picks the fields by the application
 * name in the second piece, as the layouts differ. CheckPublishTopic decodes the text character by
 * character, and IsTopicLevel applies it to a single level.
 */
#include "messaging/topic/topic.h"

#include <fmt/format.h>

#include "framework/tools/utf8.h"
#include "framework/utils/log/log.h"
#include "messaging/system/utils/utils.h"

namespace messaging::topic {

namespace log = framework::log;

// Built from the fields, not from src_, so a parsed topic may come out different: "/iot/input/7/x"
// gives "/iot/input/7/", as that layout stores no primitive.
std::string Value::ToString() const { return fmt::format("/{}/{}/{}/{}", AppName, Direction, ID, Primitive); }

namespace {
framework::errors::Error Invalid() {
  return framework::errors::Error(std::string(kInvalidTopic), std::string(kInvalidTopic));
}
void LogSplitError(std::string_view topic) {
  log::plain::Warnf("[PROTOCOL V3]topic error, must split by '/', topic:{}", topic);
}
}  // namespace

framework::errors::Result<Value> GetTopicValue(std::string_view topic) {
  // The leading slash yields an empty s[0]: "/record/input/7/Get" gives "", "record", "input", "7"
  // and "Get", so the name is s[1].
  auto s = system::utils::GenSplit(topic, "/", 0, -1);
  const std::size_t n = s.size();
  if (n < 4) {
    LogSplitError(topic);
    return std::unexpected(Invalid());
  }
  Value v;
  v.src_ = std::string(topic);
  v.AppName = s[1];
  if (v.AppName == "app") {
    // Direction and ID stay empty for this name.
    if (n >= 5) v.Primitive = s[4];
  } else if (v.AppName == "iot") {
    v.Direction = s[2];
    v.ID = s[3];
  } else if (v.AppName == "morvale") {
    if (n < 5) {
      LogSplitError(topic);
      return std::unexpected(Invalid());
    }
    // Here the fourth level decides the direction and the id follows it, one level later than in
    // the default layout. The third level is not kept in a field and stays readable only through
    // SrcString.
    if (s[3] == "config" || s[3] == "control") {
      v.Direction = "input";
    } else if (s[3] == "report") {
      v.Direction = "output";
    } else {
      log::plain::Warnf("invalid topic :{}", topic);
      return std::unexpected(Invalid());
    }
    v.ID = s[4];
    if (n >= 6) v.Primitive = s[5];
  } else if (v.AppName == "protocol") {
    if (n < 5) {
      LogSplitError(topic);
      return std::unexpected(Invalid());
    }
    if (s[3] != "state") {
      log::plain::Warnf("invalid topic :{}", topic);
      return std::unexpected(Invalid());
    }
    v.Direction = "output";
    v.ID = s[4];
  } else {
    v.Direction = s[2];
    v.ID = s[3];
    if (n >= 5) v.Primitive = s[4];
  }
  return v;
}

namespace {
// Needs a length already validated by Utf8SeqLen, as it checks no bounds. C3 A9 with len 2 gives
// (3 << 6) | 0x29 = 0xE9.
std::uint32_t DecodeCodePoint(std::string_view s, std::size_t at, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + k])); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The mask in the last test ignores the plane, so 0xFFFE, 0xFFFF, 0x1FFFE and 0x1FFFF all match.
bool RefusedCodePoint(std::uint32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}
}  // namespace

framework::errors::Status CheckPublishTopic(std::string_view topic) {
  if (topic.empty()) return framework::errors::Fail("topic is empty");
  if (topic.size() > kMaxTopicBytes)
    return framework::errors::Fail(fmt::format("topic is {} bytes long, more than {}", topic.size(), kMaxTopicBytes));
  for (std::size_t i = 0; i < topic.size();) {
    const std::size_t len = framework::tools::Utf8SeqLen(topic, i);
    if (len == 0) return framework::errors::Fail(fmt::format("topic is not valid UTF-8 at byte {}", i));
    const std::uint32_t c = DecodeCodePoint(topic, i, len);
    if (c == '+' || c == '#')
      return framework::errors::Fail(fmt::format("topic holds the wildcard {:c}", static_cast<char>(c)));
    if (RefusedCodePoint(c)) return framework::errors::Fail(fmt::format("topic holds the character U+{:04X}", c));
    i += len;
  }
  return {};
}

bool IsTopicLevel(std::string_view text) {
  // The rules of a whole topic apply to each level, so a level that passes
  // here never makes a topic the broker refuses.
  return !text.empty() && text.find('/') == std::string_view::npos && CheckPublishTopic(text).has_value();
}

}  // namespace messaging::topic
