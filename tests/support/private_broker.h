#pragma once
// A Mosquitto broker of a test's own, with the password and ACL files of the
// shared test broker. On the fixed port 8883 it must run in a private network
// namespace (the test executable is wrapped with `unshare -rn`); it never
// touches the shared broker.
#include <sys/types.h>

#include <string>

#include "framework/utils/errors/errors.h"

namespace testsupport {

// Brings the loopback interface up (a new network namespace has it down).
framework::errors::Status BringLoopbackUp();
// Whether something accepts TCP connections on 127.0.0.1:port.
bool PortOpen(int port);

class PrivateBroker {
 public:
  explicit PrivateBroker(int port = 8883);
  ~PrivateBroker();
  PrivateBroker(const PrivateBroker&) = delete;
  PrivateBroker& operator=(const PrivateBroker&) = delete;

  // Starts mosquitto and waits until it accepts connections; fails when the
  // port is taken already (the shared broker: not in a namespace).
  framework::errors::Status Start();
  void Stop();  // SIGTERM and wait
  void Kill();  // SIGKILL and wait
  bool Running() const { return pid_ > 0; }
  int Port() const { return port_; }
  std::string LogText() const;

 private:
  int port_;
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace testsupport
