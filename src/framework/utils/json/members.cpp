/*
 * Finds or appends an object's member by name, scanning a small object and using a
 * name-to-position index for a larger one, so each MemberSlots must serve a single object.
 */
#include "framework/utils/json/members.h"

namespace framework::json::detail {

Json* MemberSlots::Slot(Json::object_t& members, std::string_view key) {
  // The ordered map's operator[] looks names up: reach positions as the
  // vector it is.
  auto& by_place = static_cast<Json::object_t::Container&>(members);
  if (index_.empty()) {
    for (auto& member : members) {
      if (member.first == key) return &member.second;
    }
    if (members.size() < kIndexFrom) return &members.emplace_back(std::string(key), nullptr).second;
    // Reached at the 17th distinct name: the 16 present are indexed here, the new one below.
    index_.reserve(members.size() * 2);
    for (std::size_t i = 0; i < members.size(); ++i) index_.emplace(by_place[i].first, i);
  } else if (auto it = index_.find(key); it != index_.end()) {
    return &by_place[it->second].second;
  }
  if (members.size() >= kMaxMembers) return nullptr;
  // The size before appending is the new position; a later append may invalidate the returned
  // pointer.
  index_.emplace(std::string(key), members.size());
  return &members.emplace_back(std::string(key), nullptr).second;
}

}  // namespace framework::json::detail
