/*
 * Collects the keys of the required settings whose stored value is empty and, when there are any,
 * logs one line for each before ending the process, so that one refused start names them all and
 * not just the first.
 */
#include "cmd/stelvo/required_settings.h"

#include "cmd/settings/list.h"
#include "framework/config/setting.h"
#include "framework/utils/log/log.h"

namespace stelvo {

std::vector<std::string> EmptyRequiredSettings(const framework::config::Store& store) {
  std::vector<std::string> empty;
  for (const auto& s : cmd::settings::All()) {
    if (s.required && framework::config::Raw(store, s).empty()) empty.emplace_back(s.key);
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
