#pragma once
// The process-wide configuration store: one YAML file found in a list of
// search directories, dotted case-insensitive keys, environment overrides of
// single keys (the key upper-cased, dots kept), values set by the program
// that win over both, and whole sections decoded without overrides.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace framework::config {

// One configuration value: a scalar text or a list of texts.
struct Value {
  std::string text;
  std::vector<std::string> items;
  bool is_list = false;
  bool is_map = false;  // a section node (its members are other entries)
};

// Flattened file contents: lower-cased dotted key -> value. Immutable once
// published.
using Flat = std::map<std::string, Value, std::less<>>;

// A section decoded whole, with weak typing ("12" reads as 12, 1 as true).
class Section {
 public:
  Section() = default;
  explicit Section(Flat values) : values_(std::move(values)) {}
  bool Has(std::string_view key) const;
  std::string String(std::string_view key) const;
  errors::Result<std::int64_t> Int(std::string_view key) const;
  errors::Result<bool> Bool(std::string_view key) const;
  std::vector<std::string> Strings(std::string_view key) const;
  const Flat& Values() const { return values_; }
  bool Empty() const { return values_.empty(); }

 private:
  Flat values_;  // keys relative to the section, lower-cased
};

// The extensions looked for after "config", in order; then the bare name.
extern const std::vector<std::string> kExtensions;

class Store {
 public:
  explicit Store(std::vector<std::filesystem::path> search_dirs = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void SetSearchDirs(std::vector<std::filesystem::path> dirs);
  // Finds and reads the file (always as YAML). On failure nothing changes.
  errors::Status Load();
  // Reads the remembered file again; all-or-nothing.
  errors::Status Reload();
  // Loads text directly (tests, tools); remembers no file.
  errors::Status LoadText(std::string_view yaml);
  std::filesystem::path FilePath() const;

  // Watches the file and re-reads it on change (content, re-creation,
  // a symbolic link retargeted), all-or-nothing: a bad file keeps the old
  // values. Change notifications on the directories involved drive it; a
  // poll every `poll` catches what they miss. Runs on a thread of its own
  // until StopWatch or the store's end.
  errors::Status StartWatch(std::chrono::milliseconds poll = std::chrono::seconds(2));
  void StopWatch();
  // How many re-reads the watch has attempted (for tests).
  std::uint64_t ReloadAttempts() const { return reload_attempts_.load(); }

  void SetEnvOverride(bool on);
  // Program values ("app.version", ...): win over the environment and file.
  void Set(std::string_view key, std::string value);

  bool IsSet(std::string_view key) const;
  std::string GetString(std::string_view key) const;
  std::int64_t GetInt(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  double GetFloat(std::string_view key) const;
  std::vector<std::string> GetStringSlice(std::string_view key) const;
  // Go-style durations ("5s", "1m30s") or plain seconds.
  std::chrono::nanoseconds GetDuration(std::string_view key) const;
  // The section's keys from the file only (no overrides).
  Section GetSection(std::string_view key) const;

  std::shared_ptr<const Flat> Snapshot() const;

 private:
  struct Resolved {
    bool found = false;
    Value value;
  };
  Resolved Lookup(std::string_view key) const;
  errors::Result<std::filesystem::path> FindFile() const;
  errors::Status ReadFile(const std::filesystem::path& path);
  void WatchLoop(std::chrono::milliseconds poll, int inotify_fd, std::map<int, std::string> watched, std::string last);

  mutable std::mutex mu_;
  std::vector<std::filesystem::path> dirs_;
  std::filesystem::path file_;
  std::shared_ptr<const Flat> flat_;
  std::map<std::string, std::string, std::less<>> program_;
  bool env_override_ = false;
  bool watching_ = false;
  std::thread watcher_;
  int wake_fd_ = -1;  // eventfd that ends the watch
  std::atomic<std::uint64_t> reload_attempts_{0};
};

// Parses YAML text into the flattened form.
errors::Result<Flat> ParseYaml(std::string_view text);
errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);
// The store's weak typing of one value ("12", "0x10", "true"; "yes", "on").
errors::Result<std::int64_t> ParseInt(std::string_view text);
errors::Result<bool> ParseBool(std::string_view text);

// The process-wide store and shorthands over it.
Store& Default();
inline std::string GetString(std::string_view key) { return Default().GetString(key); }
inline std::int64_t GetInt(std::string_view key) { return Default().GetInt(key); }
inline bool GetBool(std::string_view key) { return Default().GetBool(key); }
inline bool IsSet(std::string_view key) { return Default().IsSet(key); }
inline Section GetSection(std::string_view key) { return Default().GetSection(key); }

}  // namespace framework::config
