#include "framework/config/config.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "framework/tools/errno_text.h"
#include "framework/tools/strings.h"
#include "framework/utils/log/log.h"

namespace framework::config {

const std::vector<std::string> kExtensions = {"json", "toml", "yaml",   "yml",    "properties", "props",
                                              "prop", "hcl",  "tfvars", "dotenv", "env",        "ini"};

namespace {

using framework::tools::ToLower;

void Flatten(const YAML::Node& node, const std::string& prefix, Flat& out) {
  if (node.IsMap()) {
    if (!prefix.empty()) out[prefix].is_map = true;
    for (const auto& kv : node) {
      std::string key = ToLower(kv.first.as<std::string>());
      if (!prefix.empty()) key.insert(0, 1, '.').insert(0, prefix);
      Flatten(kv.second, key, out);
    }
  } else if (node.IsSequence()) {
    Value v;
    v.is_list = true;
    for (const auto& item : node) {
      if (item.IsScalar()) v.items.push_back(item.as<std::string>());
    }
    out[prefix] = std::move(v);
  } else if (node.IsScalar()) {
    out[prefix].text = node.as<std::string>();
  } else if (node.IsNull() && !prefix.empty()) {
    out[prefix];  // present, empty
  }
}

errors::Result<std::int64_t> ToInt(const std::string& s) {
  std::string t = ToLower(s);
  if (t.empty()) return 0;
  if (t == "true") return 1;
  if (t == "false") return 0;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(t.c_str(), &end, 0);
  if (errno == 0 && end && *end == '\0') return v;
  double d = std::strtod(t.c_str(), &end);
  if (end && *end == '\0') return static_cast<std::int64_t>(d);
  return errors::Fail("cannot parse '" + s + "' as int");
}

errors::Result<bool> ToBool(const std::string& s) {
  std::string t = ToLower(s);
  if (t.empty()) return false;
  if (t == "1" || t == "t" || t == "true" || t == "yes" || t == "on") return true;
  if (t == "0" || t == "f" || t == "false" || t == "no" || t == "off") return false;
  return errors::Fail("cannot parse '" + s + "' as bool");
}

}  // namespace

errors::Result<std::int64_t> ParseInt(std::string_view text) { return ToInt(std::string(text)); }
errors::Result<bool> ParseBool(std::string_view text) { return ToBool(std::string(text)); }

// ---- Section ----

bool Section::Has(std::string_view key) const { return values_.contains(ToLower(key)); }

std::string Section::String(std::string_view key) const {
  auto it = values_.find(ToLower(key));
  return it == values_.end() ? std::string() : it->second.text;
}

errors::Result<std::int64_t> Section::Int(std::string_view key) const {
  auto it = values_.find(ToLower(key));
  if (it == values_.end()) return 0;
  return ToInt(it->second.text);
}

errors::Result<bool> Section::Bool(std::string_view key) const {
  auto it = values_.find(ToLower(key));
  if (it == values_.end()) return false;
  return ToBool(it->second.text);
}

std::vector<std::string> Section::Strings(std::string_view key) const {
  auto it = values_.find(ToLower(key));
  if (it == values_.end()) return {};
  if (it->second.is_list) return it->second.items;
  return {it->second.text};
}

// ---- parsing ----

errors::Result<Flat> ParseYaml(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    Flat flat;
    if (root.IsMap()) {
      Flatten(root, "", flat);
    } else if (!root.IsNull()) {
      return errors::Fail("While parsing config: yaml: the top level is not a mapping");
    }
    return flat;
  } catch (const YAML::Exception& e) {
    return errors::Fail(std::string("While parsing config: yaml: ") + e.what());
  }
}

errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::string s(text);
  if (s.empty()) return std::chrono::nanoseconds(0);
  char* end = nullptr;
  long long plain = std::strtoll(s.c_str(), &end, 10);
  if (end && *end == '\0') return std::chrono::seconds(plain);
  double total = 0;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    if (start == i) return errors::Fail("time: invalid duration \"" + s + "\"");
    double num = std::stod(s.substr(start, i - start));
    size_t ustart = i;
    while (i < s.size() && !std::isdigit(static_cast<unsigned char>(s[i])) && s[i] != '.') ++i;
    std::string unit = s.substr(ustart, i - ustart);
    double mult;
    if (unit == "ns")
      mult = 1;
    else if (unit == "us" || unit == "µs")
      mult = 1e3;
    else if (unit == "ms")
      mult = 1e6;
    else if (unit == "s")
      mult = 1e9;
    else if (unit == "m")
      mult = 60e9;
    else if (unit == "h")
      mult = 3600e9;
    else
      // NOLINTNEXTLINE(performance-inefficient-string-concatenation): built once, on the way out
      return errors::Fail("time: unknown unit \"" + unit + "\" in duration \"" + s + "\"");
    total += num * mult;
  }
  auto ns = std::chrono::nanoseconds(static_cast<long long>(total));
  return neg ? -ns : ns;
}

// ---- Store ----

Store::Store(std::vector<std::filesystem::path> search_dirs)
    : dirs_(std::move(search_dirs)), flat_(std::make_shared<const Flat>()) {}

void Store::SetSearchDirs(std::vector<std::filesystem::path> dirs) {
  std::lock_guard lock(mu_);
  dirs_ = std::move(dirs);
}

errors::Result<std::filesystem::path> Store::FindFile() const {
  std::vector<std::filesystem::path> dirs;
  {
    std::lock_guard lock(mu_);
    dirs = dirs_;
  }
  std::string searched;
  for (const auto& dir : dirs) {
    for (const auto& ext : kExtensions) {
      auto p = dir / ("config." + ext);
      std::error_code ec;
      if (std::filesystem::exists(p, ec) && !std::filesystem::is_directory(p, ec)) return p;
    }
    auto bare = dir / "config";
    std::error_code ec;
    if (std::filesystem::exists(bare, ec) && !std::filesystem::is_directory(bare, ec)) return bare;
    if (!searched.empty()) searched += ' ';
    searched += dir.string();
  }
  return errors::Fail("Config File \"config\" Not Found in \"[" + searched + "]\"");
}

errors::Status Store::ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errors::Fail("open " + path.string() + ": " + framework::tools::ErrnoText(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return errors::Fail("read " + path.string() + ": " + framework::tools::ErrnoText(errno));
  auto flat = ParseYaml(ss.str());
  if (!flat) return std::unexpected(flat.error());
  std::lock_guard lock(mu_);
  // A re-read that finds nothing (an editor's truncate-then-write save
  // caught halfway, "> config.yaml") would drop every setting: it counts
  // as an invalid file, and the next write is read as usual.
  if (flat->empty() && !file_.empty() && file_ == path) {
    log::Warnf("config file {} is empty, the previous settings stay", path.string());
    return errors::Fail("config file " + path.string() + " is empty");
  }
  file_ = path;
  flat_ = std::make_shared<const Flat>(std::move(*flat));
  return {};
}

errors::Status Store::Load() {
  auto path = FindFile();
  if (!path) return std::unexpected(path.error());
  return ReadFile(*path);
}

errors::Status Store::Reload() {
  std::filesystem::path path;
  {
    std::lock_guard lock(mu_);
    path = file_;
  }
  if (path.empty()) return Load();
  return ReadFile(path);
}

errors::Status Store::LoadText(std::string_view yaml) {
  auto flat = ParseYaml(yaml);
  if (!flat) return std::unexpected(flat.error());
  std::lock_guard lock(mu_);
  flat_ = std::make_shared<const Flat>(std::move(*flat));
  return {};
}

std::filesystem::path Store::FilePath() const {
  std::lock_guard lock(mu_);
  return file_;
}

void Store::SetEnvOverride(bool on) {
  std::lock_guard lock(mu_);
  env_override_ = on;
}

void Store::Set(std::string_view key, std::string value) {
  std::lock_guard lock(mu_);
  program_[ToLower(key)] = std::move(value);
}

std::shared_ptr<const Flat> Store::Snapshot() const {
  std::lock_guard lock(mu_);
  return flat_;
}

Store::Resolved Store::Lookup(std::string_view key) const {
  std::string k = ToLower(key);
  std::shared_ptr<const Flat> flat;
  bool env = false;
  {
    std::lock_guard lock(mu_);
    if (auto it = program_.find(k); it != program_.end()) return {true, Value{it->second, {}, false, false}};
    flat = flat_;
    env = env_override_;
  }
  if (env) {
    const char* v = std::getenv(framework::tools::ToUpper(k).c_str());
    if (v != nullptr && *v != '\0') return {true, Value{v, {}, false, false}};
  }
  if (auto it = flat->find(k); it != flat->end()) return {true, it->second};
  return {};
}

bool Store::IsSet(std::string_view key) const { return Lookup(key).found; }

std::string Store::GetString(std::string_view key) const {
  auto r = Lookup(key);
  return (r.found && !r.value.is_list && !r.value.is_map) ? r.value.text : std::string();
}

std::int64_t Store::GetInt(std::string_view key) const {
  auto v = ToInt(GetString(key));
  return v ? *v : 0;
}

bool Store::GetBool(std::string_view key) const {
  auto v = ToBool(GetString(key));
  return v ? *v : false;
}

double Store::GetFloat(std::string_view key) const {
  std::string s = GetString(key);
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  return (end && *end == '\0') ? d : 0.0;
}

std::vector<std::string> Store::GetStringSlice(std::string_view key) const {
  auto r = Lookup(key);
  if (!r.found) return {};
  if (r.value.is_list) return r.value.items;
  // A text is split on white space.
  std::vector<std::string> out;
  std::istringstream ss(r.value.text);
  for (std::string w; ss >> w;) out.push_back(w);
  return out;
}

std::chrono::nanoseconds Store::GetDuration(std::string_view key) const {
  auto d = ParseDuration(GetString(key));
  return d ? *d : std::chrono::nanoseconds(0);
}

Section Store::GetSection(std::string_view key) const {
  std::string prefix = ToLower(key) + ".";
  auto flat = Snapshot();
  Flat sub;
  for (auto it = flat->lower_bound(prefix); it != flat->end() && it->first.starts_with(prefix); ++it) {
    sub[it->first.substr(prefix.size())] = it->second;
  }
  return Section(std::move(sub));
}

// ---- the watch ----

namespace {

// What identifies the file's current content: the chain of symbolic links
// leading to it, the final file's identity and its bytes (two writes within
// one clock tick leave size and times alike). Empty when it cannot be read.
std::string Stamp(const std::filesystem::path& p) {
  std::error_code ec;
  std::string s;
  std::filesystem::path cur = p;
  for (int hops = 0; hops < 16 && std::filesystem::is_symlink(cur, ec); ++hops) {
    auto target = std::filesystem::read_symlink(cur, ec);
    if (ec) break;
    s.append(">").append(target.string());
    cur = target.is_absolute() ? target : cur.parent_path() / target;
  }
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::stringstream content;
  content << in.rdbuf();
  s.append("|").append(std::to_string(st.st_dev)).append(":").append(std::to_string(st.st_ino)).append("|");
  s.append(content.str());
  return s;
}

// The directories whose entries decide what the path reads: its own, and
// that of every link target on the way to the file.
std::set<std::string> DirsToWatch(const std::filesystem::path& p) {
  std::set<std::string> dirs;
  std::error_code ec;
  std::filesystem::path cur = std::filesystem::absolute(p, ec);
  for (int hops = 0; hops < 16; ++hops) {
    dirs.insert(cur.parent_path().string());
    if (!std::filesystem::is_symlink(cur, ec)) break;
    auto target = std::filesystem::read_symlink(cur, ec);
    if (ec) break;
    cur = target.is_absolute() ? target : cur.parent_path() / target;
  }
  return dirs;
}

constexpr uint32_t kDirEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Reads every pending event; forgets watches the kernel dropped. True when
// anything arrived.
bool Drain(int fd, std::map<int, std::string>& watched) {
  bool any = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return any;
    any = true;
    for (char* at = buf; at < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(at);
      if (ev->mask & IN_IGNORED) watched.erase(ev->wd);
      at += sizeof(inotify_event) + ev->len;
    }
  }
}

void Rewatch(int fd, const std::filesystem::path& file, std::map<int, std::string>& watched) {
  if (fd < 0) return;
  std::set<std::string> want = DirsToWatch(file);
  for (auto it = watched.begin(); it != watched.end();) {
    if (!want.contains(it->second)) {
      ::inotify_rm_watch(fd, it->first);
      it = watched.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& dir : want) {
    int wd = ::inotify_add_watch(fd, dir.c_str(), kDirEvents);
    if (wd >= 0) watched[wd] = dir;
  }
}

}  // namespace

Store::~Store() { StopWatch(); }

errors::Status Store::StartWatch(std::chrono::milliseconds poll) {
  std::lock_guard lock(mu_);
  if (watching_) return {};
  if (file_.empty()) return errors::Fail("no configuration file to watch");
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return errors::Fail(std::string("start config watch: ") + framework::tools::ErrnoText(errno));
  // The watches and the baseline are set before returning, so no change
  // made after this call can slip through.
  // Without inotify the poll alone keeps the watch going.
  int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::map<int, std::string> watched;
  Rewatch(in, file_, watched);
  std::string last = Stamp(file_);
  try {
    watcher_ = std::thread([this, poll, in, watched = std::move(watched), last = std::move(last)]() mutable {
      WatchLoop(poll, in, std::move(watched), std::move(last));
    });
  } catch (const std::system_error& e) {
    if (in >= 0) ::close(in);
    ::close(wake_fd_);
    wake_fd_ = -1;
    return errors::Fail(std::string("start config watch: ") + e.what());
  }
  watching_ = true;
  return {};
}

void Store::StopWatch() {
  std::thread t;
  {
    std::lock_guard lock(mu_);
    if (!watching_) return;
    watching_ = false;
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    t = std::move(watcher_);
  }
  if (t.joinable()) t.join();
  std::lock_guard lock(mu_);
  ::close(wake_fd_);
  wake_fd_ = -1;
}

void Store::WatchLoop(std::chrono::milliseconds poll, int in, std::map<int, std::string> watched, std::string last) {
  int wake;
  {
    std::lock_guard lock(mu_);
    wake = wake_fd_;
  }
  const std::filesystem::path file = FilePath();
  for (;;) {
    pollfd fds[2] = {{wake, POLLIN, 0}, {in, POLLIN, 0}};
    int n = ::poll(fds, in >= 0 ? 2 : 1, static_cast<int>(poll.count()));
    if (n > 0 && (fds[0].revents & POLLIN)) break;
    if (n > 0 && in >= 0 && (fds[1].revents & POLLIN) && Drain(in, watched)) {
      // Let a burst of writes settle before reading.
      for (int quiet = 0; quiet < 20; ++quiet) {
        pollfd more{in, POLLIN, 0};
        if (::poll(&more, 1, 50) <= 0 || !Drain(in, watched)) break;
      }
    }
    Rewatch(in, file, watched);  // a retargeted link brings new directories
    std::string now = Stamp(file);
    if (now == last) continue;
    last = now;
    if (now.empty()) continue;  // gone for now; its re-creation is a change
    (void)ReadFile(file);       // a bad file keeps the old values
    reload_attempts_.fetch_add(1);
  }
  if (in >= 0) ::close(in);
}

Store& Default() {
  static Store* store = new Store();  // lives until the process ends
  return *store;
}

}  // namespace framework::config
