// The list of settings against the documents a person reads: the example
// configuration and the README's table.
#include "cmd/settings/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "cmd/settings/table.h"
#include "framework/config/config.h"
#include "support/services.h"
#include "support/subprocess.h"

namespace {

namespace cfg = framework::config;
using cmd::settings::All;
using cmd::settings::Setting;

// Brings a listed key to the lower-case form under which the parsed example is searched.
std::string Lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for a negative value, which a
  // plain char may hold for a byte above 127.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::filesystem::path Source(const char* rel) { return std::filesystem::path(testsupport::SourceDir()) / rel; }

// The value as the example file holds it, written as the list writes a
// default ("[]" for an empty list).
std::string AsWritten(const cfg::Value& v) {
  if (!v.is_list) return v.text;
  std::string out = "[";
  // The separator goes in once something follows the bracket: items a and b give "[a, b]", and no
  // items give "[]".
  for (const auto& item : v.items) out += (out.size() > 1 ? ", " : "") + item;
  return out + "]";
}

// Checks both directions: each listed key must be in the example with the expected value, and each
// value in the example must belong to a listed key.
TEST(SettingsList, ExampleConfigurationHoldsEveryKeyWithItsDefault) {
  auto flat = cfg::ParseYaml(testsupport::ReadFileText(Source("config/config.example.yaml")));
  ASSERT_TRUE(flat) << flat.error().Text();
  std::set<std::string> listed;
  for (const Setting& s : All()) {
    // These settings are not expected in the example. They also stay out of the listed set, so the
    // second loop reports one that appears there.
    if (s.reading == cfg::Reading::kProgram) continue;
    listed.insert(Lower(s.key));
    auto it = flat->find(Lower(s.key));
    if (it == flat->end()) {
      ADD_FAILURE() << s.key << " is missing from the example configuration";
      continue;
    }
    // A setting may carry its own example text; without one, the example file has to show the
    // default.
    EXPECT_EQ(AsWritten(it->second), s.example.value_or(s.fallback)) << s.key;
  }
  for (const auto& [key, value] : *flat) {
    // A map entry is only the parent of other keys, not a setting itself.
    if (value.is_map) continue;
    EXPECT_TRUE(listed.contains(key)) << key << " in the example is no setting of the list";
  }
}

TEST(SettingsList, ReadmeTableIsTheListsTable) {
  const std::string readme = testsupport::ReadFileText(Source("README.md"));
  const auto begin = readme.find(cmd::settings::kTableBegin);
  const auto end = readme.find(cmd::settings::kTableEnd);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // The table starts on the line after the begin marker and runs up to the end marker. The
  // comparison is exact, so a changed space or line break fails too.
  const auto from = readme.find('\n', begin) + 1;
  EXPECT_EQ(readme.substr(from, end - from), cmd::settings::MarkdownTable())
      << "put the expected text above between the README's markers";
}

// A default that its type cannot read would make every typed read return an
// empty value instead.
TEST(SettingsList, KeysAreUniqueAndDefaultsReadAsTheirType) {
  std::set<std::string> seen;
  for (const Setting& s : All()) {
    // Keys are compared in lower case, so two that differ only in case count as the same key.
    EXPECT_TRUE(seen.insert(Lower(s.key)).second) << s.key << " listed twice";
    EXPECT_FALSE(s.description.empty()) << s.key;
    EXPECT_FALSE(s.required && s.fallback.size() > 0) << s.key << ": a required setting has no default";
    if (s.fallback.empty()) continue;
    switch (s.type) {
      case cfg::Type::kInt:
        EXPECT_TRUE(cfg::ParseInt(s.fallback)) << s.key;
        break;
      case cfg::Type::kBool:
        EXPECT_TRUE(cfg::ParseBool(s.fallback)) << s.key;
        break;
      case cfg::Type::kDuration:
        EXPECT_TRUE(cfg::ParseDuration(s.fallback)) << s.key;
        break;
      case cfg::Type::kList:
        // Lists have no parser check here: the only default allowed for one, besides an empty
        // text, is the empty list.
        EXPECT_EQ(s.fallback, "[]") << s.key;
        break;
      case cfg::Type::kText:
        break;
    }
  }
}

}  // namespace
