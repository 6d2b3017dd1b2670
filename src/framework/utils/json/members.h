#pragma once
// The place of each member of an object while it is read, shared by both
// readers.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/utils/json/json.h"

namespace framework::json::detail {

// A repeated name keeps its first place and takes the last value, as the
// library's reader does. Small objects are searched in order; a large one
// gets a hash index of its names once it passes kIndexFrom members, so
// reading an object of n members costs O(n), not O(n^2).
class MemberSlots {
 public:
  static constexpr std::size_t kIndexFrom = 16;

  // The value slot for key (a new null member when the name is new);
  // nullptr when a new member would pass kMaxMembers.
  Json* Slot(Json::object_t& members, std::string_view key);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Name to position; owns copies, since the members' strings move when
  // their vector grows.
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

}  // namespace framework::json::detail
