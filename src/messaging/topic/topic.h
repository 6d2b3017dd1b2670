#pragma once
// The platform's MQTT topic scheme: a topic taken apart into application
// name, direction, id and primitive.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace messaging::topic {

using APPName = std::string;    // "record", "sso", "app", ...
using Direction = std::string;  // "input", "output" or "res"

inline constexpr std::string_view kInvalidTopic = "invalid topic";

class Value {
 public:
  APPName AppName;
  topic::Direction Direction;
  std::string ID;         // sequence id or device id
  std::string Primitive;  // message kind; empty when the topic carries none
  // Seconds a request sent with this value waits for its answer; 0 means the
  // library's default.
  std::uint32_t Timeout = 0;

  // The topic exactly as received.
  const std::string& SrcString() const { return src_; }
  // "/AppName/Direction/ID/Primitive", the form of a request's topic.
  std::string ToString() const;

 private:
  friend framework::errors::Result<Value> GetTopicValue(std::string_view topic);
  std::string src_;
};

// Parses a topic; fails with "invalid topic" (logged with the whole topic).
framework::errors::Result<Value> GetTopicValue(std::string_view topic);

// Whether a text can stand as one level of a topic: not empty, without the
// level separator "/", and passing CheckPublishTopic (no wildcard, NUL,
// control character or invalid UTF-8). Ids that become a topic level (device
// ids) are checked with it, so that an id can never address another
// device's topic or a whole subtree, nor make a topic the broker refuses.
bool IsTopicLevel(std::string_view text);

// The longest topic MQTT can carry, in bytes.
inline constexpr std::size_t kMaxTopicBytes = 65535;

// Whether a whole topic may be published: not empty, at most kMaxTopicBytes,
// valid UTF-8, no wildcard ("+", "#"), no NUL and none of the characters a
// broker refuses in a topic (U+0001-U+001F, U+007F-U+009F, U+FDD0-U+FDEF and
// the last two code points of every plane). A broker drops the connection of
// a client that publishes such a topic. The error names the reason.
framework::errors::Status CheckPublishTopic(std::string_view topic);

}  // namespace messaging::topic
