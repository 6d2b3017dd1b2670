// The program's entry.
#include "build_info.h"
#include "framework/config/config.h"
#include "framework/utils/log/log.h"
#include "tools/request/transport.h"

int main() {
  // libcurl's global set-up, before any thread exists.
  tools::request::GlobalInit();
  auto& store = framework::config::Default();
  store.SetSearchDirs({"/etc/morvale", "/etc/morvale/stelvo"});
  if (auto st = store.Load(); !st) {
    framework::log::plain::Errorf("{}", st.error());
    framework::log::plain::Panicf("load config error: {}", st.error());
  }
  return 0;
}
