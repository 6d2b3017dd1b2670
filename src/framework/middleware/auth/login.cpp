/*
 * Keeps one process-wide login table and starts its sweeper once. A failed start is logged and
 * leaves the flag unset, so the next Init() tries again.
 */
#include "framework/middleware/auth/login.h"

#include <memory>
#include <mutex>

#include "framework/middleware/auth/login_table.h"
#include "framework/utils/log/log.h"

namespace framework::middleware::auth {
namespace {

struct Process {
  std::mutex mutex;
  // Owned by a shared_ptr because clean() gives its thread a weak_from_this().
  std::shared_ptr<loginUsers> users = std::make_shared<loginUsers>();
  bool cleaning = false;
};

// Never destroyed: the sweeper may outlive main.
Process& Table() {
  static auto* p = new Process;
  return *p;
}

}  // namespace

void Init() {
  Process& p = Table();
  std::lock_guard lock(p.mutex);
  if (p.cleaning) return;
  if (auto st = p.users->clean(cleanInterval); !st) {
    log::Errorf("start login table sweeper failed, {}", st.error());
    return;
  }
  p.cleaning = true;
}

void SetTokenLen(int n) { Table().users->SetTokenLen(n); }

}  // namespace framework::middleware::auth
