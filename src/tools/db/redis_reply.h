#pragma once
// A Redis reply in plain types.
#include <string>
#include <string_view>
#include <vector>

namespace tools::db {

// Identity and text of a missing key (GET of an absent key, nil replies).
inline constexpr std::string_view kRedisNil = "redis: nil";

struct RedisReply {
  enum class Type { Nil, String, Status, Integer, Array, Error };
  Type type = Type::Nil;
  std::string str;                   // String, Status, Error
  long long integer = 0;             // Integer
  std::vector<RedisReply> elements;  // Array
};

}  // namespace tools::db
