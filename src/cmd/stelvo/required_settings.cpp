#include "cmd/stelvo/required_settings.h"

#include <array>
#include <string_view>

#include "framework/config/config.h"
#include "framework/utils/log/log.h"

namespace stelvo {

namespace {

struct Required {
  std::string_view section;  // decoded whole (no override), else empty
  std::string_view key;
};

constexpr std::array kRequired{
    Required{"mysql", "password"},
    Required{"redis", "password"},
    Required{"", "mqtt.password"},
    Required{"", "mqtt.signSalt"},
};

}  // namespace

std::vector<std::string> EmptyRequiredSettings(const framework::config::Store& store) {
  std::vector<std::string> empty;
  for (const Required& r : kRequired) {
    if (r.section.empty()) {
      if (store.GetString(r.key).empty()) empty.emplace_back(r.key);
    } else if (store.GetSection(r.section).String(r.key).empty()) {
      empty.push_back(std::string(r.section) + "." + std::string(r.key));
    }
  }
  return empty;
}

void RefuseEmptyRequiredSettings(const framework::config::Store& store) {
  const auto empty = EmptyRequiredSettings(store);
  if (empty.empty()) return;
  for (const auto& key : empty) {
    framework::log::plain::Errorf("required setting {} is empty: set it in {}", key, store.FilePath().string());
  }
  framework::log::Exit(1);
}

}  // namespace stelvo
