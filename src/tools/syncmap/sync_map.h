#pragma once
// A map from text keys to values of one type that many threads may use at
// once. Plain reads and stores take only a short data lock; get-or-create
// serialises its callers on one map-wide creation lock, kept apart from the
// data under the reserved key "sync-locker" so that a slow creation never
// blocks readers.
//
// No callback runs while the data lock is held: walks copy the entries under
// a shared lock first and then call, so a callback may use the map itself.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace tools::syncmap {

// The key of the map's own creation lock; no caller stores a value under it
// and every walk skips it.
inline constexpr std::string_view kLockerKey = "sync-locker";

template <typename V>
class SyncMap {
 public:
  SyncMap() = default;
  // A copy holds the same entries and gets a creation lock of its own.
  SyncMap(const SyncMap& other) : data_(other.Snapshot()) {}
  SyncMap& operator=(const SyncMap&) = delete;

  // The value under the key; V{} and false when there is none.
  std::pair<V, bool> Load(const std::string& key) const {
    std::shared_lock lock(mu_);
    auto it = data_.find(key);
    if (it == data_.end()) return {V{}, false};
    return {it->second, true};
  }

  void Store(const std::string& key, V value) {
    std::unique_lock lock(mu_);
    data_.insert_or_assign(key, std::move(value));
  }

  // Removes the key and gives the value it held.
  std::pair<V, bool> LoadAndDelete(const std::string& key) {
    std::unique_lock lock(mu_);
    auto node = data_.extract(key);
    if (node.empty()) return {V{}, false};
    return {std::move(node.mapped()), true};
  }

  // When the key is present: calls each callback in order with its value,
  // then removes the key. When absent: calls nothing.
  template <typename... Callbacks>
  void Delete(const std::string& key, Callbacks&&... callbacks) {
    if constexpr (sizeof...(Callbacks) == 0) {
      std::unique_lock lock(mu_);
      data_.erase(key);
    } else {
      auto [value, found] = Load(key);
      if (!found) return;
      (std::invoke(callbacks, static_cast<const V&>(value)), ...);
      std::unique_lock lock(mu_);
      data_.erase(key);
    }
  }

  // The stored value, or else the value of `create` stored under the key.
  // All get-or-create calls of one map run one at a time; `create` must not
  // call get-or-create on the same map.
  template <typename Create>
  V LoadOrInit(const std::string& key, Create&& create) {
    auto locker = Locker();
    std::lock_guard guard(*locker);
    if (auto [value, found] = Load(key); found) return value;
    V value = std::invoke(create);
    Store(key, value);
    return value;
  }

  // As LoadOrInit, but `create` gives a Result: a value is stored only on
  // success; a failure stores nothing and is passed on.
  template <typename Create>
  framework::errors::Result<V> LoadOrInitWithError(const std::string& key, Create&& create) {
    auto locker = Locker();
    std::lock_guard guard(*locker);
    if (auto [value, found] = Load(key); found) return value;
    framework::errors::Result<V> created = std::invoke(create);
    if (!created) return created;
    Store(key, *created);
    return created;
  }

  // Calls fn(key, value) for each entry until it gives false. Entries added
  // or removed by `fn` or other threads during the walk may or may not be
  // seen; each entry is seen at most once.
  template <typename Fn>
  void Range(Fn&& fn) const {
    for (const auto& [key, value] : Entries()) {
      if (!std::invoke(fn, key, value)) return;
    }
  }

  std::size_t Len() const {
    std::shared_lock lock(mu_);
    return data_.size() - (data_.contains(std::string(kLockerKey)) ? 1 : 0);
  }

  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (auto& [key, value] : Entries()) keys.push_back(std::move(key));
    return keys;
  }

  std::vector<V> Values() const {
    std::vector<V> values;
    for (auto& [key, value] : Entries()) values.push_back(std::move(value));
    return values;
  }

  std::map<std::string, V> ToMap() const {
    std::map<std::string, V> out;
    for (auto& [key, value] : Entries()) out.emplace(std::move(key), std::move(value));
    return out;
  }

  SyncMap Clone() const { return SyncMap(*this); }

  // Stores every entry of `other` into this map; merging a map into itself
  // changes nothing.
  void Merge(const SyncMap& other) {
    for (auto& [key, value] : other.Entries()) Store(key, std::move(value));
  }

  template <typename Fn>
  void OperateAll(Fn&& fn) const {
    for (const auto& [key, value] : Entries()) std::invoke(fn, key, value);
  }

  // For every entry: calls fn(key, value), then removes the key.
  template <typename Fn>
  void OperateAndRemoveAll(Fn&& fn) {
    for (const auto& [key, value] : Entries()) {
      std::invoke(fn, key, value);
      Delete(key);
    }
  }

  void DeleteAll() {
    for (const auto& [key, value] : Entries()) Delete(key);
  }

  // Empties the whole map, the creation lock included. Only while no other
  // thread uses the map.
  void Clear() {
    std::unique_lock lock(mu_);
    data_.clear();
    locker_.reset();
  }

 private:
  using Entry = std::pair<std::string, V>;

  std::vector<Entry> Entries() const {
    std::shared_lock lock(mu_);
    std::vector<Entry> out;
    out.reserve(data_.size());
    for (const auto& [key, value] : data_) {
      if (key != kLockerKey) out.emplace_back(key, value);
    }
    return out;
  }

  std::unordered_map<std::string, V> Snapshot() const {
    std::unordered_map<std::string, V> out;
    for (auto& [key, value] : Entries()) out.emplace(std::move(key), std::move(value));
    return out;
  }

  // The creation lock, made on first use; the first one stays until Clear.
  std::shared_ptr<std::mutex> Locker() {
    std::unique_lock lock(mu_);
    if (!locker_) locker_ = std::make_shared<std::mutex>();
    return locker_;
  }

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, V> data_;
  std::shared_ptr<std::mutex> locker_;
};

}  // namespace tools::syncmap
