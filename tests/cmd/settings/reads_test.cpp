// Only the entry reads the store: below it, packages get typed values and
// live accessors. A file that names the store, or reads a key through the
// process-wide shorthands, is a reader that came back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/services.h"

namespace {

namespace fs = std::filesystem;

// The folders that may: the entry, the start-up load and the store itself.
bool MayReadTheStore(const std::string& rel) {
  return rel.starts_with("cmd/") || rel.starts_with("init/") || rel.starts_with("framework/config/");
}

const std::regex& StoreUse() {
  static const std::regex re(
      R"((config::|\bcfg::)(Store\b|Default\s*\(|GetString\s*\(|GetInt\s*\(|GetBool\s*\(|IsSet\s*\(|GetSection\s*\())");
  return re;
}

TEST(SettingsReads, PatternTellsAStoreReadFromItsLookAlikes) {
  struct Case {
    const char* code;
    bool read;
  };
  for (const Case& c :
       {Case{"framework::config::GetString(\"mqtt.signSalt\")", true},
        Case{"const framework::config::Store& store", true}, Case{"auto& s = framework::config::Default();", true},
        Case{"namespace cfg = framework::config; cfg::Store x;", true},
        Case{"framework::config::Live<std::string> salt", false}, Case{"framework::config::ParseDuration(text)", false},
        Case{"sign::GetString(topic)", false}, Case{"const framework::config::Section& s", false}}) {
    EXPECT_EQ(std::regex_search(std::string(c.code), StoreUse()), c.read) << c.code;
  }
}

TEST(SettingsReads, NoPackageBelowTheEntryReadsTheStore) {
  const fs::path src = fs::path(testsupport::SourceDir()) / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  const std::regex& store_use = StoreUse();
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const std::string rel = fs::relative(entry.path(), src).generic_string();
    if (MayReadTheStore(rel)) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    if (body.find("config::") == std::string::npos && body.find("cfg::") == std::string::npos) continue;
    if (std::regex_search(body, store_use)) found.insert(rel);
  }
  EXPECT_TRUE(found.empty()) << [&] {
    std::string list;
    for (const auto& f : found) list += "\n  " + f;
    return "read the store below the entry (hand them a typed value or a Live instead):" + list;
  }();
}

}  // namespace
