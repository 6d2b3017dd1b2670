// The socket side of the engine: accepts connections, serves each on a
// thread of its own, reads requests through the connection's stream and
// hands every request whose head passed to Engine::Dispatch.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include "framework/server/kit/conn_stream.h"
#include "framework/server/kit/connection_table.h"
#include "framework/server/kit/engine_impl.h"
#include "framework/server/kit/response_writer.h"
#include "framework/server/kit/task_queue.h"
#include "framework/server/kit/text.h"
#include "framework/tools/errno_text.h"
#include "framework/utils/log/log.h"

namespace framework::server::kit {

namespace {

// After an answer that ends the connection early, the client's remaining
// bytes are read and dropped for a while (nothing is kept), so that a client
// still sending a refused body reads its answer instead of a reset. Bounded
// in time and bytes like any connection's work.
constexpr auto kLinger = std::chrono::seconds(5);
constexpr std::size_t kLingerBytes = std::size_t{64} << 20;
constexpr std::size_t kBodyPiece = 16384;

// Splits a target into its decoded path and query values.
void SplitTarget(Request& req) {
  const std::string_view t = req.target;
  const std::size_t q = t.find('?');
  req.path = PercentDecode(t.substr(0, q), false);
  if (q != std::string_view::npos) {
    for (auto& [k, v] : ParseQueryText(t.substr(q + 1))) req.query.emplace_back(std::move(k), std::move(v));
  }
}

// Request bodies are never decoded: one with any coding but identity is
// refused before it is read (RFC 9110 15.5.16).
bool EncodedBody(const Headers& headers) {
  for (const auto& [k, v] : headers) {
    if (!EqualFold(k, "Content-Encoding")) continue;
    const std::string_view value = TrimSpace(v);
    if (!value.empty() && !EqualFold(value, "identity")) return true;
  }
  return false;
}

// Gives back a connection's socket and table entry however its serving ends.
struct SocketGuard {
  int fd;
  ~SocketGuard() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
};

}  // namespace

class Listener {
 public:
  Listener(Engine& engine, const Options& opts)
      : engine_(engine),
        opts_(opts),
        admission_(opts.max_busy_handlers, opts.busy_handler_slice),
        table_(opts.max_connections_per_address, EvictAbove(opts.max_connections)),
        threads_(std::max<std::size_t>(1, opts.max_connections), opts.start_connection_thread,
                 opts.spare_connection_threads, opts.spare_thread_wait) {
    stream_limits_.read_timeout = opts.read_timeout;
    stream_limits_.write_timeout = opts.write_timeout;
    stream_limits_.head_timeout = opts.head_timeout;
    stream_limits_.max_head_bytes = opts.max_head_bytes;
    stream_limits_.max_header_count = opts.max_header_count;
    stream_limits_.min_body_rate = opts.min_body_rate;
    stream_limits_.body_rate_grace = opts.head_timeout;
  }
  ~Listener() {
    Stop();
    threads_.Shutdown();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  errors::Result<int> Bind(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found); rc != 0)
      return errors::Fail(fmt::format("listen tcp {}:{}: {}", host, port, ::gai_strerror(rc)));
    std::string why = "no address";
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, std::max(1, opts_.listen_backlog)) != 0) {
        why = framework::tools::ErrnoText(errno);
        ::close(fd);
        continue;
      }
      sockaddr_storage bound{};
      socklen_t len = sizeof bound;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
      const int got = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
      ::freeaddrinfo(found);
      listen_fd_ = fd;
      return got;
    }
    ::freeaddrinfo(found);
    return errors::Fail(fmt::format("listen tcp {}:{}: {}", host, port, why));
  }

  errors::Status Serve() {
    if (listen_fd_ < 0) return errors::Fail("http server: not bound");
    while (!stopping_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) break;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: give the connections time to end.
          ::poll(nullptr, 0, 10);
          continue;
        }
        if (errno == EINVAL) break;  // shut down by Stop
        return errors::Fail("http server: accept: " + framework::tools::ErrnoText(errno));
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (!threads_.Enqueue([this, fd] { ServeSocket(fd); })) ::close(fd);
    }
    threads_.Shutdown();
    return {};
  }

  void Stop() {
    stopping_ = true;
    // Wakes the accepting thread (and a later Serve ends at once).
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  }

  // Serves one connection's requests in turn until it ends; with a table
  // entry, marks the waits between requests as idle.
  void ServeConnection(Transport& transport, const ConnectionTable::Id* id) {
    ConnStream strm(transport, stream_limits_);
    const int idle_ms = static_cast<int>(opts_.keep_alive_timeout.count() * 1000);
    for (std::size_t left = std::max<std::size_t>(1, opts_.keep_alive_max_count); left > 0 && !stopping_; --left) {
      if (id != nullptr) table_.SetIdle(*id, !strm.HasBuffered());
      RequestHead head;
      const HeadRead got = strm.ReadHead(idle_ms, head);
      if (id != nullptr) table_.SetIdle(*id, false);
      const auto start = std::chrono::steady_clock::now();
      if (got == HeadRead::kTooLarge) {
        Refuse(strm, transport, 431, head, start);
        break;
      }
      if (got != HeadRead::kReady) break;
      if (head.status != 0) {
        log::Debugf("request from {} refused: {}", transport.RemoteIp(), head.why);
        Refuse(strm, transport, head.status, head, start);
        break;
      }
      if (!Serve(strm, transport, std::move(head), left == 1, start)) break;
    }
  }

 private:
  static std::size_t EvictAbove(std::size_t max_connections) {
    return max_connections - std::max<std::size_t>(1, max_connections / 16);
  }

  void ServeSocket(int sock) {
    SocketGuard closer{sock};
    SocketTransport transport(sock);
    const std::string peer = transport.RemoteIp();
    const auto id = table_.Open(peer, sock, opts_.trusted_proxies.Contains(peer));
    if (!id) return;
    struct EntryGuard {
      ConnectionTable& table;
      ConnectionTable::Id id;
      ~EntryGuard() { table.Close(id); }
    } entry{table_, *id};
    try {
      ServeConnection(transport, &*id);
    } catch (const std::exception& e) {
      log::Errorf("connection from {} ended: {}", transport.RemoteIp(), e.what());
    } catch (...) {
      log::Errorf("connection from {} ended by an unknown exception", transport.RemoteIp());
    }
  }

  // Answers a request refused before any handler saw it, and ends the
  // connection.
  void Refuse(ConnStream& strm, const Transport& transport, int status, const RequestHead& head,
              std::chrono::steady_clock::time_point start) {
    Request req;
    req.method = head.method;
    req.target = head.target;
    SplitTarget(req);
    req.remote_ip = req.peer_ip = transport.RemoteIp();
    req.remote_port = transport.RemotePort();
    Context ctx(std::move(req));
    RequestID()(ctx);
    const std::string request_id = ctx.Resp().Header("X-Request-Id");
    SetRefusal(ctx.Resp(), status);
    ctx.Resp().SetHeader("X-Request-Id", request_id);
    Tell(ctx, status, request_id, start);
    WriteAnswer(strm, ctx.Resp(), {.head_request = head.method == "HEAD", .close = true});
    strm.Linger(kLinger, kLingerBytes);
  }

  // Serves one request whose head passed; false when the connection ends.
  bool Serve(ConnStream& strm, const Transport& transport, RequestHead head, bool last,
             std::chrono::steady_clock::time_point start) {
    Request req;
    req.method = std::move(head.method);
    req.target = std::move(head.target);
    SplitTarget(req);
    req.headers = std::move(head.headers);
    req.peer_ip = transport.RemoteIp();
    req.remote_ip = opts_.trusted_proxies.ClientOf(req.peer_ip, req.headers);
    req.remote_port = transport.RemotePort();
    const bool head_request = req.method == "HEAD";
    bool close = last || !head.keep_alive;

    Context ctx(Request{}, opts_.limits);
    if (EncodedBody(req.headers)) {
      ctx.Req() = std::move(req);
      RequestID()(ctx);
      const std::string request_id = ctx.Resp().Header("X-Request-Id");
      SetRefusal(ctx.Resp(), 415);
      ctx.Resp().SetHeader("X-Request-Id", request_id);
    } else {
      if (head.has_body) {
        BodyReader br;
        br.plain = [&strm](const BodyReader::Sink& sink) {
          char piece[kBodyPiece];
          while (true) {
            const ssize_t n = strm.ReadBody(piece, sizeof piece);
            if (n == 0) return true;
            if (n < 0 || !sink(piece, static_cast<std::size_t>(n))) return false;
          }
        };
        req.SetBodyReader(std::move(br));
      }
      ctx.Req() = std::move(req);
      const auto asked = std::chrono::steady_clock::now();
      Admission::Pass pass(admission_, opts_.caller_of ? opts_.caller_of(ctx.Req()) : ctx.Req().remote_ip);
      if (opts_.on_admission_wait) opts_.on_admission_wait(std::chrono::steady_clock::now() - asked);
      engine_.Dispatch(ctx);
    }
    // What the handlers left of the body is dropped when short; else the
    // connection ends after the answer, and a body whose framing broke is
    // answered 400, one that came too slowly 408.
    bool linger = false;
    if (!strm.DrainBody(opts_.max_drain_bytes)) {
      close = true;
      linger = true;
      if (strm.FramingError() || strm.TooSlow()) {
        const std::string id = ctx.Resp().Header("X-Request-Id");
        SetRefusal(ctx.Resp(), strm.FramingError() ? 400 : 408);
        ctx.Resp().SetHeader("X-Request-Id", id);
      }
    }
    ctx.DropTempFiles();
    const int status = ctx.Resp().Status();
    const std::string request_id = ctx.Resp().Header("X-Request-Id");
    // Told before the answer leaves: a client that has it finds it counted.
    Tell(ctx, status, request_id, start);
    const bool written = WriteAnswer(strm, ctx.Resp(), {.head_request = head_request, .close = close});
    if (linger && written) strm.Linger(kLinger, kLingerBytes);
    return written && !close;
  }

  // Tells the observer; its failure never ends the connection's serving.
  void Tell(Context& ctx, int status, std::string_view request_id, std::chrono::steady_clock::time_point start) {
    if (!opts_.on_answered) return;
    try {
      opts_.on_answered(Answered{ctx, status, request_id, std::chrono::steady_clock::now() - start});
    } catch (const std::exception& e) {
      log::Errorf("access observer failed: {}", e.what());
    }
  }

  Engine& engine_;
  Options opts_;
  Admission admission_;
  ConnectionTable table_;
  StreamLimits stream_limits_;
  std::atomic<bool> stopping_{false};
  int listen_fd_ = -1;
  ThreadPerConnection threads_;
};

ListenerPtr MakeListener(Engine& engine, const Options& opts) { return ListenerPtr(new Listener(engine, opts)); }
void ListenerDeleter::operator()(Listener* l) const { delete l; }
errors::Result<int> ListenerBind(Listener& l, const std::string& host, int port) { return l.Bind(host, port); }
errors::Status ListenerServe(Listener& l) { return l.Serve(); }
void ListenerStop(Listener& l) { l.Stop(); }
void ListenerServeConnection(Listener& l, Transport& transport) { l.ServeConnection(transport, nullptr); }

}  // namespace framework::server::kit
