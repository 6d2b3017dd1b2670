/*
 * Brings a config store up at start-up: search directories first, then the load, the file watch
 * and the environment override. Only a failed load stops the sequence.
 */
#include "init/load_config.h"

#include "framework/utils/log/log.h"

namespace init {

namespace log = framework::log;

std::vector<std::filesystem::path> DefaultConfigDirs() { return {"/etc/morvale", "/etc/morvale/stelvo"}; }

framework::errors::Status loadConfig(framework::config::Store& store, const std::vector<std::filesystem::path>& dirs,
                                     std::chrono::milliseconds watch_poll) {
  store.SetSearchDirs(dirs);
  if (auto st = store.Load(); !st) {
    log::plain::Errorf("{}", st.error());
    return st;
  }
  if (auto st = store.StartWatch(watch_poll); !st) {
    // Without a watch the settings still hold; later edits need a restart.
    log::plain::Errorf("{}", st.error());
  }
  store.SetEnvOverride(true);
  return {};
}

void MustLoadConfig(framework::config::Store& store, const std::vector<std::filesystem::path>& dirs) {
  // loadConfig has already logged the same error at error level; the panic line adds the prefix
  // and ends the process with status 2.
  if (auto st = loadConfig(store, dirs); !st) log::plain::Panicf("load config error: {}", st.error());
}

}  // namespace init
