#pragma once
// The run-once guard: the pid file is written and the profiling listener
// started at most once per process.
#include <mutex>

namespace framework::app {

class appOnce {
 public:
  // True the first time each is asked in the process, false afterwards.
  bool Pid();
  bool Debug();

 private:
  std::mutex mu_;
  bool pid_ = false;
  bool debug_ = false;
};

appOnce& TheAppOnce();

}  // namespace framework::app
