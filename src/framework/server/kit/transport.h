#pragma once
// What one connection is served over: a socket, or bytes in memory (tests
// and the fuzz target drive the request loop without a network).
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace framework::server::kit {

class Transport {
 public:
  virtual ~Transport() = default;
  // Waits up to timeout_ms for bytes or the end of the input; false when
  // none came in time.
  virtual bool WaitReadable(int timeout_ms) = 0;
  virtual bool WaitWritable(int timeout_ms) = 0;
  // 0 at the end of the input, negative on an error.
  virtual ssize_t Recv(char* p, std::size_t n) = 0;
  virtual ssize_t Send(const char* p, std::size_t n) = 0;
  // Reads up to n bytes and drops them; returns as Recv does.
  virtual ssize_t Discard(std::size_t n);
  // Nothing more will be sent; reading goes on.
  virtual void CloseWrite() = 0;
  virtual std::string RemoteIp() const = 0;
  virtual int RemotePort() const = 0;
  virtual std::string LocalIp() const = 0;
  virtual int LocalPort() const = 0;
};

// A connected socket; the caller keeps and closes it.
class SocketTransport : public Transport {
 public:
  explicit SocketTransport(int fd);
  bool WaitReadable(int timeout_ms) override;
  bool WaitWritable(int timeout_ms) override;
  ssize_t Recv(char* p, std::size_t n) override;
  ssize_t Send(const char* p, std::size_t n) override;
  ssize_t Discard(std::size_t n) override;
  void CloseWrite() override;
  std::string RemoteIp() const override { return remote_ip_; }
  int RemotePort() const override { return remote_port_; }
  std::string LocalIp() const override { return local_ip_; }
  int LocalPort() const override { return local_port_; }

 private:
  int fd_;
  std::string remote_ip_;
  int remote_port_ = 0;
  std::string local_ip_;
  int local_port_ = 0;
};

}  // namespace framework::server::kit
