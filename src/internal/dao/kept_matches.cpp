#include "internal/dao/kept_matches.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace internal::dao {

namespace {

void AppendValue(std::string& out, const tools::db::Value& v) {
  // The alternative's index, then its content; texts with their length, so
  // no two lists of values read the same.
  out += static_cast<char>('0' + v.Get().index());
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out += std::to_string(x.size());
          out += ':';
          out += x;
        } else if constexpr (std::is_same_v<T, tools::db::Time>) {
          out += std::to_string(x.time_since_epoch().count());
        } else if constexpr (std::is_same_v<T, tools::db::Value::List>) {
          out += std::to_string(x.size());
          for (const auto& item : x) AppendValue(out, item);
        } else if constexpr (std::is_arithmetic_v<T>) {
          out += std::to_string(x);
        }
        out += ';';
      },
      v.Get());
}

}  // namespace

std::string KeptMatches::KeyOf(std::string_view statement, const std::vector<tools::db::Value>& args) {
  std::string key(statement);
  key += '\0';
  for (const auto& a : args) AppendValue(key, a);
  return key;
}

void KeptMatches::Erase(Entries::iterator it) {
  bytes_ -= Bytes(it->first, it->second.ids);
  entries_.erase(it);
}

void KeptMatches::DropAllUnlessAt(std::int64_t version) {
  if (version_ == version) return;
  entries_.clear();
  bytes_ = 0;
  version_ = version;
}

KeptMatches::Ids KeptMatches::Find(const std::string& key, std::int64_t version, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // The number read now is the catalogue's: whatever was kept at another
  // is no longer (or not yet) what a search would find.
  DropAllUnlessAt(version);
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  if (now - it->second.read_at > most_age_ || now < it->second.read_at) {
    Erase(it);
    return nullptr;
  }
  it->second.used = ++uses_;
  return it->second.ids;
}

void KeptMatches::Keep(std::string key, std::int64_t version, Ids ids, Clock::time_point now) {
  std::size_t bytes = Bytes(key, ids);
  if (bytes > most_bytes_) return;
  std::lock_guard lock(mu_);
  // Read at a number older than one seen since: the catalogue has moved on.
  if (version_ && version < *version_) return;
  DropAllUnlessAt(version);
  if (auto old = entries_.find(key); old != entries_.end()) Erase(old);
  while (!entries_.empty() && (bytes_ + bytes > most_bytes_ || entries_.size() >= kMostSearches)) {
    Erase(std::min_element(entries_.begin(), entries_.end(),
                           [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
  }
  entries_.emplace(std::move(key), Entry{std::move(ids), ++uses_, now});
  bytes_ += bytes;
}

}  // namespace internal::dao
