/*
 * Reads and writes a connected socket, waiting with poll before each recv or send so that a silent
 * peer costs at most the timeout per wait. Small reads are served from a buffer that one larger
 * recv fills, and the socket is asked again only when that buffer is used up. Calls interrupted by
 * a signal are repeated.
 */
#include "framework/server/kit/socket_stream.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace framework::server::kit {

namespace {

constexpr std::size_t kReadBuffer = 4096;

// 5 s and 500000 us give 5500; what is left below a millisecond is cut.
int Millis(std::time_t sec, std::time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// Positive when the socket is ready or has an error to report, 0 on timeout, negative when poll
// fails.
int PollFor(int sock, short events, int timeout_ms) {
  pollfd p{sock, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  return n;
}

// A socket whose peer is gone: readable with nothing to read, or broken.
bool PeerGone(int sock) {
  // A zero timeout only looks: a quiet connection with nothing to read counts as alive.
  if (PollFor(sock, POLLIN, 0) == 0) return false;
  char c;
  ssize_t n;
  do {
    // MSG_PEEK leaves the byte in place for the next real read.
    n = ::recv(sock, &c, 1, MSG_PEEK);
  } while (n < 0 && errno == EINTR);
  return n <= 0;
}

void Address(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  // NI_NUMERICHOST avoids a name lookup. On failure ip and port keep the caller's values.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return;
  ip = host;
  if (addr.ss_family == AF_INET)
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  else if (addr.ss_family == AF_INET6)
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
}

}  // namespace

bool WaitReadable(int sock, int timeout_ms) { return PollFor(sock, POLLIN, timeout_ms) > 0; }

SocketStream::SocketStream(int sock, std::time_t read_sec, std::time_t read_usec, std::time_t write_sec,
                           std::time_t write_usec)
    : sock_(sock), read_timeout_ms_(Millis(read_sec, read_usec)), write_timeout_ms_(Millis(write_sec, write_usec)) {}

bool SocketStream::is_readable() const { return PollFor(sock_, POLLIN, read_timeout_ms_) > 0; }

bool SocketStream::is_writable() const { return PollFor(sock_, POLLOUT, write_timeout_ms_) > 0 && !PeerGone(sock_); }

ssize_t SocketStream::read(char* ptr, std::size_t size) {
  // Buffered bytes go first, without waiting, even when they are fewer than size.
  if (buf_off_ < buf_len_) {
    const std::size_t n = std::min(size, buf_len_ - buf_off_);
    std::memcpy(ptr, buf_.data() + buf_off_, n);
    buf_off_ += n;
    return static_cast<ssize_t>(n);
  }
  if (!is_readable()) return -1;
  buf_off_ = buf_len_ = 0;
  auto recv_into = [this](char* to, std::size_t len) {
    ssize_t n;
    do {
      n = ::recv(sock_, to, len, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  };
  // A large read goes straight to the caller and spares the extra copy.
  if (size >= kReadBuffer) return recv_into(ptr, size);
  if (buf_.empty()) buf_.resize(kReadBuffer);
  const ssize_t n = recv_into(buf_.data(), buf_.size());
  if (n <= 0) return n;
  const std::size_t got = static_cast<std::size_t>(n);
  const std::size_t give = std::min(size, got);
  std::memcpy(ptr, buf_.data(), give);
  // If 100 bytes are asked for and 700 arrive, 100 are given now and the other 600 wait for later
  // reads.
  buf_off_ = give;
  buf_len_ = got;
  return static_cast<ssize_t>(give);
}

ssize_t SocketStream::write(const char* ptr, std::size_t size) {
  if (!is_writable()) return -1;
  ssize_t n;
  do {
    // May take fewer bytes than size, so the caller has to go on from the returned count.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, which by default ends
    // the process.
    n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void SocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Address(addr, len, ip, port);
}

void SocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Address(addr, len, ip, port);
}

}  // namespace framework::server::kit
