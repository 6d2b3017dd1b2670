#pragma once
// Plain sockets to the web API for requests no HTTP client library would
// send: bodies and heads of any size and pace, from any loopback address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "e2e/server_process.h"
#include "framework/utils/json/json.h"

namespace rawhttp {

// A socket to the web API bound to `from` (a loopback address); blocking
// with the given time limit on each send and receive, or non-blocking
// (connect in progress) when `blocking` is false. -1 on failure.
inline int Dial(const char* from, bool blocking, std::chrono::seconds limit = std::chrono::seconds(5)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const timeval tv{.tv_sec = static_cast<time_t>(limit.count()), .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(e2e::kApiPort));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// False when the server closed or the time limit passed first.
inline bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Answer {
  int http = 0;         // 0: no answer
  long long code = -1;  // the envelope's "status"; -1 without one
  framework::json::Json data;
};

// Reads one answer (its body up to `max_body` bytes) within the socket's
// time limits.
inline Answer ReadAnswer(int fd, std::size_t max_body = 8u << 20) {
  Answer a;
  std::string in;
  char buf[16384];
  std::size_t head_end = std::string::npos;
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos && in.size() < (64u << 10)) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return a;
    in.append(buf, static_cast<std::size_t>(n));
  }
  if (head_end == std::string::npos || !in.starts_with("HTTP/1.1 ") || in.size() < 12) return a;
  a.http = std::atoi(in.c_str() + 9);
  std::string head = in.substr(0, head_end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = head.find("\r\ncontent-length:");
  const std::size_t length = at == std::string::npos
                                 ? max_body
                                 : std::min<std::size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10), max_body);
  std::string body = in.substr(head_end + 4);
  while (body.size() < length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  if (auto j = framework::json::Parse(body); j && j->is_object()) {
    if ((*j)["status"].is_number_integer()) a.code = (*j)["status"].get<long long>();
    a.data = (*j)["data"];
  }
  return a;
}

}  // namespace rawhttp
