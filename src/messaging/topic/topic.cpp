#include "messaging/topic/topic.h"

#include <fmt/format.h>

#include "framework/utils/log/log.h"
#include "messaging/system/utils/utils.h"

namespace messaging::topic {

namespace log = framework::log;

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
    if (n >= 5) v.Primitive = s[4];
  } else if (v.AppName == "iot") {
    v.Direction = s[2];
    v.ID = s[3];
  } else if (v.AppName == "morvale") {
    if (n < 5) {
      LogSplitError(topic);
      return std::unexpected(Invalid());
    }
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

bool IsTopicLevel(std::string_view text) {
  return !text.empty() && text.find_first_of(std::string_view("/+#\0", 4)) == std::string_view::npos;
}

}  // namespace messaging::topic
