/*
 * Looks up columns and converts their text on each call, caching nothing. A name that is not found
 * becomes index -1, which Cell answers with the same null as an SQL NULL, and the converters turn
 * that into their zero value. Each access by name scans the column list again, so a loop over many
 * rows can call Index once and read by position.
 */
#include "tools/db/row.h"

#include <charconv>
#include <cstdlib>

#include "tools/db/dialect.h"

namespace tools::db {

namespace {
// Cell returns a reference, so its answer for a missing column must outlive the call.
const std::optional<std::string> kNull;

template <typename T>
T Parse(const std::optional<std::string>& cell) {
  T v{};
  if (!cell) return v;
  const char* b = cell->data();
  const char* e = b + cell->size();
  auto [p, ec] = std::from_chars(b, e, v);
  // The whole text must be consumed: "12" gives 12, but "12a" and " 12" give 0.
  if (ec != std::errc() || p != e) return T{};
  return v;
}
}  // namespace

int Row::Index(std::string_view name) const {
  for (size_t i = 0; i < columns_->size(); ++i) {
    if ((*columns_)[i] == name) return static_cast<int>(i);
  }
  return -1;
}

int Row::At(std::string_view name) const { return Index(name); }

const std::optional<std::string>& Row::Cell(int i) const {
  return (i >= 0 && static_cast<size_t>(i) < cells_.size()) ? cells_[static_cast<size_t>(i)] : kNull;
}

std::string Row::Text(int i) const { return Cell(i).value_or(std::string()); }
std::string Row::TakeText(int i) {
  // Tests the bounds itself because Cell's const reference cannot be moved from.
  if (i < 0 || static_cast<size_t>(i) >= cells_.size() || !cells_[static_cast<size_t>(i)]) return {};
  return std::move(*cells_[static_cast<size_t>(i)]);
}
std::int64_t Row::Int(int i) const {
  const auto& c = Cell(i);
  // Parse would turn both "t" and "f" into 0.
  if (c && (*c == "t" || *c == "f")) return *c == "t" ? 1 : 0;
  return Parse<std::int64_t>(c);
}
std::uint64_t Row::Uint(int i) const { return Parse<std::uint64_t>(Cell(i)); }
double Row::Double(int i) const {
  const auto& c = Cell(i);
  if (!c) return 0;
  char* end = nullptr;
  double v = std::strtod(c->c_str(), &end);
  return (end != nullptr && *end == '\0') ? v : 0;
}
bool Row::Bool(int i) const {
  const auto& c = Cell(i);
  if (!c) return false;
  // Whatever is not a known false text counts as true, so "2" is true and an empty text false.
  return *c == "t" || *c == "true" || (*c != "0" && *c != "f" && *c != "false" && !c->empty());
}
std::optional<Time> Row::OptTime(int i) const {
  const auto& c = Cell(i);
  if (!c) return std::nullopt;
  return Dialect::DecodeTime(*c);
}

}  // namespace tools::db
