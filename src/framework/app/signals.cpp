/*
 * Turns SIGINT, SIGTERM and SIGTSTP from asynchronous interrupts into values that one thread
 * collects at a time. BlockSignals has to run before other threads exist, since a thread inherits
 * its creator's mask. EarlyLoop then polls for signals until StopEarlyWaiter sets the stop flag
 * and sees it confirmed, after which WaitShutdownSignal can take over. Both waiters answer SIGTSTP
 * by running the suspend hooks, which are kept with the shutdown hooks in one mutex-guarded
 * registry.
 */
#include "framework/app/signals.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/utils/log/log.h"

namespace framework::app {
namespace {

constexpr auto kTag = "[COMM-APP]";

sigset_t ShutdownSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGTSTP);
  return set;
}

struct Hooks {
  std::mutex mu;
  std::vector<std::function<void()>> suspend;
  std::vector<std::function<void()>> shutdown;
};
Hooks& TheHooks() {
  static auto* h = new Hooks();  // lives until the process ends
  return *h;
}

struct Early {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool stop = false;
  bool stopped = false;
};
Early& TheEarly() {
  // Never destroyed, because the detached waiter may still use the mutex while the process exits.
  static auto* e = new Early();
  return *e;
}

void EarlyLoop() {
  Early& e = TheEarly();
  sigset_t set = ShutdownSet();
  for (;;) {
    {
      std::lock_guard lock(e.mu);
      if (e.stop) {
        e.stopped = true;
        e.cv.notify_all();
        return;
      }
    }
    // A wait of 100 ms bounds how long a stop request goes unnoticed; a timeout gives -1 and leads
    // back to the check above.
    timespec wait{0, 100'000'000};
    int sig = sigtimedwait(&set, nullptr, &wait);
    if (sig < 0) continue;
    if (sig == SIGTSTP) {
      RunSuspendHooks();
      continue;
    }
    // Decided under the lock: if stop is set, the signal is raised again before stopped is
    // announced, so it is already pending when StopEarlyWaiter returns.
    std::unique_lock lock(e.mu);
    if (e.stop) {
      // The application is taking over: leave the signal pending for it.
      ::kill(::getpid(), sig);
      e.stopped = true;
      e.cv.notify_all();
      return;
    }
    lock.unlock();
    log::Infof("{} signal SIG{} during start-up, exit", kTag, sigabbrev_np(sig));
    log::Exit(0);
  }
}

}  // namespace

void BlockSignals() {
  sigset_t set = ShutdownSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

errors::Status StartEarlyWaiter() {
  Early& e = TheEarly();
  {
    std::lock_guard lock(e.mu);
    if (e.started) return {};
    e.started = true;
  }
  try {
    std::thread(EarlyLoop).detach();
  } catch (const std::system_error& err) {
    std::lock_guard lock(e.mu);
    // Cleared again so that StopEarlyWaiter returns at once instead of waiting for a thread that
    // never ran.
    e.started = false;
    return errors::Fail(std::string("start signal waiter: ") + err.what());
  }
  return {};
}

void StopEarlyWaiter() {
  Early& e = TheEarly();
  std::unique_lock lock(e.mu);
  if (!e.started) return;
  e.stop = true;
  e.cv.wait(lock, [&] { return e.stopped; });
}

int WaitShutdownSignal() {
  sigset_t set = ShutdownSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGTSTP) {
      RunSuspendHooks();
      continue;
    }
    return sig;
  }
}

void OnSuspend(std::function<void()> hook) {
  auto& h = TheHooks();
  std::lock_guard lock(h.mu);
  h.suspend.push_back(std::move(hook));
}

void OnShutdown(std::function<void()> hook) {
  auto& h = TheHooks();
  std::lock_guard lock(h.mu);
  h.shutdown.push_back(std::move(hook));
}

void RunSuspendHooks() {
  std::vector<std::function<void()>> hooks;
  {
    auto& h = TheHooks();
    std::lock_guard lock(h.mu);
    // Copied so the hooks run without the mutex; a hook that registers another one would otherwise
    // deadlock.
    hooks = h.suspend;
  }
  for (auto& hook : hooks) hook();
}

void RunShutdownHooks(std::chrono::milliseconds budget) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the hook thread, which may still set done after this function has timed out and
  // returned.
  auto state = std::make_shared<Done>();
  std::vector<std::function<void()>> hooks;
  {
    auto& h = TheHooks();
    std::lock_guard lock(h.mu);
    hooks = h.shutdown;
  }
  if (hooks.empty()) return;
  try {
    // Detached and owning its copies: a hook that overruns is left behind
    // when the process exits.
    std::thread([state, hooks = std::move(hooks)] {
      for (auto& hook : hooks) hook();
      std::lock_guard lock(state->mu);
      state->done = true;
      state->cv.notify_all();
    }).detach();
  } catch (const std::system_error& err) {
    log::Errorf("{} shutdown hooks not run: {}", kTag, err.what());
    return;
  }
  std::unique_lock lock(state->mu);
  // The budget covers all hooks together: with 3000 ms and two hooks of 2 s each, the wait ends
  // during the second.
  if (!state->cv.wait_for(lock, budget, [&] { return state->done; })) {
    log::Warnf("{} shutdown hooks did not finish within {}ms", kTag, budget.count());
  }
}

}  // namespace framework::app
