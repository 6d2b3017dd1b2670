#pragma once
// Signal handling of the process. SIGINT, SIGTERM and SIGTSTP are blocked in
// every thread and taken with sigwait: during start-up by the early waiter,
// afterwards by the thread that runs the application.
#include <chrono>
#include <functional>

#include "framework/utils/errors/errors.h"

namespace framework::app {

// Blocks SIGINT, SIGTERM and SIGTSTP in the calling thread and so in every
// thread started after it. The entry calls it before anything else.
void BlockSignals();

// Starts the early waiter: until the application takes over, SIGINT or
// SIGTERM ends the process at once (status 0) and SIGTSTP runs the suspend
// hooks. Later calls do nothing.
errors::Status StartEarlyWaiter();
// Hands the signals over to the caller: stops the early waiter; a signal it
// caught meanwhile is raised again so the caller's wait sees it.
void StopEarlyWaiter();

// Waits for SIGINT or SIGTERM and returns it; SIGTSTP runs the suspend hooks
// and the wait goes on.
int WaitShutdownSignal();

// Hooks of services: run on SIGTSTP (instead of suspending the process), and
// after the shutdown line before the process exits. Hooks must be short.
void OnSuspend(std::function<void()> hook);
void OnShutdown(std::function<void()> hook);
void RunSuspendHooks();
// Runs the shutdown hooks in order on a thread of their own and waits for
// them at most `budget` in all.
void RunShutdownHooks(std::chrono::milliseconds budget);

}  // namespace framework::app
