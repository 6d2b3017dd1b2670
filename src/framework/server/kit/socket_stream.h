#pragma once
// One connection's socket as the library's request reader and writer see
// it, with the library's timeouts: the listener serves connections itself
// (see HttpServer in listener.cpp), so it needs the stream the library
// keeps to itself. Pulls in httplib.h; include it only where the library
// is used.
#include <httplib.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace framework::server::kit {

class SocketStream : public httplib::Stream {
 public:
  SocketStream(int sock, std::time_t read_sec, std::time_t read_usec, std::time_t write_sec, std::time_t write_usec);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return sock_; }

 private:
  int sock_;
  int read_timeout_ms_;
  int write_timeout_ms_;
  // Small reads (a request line at a time) are served from one larger recv.
  std::vector<char> buf_;
  std::size_t buf_off_ = 0;
  std::size_t buf_len_ = 0;
};

// Waits up to timeout_ms for the socket to become readable (data or the
// peer's close); false on timeout or error.
bool WaitReadable(int sock, int timeout_ms);

}  // namespace framework::server::kit
