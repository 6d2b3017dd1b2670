/*
 * Runs a small HTTP/1.1 server on an IPv4 socket, with one thread accepting connections and one
 * more for each connection. AcceptLoop hands a new socket to Serve, which parses requests one
 * after another, calls the handler and lets SendReply write the answer with any delay or breakage
 * it asks for. Serve only marks its connection as done; the descriptor is closed by ReapFinished
 * or Stop after joining the thread, so its number cannot be reused while that thread still holds
 * it. The stopping_ flag ends the accept loop and cuts pauses short.
 */
#include "fakes/recorddevice/http_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace fakes {

namespace errors = framework::errors;

namespace {

// Tested before each further read, so a header block can exceed it by up to one 16 KiB chunk
// before the connection is dropped.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// Firmware images of a few hundred MiB come through the fake device.
constexpr std::size_t kMaxBodyBytes = 640 * 1024 * 1024;

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Header names ignore case in HTTP. The casts matter because tolower is undefined for negative
  // char values.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    default:
      // Clients go by the number, so a scripted 503 simply goes out as "503 Status".
      return "Status";
  }
}

// Reads more bytes into buf; false on close or error.
bool ReadMore(int fd, std::string& buf) {
  char chunk[16 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

}  // namespace

// Turns "a+b%2Fc" into "a b/c". A percent sign without two hex digits after it is kept as it
// stands.
std::string QueryUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first match wins, and a missing header looks the same as an empty one.
std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFold(k, name)) return v;
  return {};
}

// For "token=abc&mode" this gives "abc" for token, an empty string for mode and no value for
// anything else. The first of several equal names wins. Names are decoded before the comparison,
// and splitting comes before decoding so that an escaped & stays part of its value.
std::optional<std::string> HttpRequest::QueryValue(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    auto eq = pair.find('=');
    if (QueryUnescape(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : QueryUnescape(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {}

HttpServer::~HttpServer() { Stop(); }

std::string HttpServer::Address() const { return fmt::format("{}:{}", host_, port_); }

errors::Status HttpServer::Start(const std::string& host, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errors::Fail(fmt::format("socket: {}", std::strerror(errno)));
  // Allows binding a fixed port again while connections of an earlier run linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return errors::Fail("listen address is no IPv4 address: " + host);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 512) != 0) {
    // The text is taken before close, which may overwrite errno.
    std::string err = std::strerror(errno);
    ::close(fd);
    return errors::Fail(fmt::format("listen {}:{}: {}", host, port, err));
  }
  // Asks for the bound address, because with port 0 only the system knows which port it chose.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  host_ = host;
  port_ = ntohs(addr.sin_port);
  // These members are set before the thread starts because AcceptLoop reads them at once. Clearing
  // stopping_ lets a stopped server start again.
  listen_fd_ = fd;
  stopping_ = false;
  try {
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  } catch (const std::system_error& e) {
    ::close(fd);
    listen_fd_ = -1;
    return errors::Fail(std::string("start accept thread: ") + e.what());
  }
  return {};
}

void HttpServer::Stop() {
  if (listen_fd_ < 0) return;
  // The flag goes up before the shutdown wakes accept, so the loop sees it and returns. Joining
  // the accept thread next ensures that no connection is added once the list is taken below. A
  // repeated call ends at the check above.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::list<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard lock(mu_);
    conns.swap(conns_);
  }
  // All sockets are shut down before the first join, so threads blocked in recv wake together
  // instead of one after another.
  for (auto& c : conns) ::shutdown(c->fd, SHUT_RDWR);
  for (auto& c : conns) {
    if (c->thread.joinable()) c->thread.join();
    ::close(c->fd);
  }
}

// Called for each new connection, so finished ones hold their thread and descriptor until the next
// accept or Stop. The joins are short, since setting done is the last thing Serve does.
void HttpServer::ReapFinished() {
  std::list<std::unique_ptr<Conn>> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      if ((*it)->done.load()) {
        finished.push_back(std::move(*it));
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    if (c->thread.joinable()) c->thread.join();
    ::close(c->fd);
  }
}

void HttpServer::AcceptLoop() {
  while (!stopping_.load()) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (stopping_.load()) return;
      ::poll(nullptr, 0, 10);  // out of descriptors and the like: try again shortly
      continue;
    }
    // Header and body go out in separate sends, and trickled bodies byte by byte; without this
    // option the system could hold small pieces back and distort the timing.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++accepted_;
    // Has to come before mu_ is taken below, because it locks the same non-recursive mutex.
    ReapFinished();
    auto conn = std::make_unique<Conn>();
    conn->fd = fd;
    Conn* raw = conn.get();
    std::lock_guard lock(mu_);
    if (stopping_.load()) {
      ::close(fd);
      return;
    }
    try {
      // The thread keeps a raw pointer. Moving the unique_ptr into the list does not move the Conn
      // itself, and it is freed only after the thread has been joined.
      conn->thread = std::thread([this, raw] { Serve(raw); });
    } catch (const std::system_error&) {
      ::close(fd);
      continue;
    }
    conns_.push_back(std::move(conn));
  }
}

// Sleeps in slices of at most 10 ms so that Stop need not wait out a long scripted delay; false
// tells the caller to give up on the reply.
bool HttpServer::Pause(std::chrono::milliseconds d) const {
  auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    if (stopping_.load()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
  }
  return !stopping_.load();
}

void HttpServer::Serve(Conn* conn) {
  int fd = conn->fd;
  // Lives across requests: bytes received beyond one request are the start of the next on the same
  // connection.
  std::string buf;
  for (;;) {
    // The header block.
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > kMaxHeaderBytes || !ReadMore(fd, buf)) goto out;
    }
    {
      HttpRequest req;
      std::string_view head(buf.data(), end);
      auto line_end = head.find("\r\n");
      std::string_view request_line = head.substr(0, line_end);
      // Splitting at the first and last space takes "GET /a?b=1 HTTP/1.1" apart into three pieces.
      // With a single space both searches meet at the same spot, and the connection is closed.
      auto sp1 = request_line.find(' ');
      auto sp2 = request_line.rfind(' ');
      if (sp1 == std::string_view::npos || sp2 == sp1) goto out;
      req.method = std::string(request_line.substr(0, sp1));
      req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
      std::string version(request_line.substr(sp2 + 1));
      auto q = req.target.find('?');
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.query = req.target.substr(q + 1);
      std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
      while (!rest.empty()) {
        auto e = rest.find("\r\n");
        std::string_view line = rest.substr(0, e);
        auto colon = line.find(':');
        if (colon != std::string_view::npos)
          req.headers.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
        if (e == std::string_view::npos) break;
        rest.remove_prefix(e + 2);
      }
      // Only now may the block go, as the views used for parsing pointed into buf; everything kept
      // has been copied into req.
      buf.erase(0, end + 4);

      // The body: by length or in chunks.
      if (EqualFold(req.Header("Transfer-Encoding"), "chunked")) {
        for (;;) {
          std::size_t le;
          while ((le = buf.find("\r\n")) == std::string::npos)
            if (!ReadMore(fd, buf)) goto out;
          // Chunk sizes are hexadecimal: "1a" announces 26 bytes, and the loop below waits for 28
          // to include the closing CRLF.
          std::size_t size = std::stoul(buf.substr(0, le), nullptr, 16);
          buf.erase(0, le + 2);
          while (buf.size() < size + 2)
            if (!ReadMore(fd, buf)) goto out;
          if (size == 0) {
            buf.erase(0, 2);
            break;
          }
          req.body.append(buf, 0, size);
          buf.erase(0, size + 2);
          if (req.body.size() > kMaxBodyBytes) goto out;
        }
      } else if (auto cl = req.Header("Content-Length"); !cl.empty()) {
        std::size_t length = 0;
        try {
          length = std::stoul(cl);
        } catch (const std::exception&) {
          goto out;
        }
        if (length > kMaxBodyBytes) goto out;
        // Straight into the body: large uploads are not copied on the way.
        std::size_t got = std::min(length, buf.size());
        // With a length of 1000 and 300 bytes already buffered, those 300 are copied and the other
        // 700 are received in place. The size limit is checked first because the whole length is
        // allocated here.
        req.body.resize(length);
        std::copy_n(buf.data(), got, req.body.data());
        buf.erase(0, got);
        while (got < length) {
          ssize_t n = ::recv(fd, req.body.data() + got, length - got, 0);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) goto out;
          got += static_cast<std::size_t>(n);
        }
      }

      // Runs on this connection's thread, so the handler can be entered by several threads at once
      // and must guard its own data.
      HttpReply reply = handler_(req);
      if (!SendReply(fd, req, reply)) goto out;
      bool close = EqualFold(req.Header("Connection"), "close") || version == "HTTP/1.0";
      if (close) goto out;
    }
  }
out:
  ::shutdown(fd, SHUT_RDWR);
  // Must stay last: once it is set, another thread may join this one, close the descriptor and
  // free conn.
  conn->done = true;
}

// Returning false makes Serve close the connection, either because sending failed or because the
// reply asks for a break.
bool HttpServer::SendReply(int fd, const HttpRequest& req, const HttpReply& reply) {
  if (reply.delay.count() > 0 && !Pause(reply.delay)) return false;
  if (reply.close_without_reply) return false;
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, Reason(reply.status));
  bool has_type = false;
  for (const auto& [k, v] : reply.headers) {
    head += k + ": " + v + "\r\n";
    has_type = has_type || EqualFold(k, "Content-Type");
  }
  if (!has_type) head += "Content-Type: application/json; charset=utf-8\r\n";
  // Announces the full body even when only half of it will follow, which is how a client can tell
  // that the reply was cut off.
  head += fmt::format("Content-Length: {}\r\n\r\n", reply.body.size());
  if (!SendAll(fd, head)) return false;
  if (req.method == "HEAD") return true;
  if (reply.close_after_headers) {
    // Sends half the body, rounded down: 50 of 101 bytes.
    SendAll(fd, std::string_view(reply.body).substr(0, reply.body.size() / 2));
    return false;
  }
  if (reply.trickle.count() > 0) {
    // Pauses after each byte, the last included, so 20 bytes at 50 ms take at least a second.
    for (char c : reply.body) {
      if (!SendAll(fd, std::string_view(&c, 1)) || !Pause(reply.trickle)) return false;
    }
    return true;
  }
  // After an informational status no final reply follows: close.
  return SendAll(fd, reply.body) && reply.status >= 200;
}

}  // namespace fakes
