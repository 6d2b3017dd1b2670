/*
 * Keeps one process-wide table from record names to the functions that build their JSON schemas.
 * Register and Record share it under a mutex, and RecordName makes its keys, so a type's $ref and
 * its registration agree on spelling.
 */
#include "framework/utils/json/schema.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace framework::json::schema {

namespace {

struct Registry {
  std::mutex mu;
  std::unordered_map<std::string, Builder> by_name;
};

// Filled while the program's statics are set up, before main.
Registry& Records() {
  // Built on the first call, so a static initializer in another source file can register whatever
  // order the files are initialized in.
  static Registry r;
  return r;
}

void EraseAll(std::string& s, std::string_view what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

}  // namespace

std::string RecordName(const std::type_index& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // Must come before the "::" replacement, because the marker itself ends in "::": "a::(anonymous
  // namespace)::B" becomes "a::B", then "a.B".
  EraseAll(name, "(anonymous namespace)::");
  for (auto at = name.find("::"); at != std::string::npos; at = name.find("::", at)) name.replace(at, 2, ".");
  return name;
}

bool Register(const std::type_index& type, Builder build) {
  auto& r = Records();
  std::lock_guard lock(r.mu);
  r.by_name.try_emplace(RecordName(type), build);
  return true;
}

std::optional<Json> Record(std::string_view name) {
  Builder build = nullptr;
  {
    auto& r = Records();
    std::lock_guard lock(r.mu);
    auto it = r.by_name.find(std::string(name));
    if (it == r.by_name.end()) return std::nullopt;
    // Copied out so that the builder runs with the lock released and may itself come back to this
    // non-recursive mutex.
    build = it->second;
  }
  return build();
}

Json Nullable(Json s) {
  // Without a "type" of its own there is nothing to widen, so the schema becomes one branch of an
  // anyOf; {"type":"string"} instead becomes {"type":["string","null"]}.
  if (s.contains("$ref") || !s.contains("type"))
    return Json{{"anyOf", Json::array({std::move(s), {{"type", "null"}}})}};
  s["type"] = Json::array({s["type"], "null"});
  return s;
}

}  // namespace framework::json::schema
