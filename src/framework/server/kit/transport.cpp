#include "framework/server/kit/transport.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace framework::server::kit {

namespace {

int PollFor(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  return n;
}

void Address(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return;
  ip = host;
  if (addr.ss_family == AF_INET)
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  else if (addr.ss_family == AF_INET6)
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
}

}  // namespace

SocketTransport::SocketTransport(int fd) : fd_(fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Address(addr, len, remote_ip_, remote_port_);
  len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Address(addr, len, local_ip_, local_port_);
}

bool SocketTransport::WaitReadable(int timeout_ms) { return PollFor(fd_, POLLIN, timeout_ms) > 0; }

// Writable is all that counts: a client that has shut its writing side
// (its end of input reached us) still reads the answer.
bool SocketTransport::WaitWritable(int timeout_ms) { return PollFor(fd_, POLLOUT, timeout_ms) > 0; }

ssize_t SocketTransport::Recv(char* p, std::size_t n) {
  ssize_t got;
  do {
    got = ::recv(fd_, p, n, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

ssize_t Transport::Discard(std::size_t n) {
  std::array<char, 16384> scratch;
  return Recv(scratch.data(), std::min(n, scratch.size()));
}

// TCP drops what MSG_TRUNC asks for in the kernel, without copying it out:
// a refused upload's rest costs no copy and a call per megabyte.
ssize_t SocketTransport::Discard(std::size_t n) {
  ssize_t got;
  do {
    got = ::recv(fd_, nullptr, n, MSG_TRUNC);
  } while (got < 0 && errno == EINTR);
  return got;
}

ssize_t SocketTransport::Send(const char* p, std::size_t n) {
  ssize_t sent;
  do {
    sent = ::send(fd_, p, n, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

void SocketTransport::CloseWrite() { ::shutdown(fd_, SHUT_WR); }

}  // namespace framework::server::kit
