#pragma once
// A value bound to one "?" of a statement. Values travel to the server as
// bind parameters; they are never spliced into statement text or logged.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tools::db {

using Time = std::chrono::system_clock::time_point;

struct Null {};

class Value {
 public:
  using List = std::vector<Value>;
  using Variant = std::variant<Null, std::string, std::int64_t, std::uint64_t, double, bool, Time, List>;

  Value() : v_(Null{}) {}
  Value(Null) : v_(Null{}) {}
  Value(std::nullptr_t) : v_(Null{}) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<std::uint64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<std::uint64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(Time t) : v_(t) {}
  template <typename T>
  Value(const std::optional<T>& o) : Value(o ? Value(*o) : Value(Null{})) {}

  // One "?" that expands to a comma-separated list of placeholders, for
  // "IN (?)"; an empty list expands to NULL, so "IN (NULL)" matches nothing.
  template <typename T>
  static Value In(const std::vector<T>& items) {
    Value v;
    List list;
    list.reserve(items.size());
    for (const auto& i : items) list.emplace_back(i);
    v.v_ = std::move(list);
    return v;
  }

  const Variant& Get() const { return v_; }
  bool IsNull() const { return std::holds_alternative<Null>(v_); }
  bool IsList() const { return std::holds_alternative<List>(v_); }

 private:
  Variant v_;
};

}  // namespace tools::db
