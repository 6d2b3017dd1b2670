#pragma once
// One setting of the program as the list of settings describes it, and the
// typed reads of a setting from the store. Only the entry reads the store;
// what it hands on is a typed value or a Live accessor.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/config/config.h"
#include "framework/config/live.h"

namespace framework::config {

enum class Type { kText, kInt, kBool, kDuration, kList };

// When a reader sees a change of the file: at start only, at every use, or
// never (the value is set by the program itself).
enum class Reading { kStart, kLive, kProgram };

struct Setting {
  std::string_view key = {};  // dotted, as written in the file
  Type type = Type::kText;
  std::string_view fallback = {};  // the default, written as in the file ("" none)
  Reading reading = Reading::kStart;
  bool secret = false;    // never logged
  bool required = false;  // the server refuses to start while it is empty
  // Read with its section decoded whole: no environment override.
  bool whole_section = false;
  std::string_view description = {};
  // What the example configuration sets when that is not the default (a
  // deployment's path, a placeholder).
  std::optional<std::string_view> example = std::nullopt;

  // The section name before the first dot and the name after it.
  std::string_view SectionName() const;
  std::string_view Name() const;
};

// The value as the store has it (empty when unset): from the decoded section
// for a whole-section setting, else with the environment override.
std::string Raw(const Store& store, const Setting& s);
bool IsSetIn(const Store& store, const Setting& s);

// Typed reads; an unset, empty or unreadable value gives the default.
std::string Text(const Store& store, const Setting& s);
std::int64_t Int(const Store& store, const Setting& s);
// As Int, and a value of 0 or below gives the default too.
std::int64_t PositiveInt(const Store& store, const Setting& s);
bool Bool(const Store& store, const Setting& s);
std::chrono::nanoseconds Duration(const Store& store, const Setting& s);
std::vector<std::string> List(const Store& store, const Setting& s);

}  // namespace framework::config
