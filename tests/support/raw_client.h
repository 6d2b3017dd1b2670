#pragma once
// A client that speaks HTTP/1.1 byte by byte, as an attacker would: raw
// requests in, the answers read back and split by their Content-Length.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kittest {

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

// The answers in out, in order; a trailing partial answer is left out.
inline std::vector<Answer> SplitAnswers(std::string_view out) {
  std::vector<Answer> answers;
  while (out.starts_with("HTTP/1.1 ")) {
    const auto end = out.find("\r\n\r\n");
    if (end == std::string_view::npos) break;
    Answer a;
    a.head = std::string(out.substr(0, end + 2));
    a.status = std::atoi(std::string(out.substr(9, 3)).c_str());
    std::size_t length = 0;
    const auto cl = a.head.find("Content-Length: ");
    if (cl != std::string::npos) length = std::strtoull(a.head.c_str() + cl + 16, nullptr, 10);
    if (out.size() < end + 4 + length) break;
    a.body = std::string(out.substr(end + 4, length));
    out.remove_prefix(end + 4 + length);
    answers.push_back(std::move(a));
  }
  return answers;
}

class RawClient {
 public:
  // Connects to 127.0.0.1:port from the given loopback address.
  explicit RawClient(int port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }

  // Sends the bytes while reading whatever comes back (a server that
  // refuses early stops reading), then reads until the server closes or
  // stays silent for `quiet`. Answers read so far are kept in Received().
  void Send(std::string_view bytes, std::chrono::milliseconds quiet = std::chrono::milliseconds(700)) {
    while (!bytes.empty() && !closed_) {
      pollfd p{fd_, POLLIN | POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
      if ((p.revents & POLLIN) != 0) ReadSome();
      if ((p.revents & POLLOUT) != 0) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      if ((p.revents & (POLLERR | POLLHUP)) != 0) break;
    }
    ReadUntilQuiet(quiet);
  }
  // Sends `bytes` up to `times` times, as long as the server keeps the
  // connection: a body far larger than the client ever holds.
  void SendRepeatedWhileOpen(std::string_view bytes, int times, std::chrono::milliseconds quiet) {
    for (int i = 0; i < times && !closed_; ++i) Send(bytes, quiet);
  }
  void ReadUntilQuiet(std::chrono::milliseconds quiet) {
    while (!closed_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return;
      ReadSome();
    }
  }
  // Waits up to `limit` for the server to close; true when it did.
  bool WaitClosed(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!closed_ && std::chrono::steady_clock::now() < until) ReadUntilQuiet(std::chrono::milliseconds(50));
    return closed_;
  }
  void ShutWrite() { ::shutdown(fd_, SHUT_WR); }

  const std::string& Received() const { return received_; }
  std::vector<Answer> Answers() const { return SplitAnswers(received_); }
  // The server closed the connection (or reset it).
  bool Closed() const { return closed_; }

 private:
  void ReadSome() {
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0)
      received_.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EAGAIN)
      closed_ = true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

}  // namespace kittest
