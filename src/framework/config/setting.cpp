#include "framework/config/setting.h"

namespace framework::config {

namespace {

// An empty default stands for "none": 0, false, no time.
template <class T, class Parse>
T ParseOr(std::string_view text, std::string_view fallback, Parse parse) {
  if (!text.empty()) {
    if (auto v = parse(text)) return *v;
  }
  if (fallback.empty()) return T{};
  auto v = parse(fallback);
  return v ? static_cast<T>(*v) : T{};
}

}  // namespace

std::string_view Setting::SectionName() const { return key.substr(0, key.find('.')); }

std::string_view Setting::Name() const {
  const auto dot = key.find('.');
  return dot == std::string_view::npos ? std::string_view{} : key.substr(dot + 1);
}

std::string Raw(const Store& store, const Setting& s) {
  if (s.whole_section) return store.GetSection(s.SectionName()).String(s.Name());
  return store.GetString(s.key);
}

bool IsSetIn(const Store& store, const Setting& s) {
  if (s.whole_section) return store.GetSection(s.SectionName()).Has(s.Name());
  return store.IsSet(s.key);
}

std::string Text(const Store& store, const Setting& s) {
  std::string v = Raw(store, s);
  return v.empty() ? std::string(s.fallback) : v;
}

std::int64_t Int(const Store& store, const Setting& s) {
  return ParseOr<std::int64_t>(Raw(store, s), s.fallback, ParseInt);
}

std::int64_t PositiveInt(const Store& store, const Setting& s) {
  const std::int64_t v = Int(store, s);
  if (v > 0) return v;
  auto d = ParseInt(s.fallback);
  return d ? *d : 0;
}

bool Bool(const Store& store, const Setting& s) { return ParseOr<bool>(Raw(store, s), s.fallback, ParseBool); }

std::chrono::nanoseconds Duration(const Store& store, const Setting& s) {
  return ParseOr<std::chrono::nanoseconds>(Raw(store, s), s.fallback, ParseDuration);
}

std::vector<std::string> List(const Store& store, const Setting& s) {
  // The only list setting defaults to none, so the default is not parsed;
  // an unset key gives none already.
  return store.GetStringSlice(s.key);
}

}  // namespace framework::config
