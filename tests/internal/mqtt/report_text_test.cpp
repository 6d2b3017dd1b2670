// The device report's log text: its values in order, the head in braces.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "framework/utils/json/value_text.h"
#include "messaging/protocol/protocol.h"

namespace {

using messaging::protocol::RecordDeviceReportReq;

// Builds a report from its values in the order in which they are printed, so a case reads like its
// expected text. The two head strings come first; auth and state are neighbours of the same type
// and easily swapped.
RecordDeviceReportReq Report(std::string primitive, std::string res, std::string dev, std::string ip, std::string name,
                             std::string location, std::int8_t auth, std::int8_t state, std::int64_t id) {
  RecordDeviceReportReq r;
  r.Primitive = std::move(primitive);
  r.ResponseTopicBase = std::move(res);
  r.DeviceID = std::move(dev);
  r.IP = std::move(ip);
  r.Name = std::move(name);
  r.Location = std::move(location);
  r.AuthState = auth;
  r.State = state;
  r.ID = id;
  return r;
}

TEST(DeviceReportText, ValuesInOrderWithTheHeadInBraces) {
  struct Case {
    const char* name;
    RecordDeviceReportReq report;
    const char* want;
  };
  // In the empty case the four empty strings still get their separators, so five spaces stand
  // between the head's closing brace and the first 0. An empty value never closes up the gap,
  // which keeps the positions countable.
  const Case cases[] = {
      {"empty", RecordDeviceReportReq{}, "{{ }     0 0 0}"},
      {"as received", Report("", "", "D9", "10.0.0.9", "n", "l", 1, 0, 2), "{{ } D9 10.0.0.9 n l 1 0 2}"},
      {"head set", Report("RecordDeviceReport", "/record/res/", "D1", "10.0.0.1", "Room 1", "Floor 2", 0, 1, 7),
       "{{RecordDeviceReport /record/res/} D1 10.0.0.1 Room 1 Floor 2 0 1 7}"},
      // One-byte states print as numbers, never as characters.
      {"extreme numbers", Report("p", "r", "d", "i", "n", "l", -1, 127, -9000000000),
       "{{p r} d i n l -1 127 -9000000000}"},
  };
  for (const auto& c : cases) EXPECT_EQ(framework::json::ValueText(c.report), c.want) << c.name;
}

}  // namespace
