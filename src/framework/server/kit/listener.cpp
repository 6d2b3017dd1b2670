// The socket side of the engine, on cpp-httplib: one catch-all handler per
// method hands every request to Engine::Dispatch; the library's own
// routing, range slicing and thread pool are not used.
#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "framework/server/kit/conn_stream.h"
#include "framework/server/kit/connection_table.h"
#include "framework/server/kit/engine_impl.h"
#include "framework/server/kit/request_head.h"
#include "framework/server/kit/response_headers.h"
#include "framework/server/kit/task_queue.h"
#include "framework/server/kit/text.h"
#include "framework/utils/log/log.h"

namespace framework::server::kit {

namespace {

// The library's server with connections served by our own loop: this
// version of the library cannot refuse a connection from its task queue
// (it would serve it on the accepting thread), so a refused one must be
// closed here; the library reads and answers one request at a time from
// the connection's stream.
class HttpServer : public httplib::Server {
 public:
  int ListenFd() const { return svr_sock_; }
  // Serves an accepted socket on its connection's thread.
  std::function<bool(int sock)> serve_socket;
  bool ProcessRequest(httplib::Stream& strm, bool last, bool& closed) {
    return process_request(strm, last, closed, nullptr);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    const bool ok = !t_connection_refused && serve_socket(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

// The request being served on this thread, as Handle needs it.
struct Served {
  ConnStream* stream = nullptr;
  std::vector<std::string> ranges;
  bool must_close = false;
};
thread_local Served* t_served = nullptr;

// After an answer that ends the connection early, the client's remaining
// bytes are read and dropped for a while (nothing is kept), so that a client
// still sending a refused body reads its answer instead of a reset. Bounded
// in time and bytes like any connection's work.
constexpr auto kLinger = std::chrono::seconds(5);
constexpr std::size_t kLingerBytes = std::size_t{64} << 20;

thread_local std::chrono::steady_clock::time_point t_request_start;
thread_local bool t_request_started = false;

// Appends d with three decimals in the largest unit below the value
// ("1.234ms"), right-aligned in 13 columns as the access log shows it.
void AppendDuration(std::string& out, std::chrono::nanoseconds d) {
  auto n = static_cast<std::uint64_t>(d.count());
  const char* unit = "µs";
  std::uint64_t milli = n;  // thousandths of the unit
  if (n >= 1000000000ULL) {
    unit = "s";
    milli = n / 1000000;
  } else if (n >= 1000000ULL) {
    unit = "ms";
    milli = n / 1000;
  }
  char buf[48];
  char* end = std::to_chars(buf, buf + 24, milli / 1000).ptr;
  std::uint64_t frac = milli % 1000;
  *end++ = '.';
  *end++ = static_cast<char>('0' + frac / 100);
  *end++ = static_cast<char>('0' + frac / 10 % 10);
  *end++ = static_cast<char>('0' + frac % 10);
  for (const char* u = unit; *u != '\0'; ++u) *end++ = *u;
  auto len = static_cast<std::size_t>(end - buf);
  if (len < 13) out.append(13 - len, ' ');
  out.append(buf, len);
}

void WriteStdout(std::string_view line) {
  // One write per line keeps lines whole across connection threads.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Whether the request announces a body: a length or chunked coding (the
// first Transfer-Encoding header, as the library reads it). Read from our
// copy of the headers, without the library's case-folding lookups.
bool HasBody(const Headers& headers) {
  bool te_seen = false;
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, "Content-Length")) return true;
    if (!te_seen && EqualFold(k, "Transfer-Encoding")) {
      te_seen = true;
      std::string te = v;
      std::transform(te.begin(), te.end(), te.begin(),
                     [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
      if (te.find("chunked") != std::string::npos) return true;
    }
  }
  return false;
}

constexpr std::size_t kFileChunk = std::size_t{256} * 1024;

}  // namespace

class Listener {
 public:
  Listener(Engine& engine, const Options& opts)
      : engine_(engine),
        opts_(opts),
        admission_(opts.max_busy_handlers, opts.busy_handler_slice),
        table_(opts.max_connections_per_address, EvictAbove(opts.max_connections)) {
    head_limits_.max_bytes = opts.max_head_bytes;
    head_limits_.max_headers = opts.max_header_count;
    stream_limits_.read_timeout = opts.read_timeout;
    stream_limits_.write_timeout = opts.write_timeout;
    stream_limits_.head_timeout = opts.head_timeout;
    stream_limits_.max_head_bytes = opts.max_head_bytes;
    stream_limits_.min_body_rate = opts.min_body_rate;
    stream_limits_.body_rate_grace = opts.head_timeout;
    svr_.serve_socket = [this](int sock) { return ServeSocket(sock); };
    svr_.new_task_queue = [max = std::max<std::size_t>(1, opts.max_connections), start = opts.start_connection_thread,
                           spare = opts.spare_connection_threads,
                           wait = opts.spare_thread_wait] { return new ThreadPerConnection(max, start, spare, wait); };
    svr_.set_tcp_nodelay(true);
    svr_.set_keep_alive_timeout(opts.keep_alive_timeout.count());
    svr_.set_keep_alive_max_count(std::max<std::size_t>(1, opts.keep_alive_max_count));
    svr_.set_read_timeout(opts.read_timeout.count(), 0);
    svr_.set_write_timeout(opts.write_timeout.count(), 0);
    auto plain = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res, nullptr); };
    auto with_body = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
      Handle(req, res, &reader);
    };
    svr_.Get(".*", plain);
    svr_.Options(".*", plain);
    svr_.Post(".*", with_body);
    svr_.Put(".*", with_body);
    svr_.Patch(".*", with_body);
    svr_.Delete(".*", with_body);
    svr_.set_exception_handler([](const httplib::Request& req, httplib::Response& res, const std::exception_ptr& ep) {
      std::string what = "unknown exception";
      try {
        if (ep) std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      log::Errorf("panic recovered: {} {}: {}", req.method, req.path, what);
      res.status = 500;
    });
    svr_.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      AccessLog(req.method, req.path, req.remote_addr, res.status);
    });
  }

  errors::Result<int> Bind(const std::string& host, int port) {
    int bound = port == 0 ? svr_.bind_to_any_port(host) : (svr_.bind_to_port(host, port) ? port : -1);
    if (bound < 0) return errors::Fail(fmt::format("listen tcp {}:{}: bind failed", host, port));
    // The library listens with a tiny backlog; many clients at once need more.
    if (opts_.listen_backlog > 0) ::listen(svr_.ListenFd(), opts_.listen_backlog);
    return bound;
  }

  errors::Status Serve() {
    if (!svr_.listen_after_bind() && !stopping_) return errors::Fail("http server: listen failed");
    return {};
  }

  void Stop() {
    stopping_ = true;
    svr_.stop();
    // Not serving yet: the library's stop() does nothing then, so wake the
    // listening socket and let the accept loop end at once.
    if (int fd = svr_.ListenFd(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  // Serves one connection's requests in turn until it ends; with a table
  // entry, marks the waits between requests as idle.
  bool ServeConnection(Transport& transport, const ConnectionTable::Id* id) {
    ConnStream strm(transport, stream_limits_);
    Served served;
    // Restored however the loop ends (an exception ends the connection).
    struct Restore {
      Served* outer;
      ~Restore() { t_served = outer; }
    } restore{std::exchange(t_served, &served)};
    bool ok = false;
    const int idle_ms = static_cast<int>(opts_.keep_alive_timeout.count() * 1000);
    for (std::size_t left = std::max<std::size_t>(1, opts_.keep_alive_max_count); left > 0 && !stopping_; --left) {
      if (id != nullptr) table_.SetIdle(*id, !strm.HasBuffered());
      std::size_t head_length = 0;
      const HeadRead got = strm.ReadHead(idle_ms, head_length);
      if (id != nullptr) table_.SetIdle(*id, false);
      t_request_start = std::chrono::steady_clock::now();
      t_request_started = true;
      if (got == HeadRead::kTooLarge) {
        Refuse(strm, transport, 431, "", "");
        break;
      }
      if (got != HeadRead::kReady) break;
      CheckedHead head = CheckHead(strm.Buffered().substr(0, head_length), head_limits_);
      if (head.status != 0) {
        log::Debugf("request from {} refused: {}", transport.RemoteIp(), head.why);
        Refuse(strm, transport, head.status, head.method, head.target);
        break;
      }
      strm.BeginRequest(head_length, head.normal, head.framing, head.length, head.expect_continue);
      served = Served{&strm, std::move(head.ranges), false};
      bool closed = false;
      ok = svr_.ProcessRequest(strm, left == 1, closed);
      // A body left unread (the library answered by itself, or the body
      // was too long to drop) would be read as the next request: the
      // connection ends here instead.
      if (served.must_close || !strm.RequestComplete()) {
        strm.Linger(kLinger, kLingerBytes);
        break;
      }
      if (!ok || closed) break;
    }
    return ok;
  }

 private:
  static std::size_t EvictAbove(std::size_t max_connections) {
    return max_connections - std::max<std::size_t>(1, max_connections / 16);
  }

  bool ServeSocket(int sock) {
    SocketTransport transport(sock);
    const auto id = table_.Open(transport.RemoteIp(), sock);
    if (!id) return false;
    const bool ok = ServeConnection(transport, &*id);
    table_.Close(*id);
    return ok;
  }

  // Answers a request refused before the library saw it, and ends the
  // connection.
  void Refuse(ConnStream& strm, const Transport& transport, int status, std::string_view method,
              std::string_view target) {
    const std::string body = fmt::format("{} {}", status, ReasonPhrase(status));
    strm.WriteAll(
        fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
                    "close\r\n\r\n{}",
                    status, ReasonPhrase(status), body.size(), body));
    // Without the query: it may carry a token.
    AccessLog(method, target.substr(0, target.find('?')), transport.RemoteIp(), status);
    strm.Linger(kLinger, kLingerBytes);
  }

  void Handle(const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader) {
    Request req;
    req.method = hreq.method;
    req.path = hreq.path;
    req.target = hreq.target;
    req.headers.reserve(hreq.headers.size() + 1);
    for (const auto& [k, v] : hreq.headers) req.headers.emplace_back(k, v);
    if (t_served != nullptr) {
      for (auto& r : t_served->ranges) req.headers.emplace_back("Range", std::move(r));
    }
    for (const auto& [k, v] : hreq.params) req.query.emplace_back(k, v);
    req.remote_ip = hreq.remote_addr;
    req.remote_port = hreq.remote_port;
    // A POST without Content-Length (curl -X POST) carries an empty body.
    if (reader != nullptr && HasBody(req.headers)) {
      BodyReader br;
      br.plain = [reader](const BodyReader::Sink& sink) {
        return (*reader)([&sink](const char* d, std::size_t n) { return sink(d, n); });
      };
      br.multipart = [reader](const BodyReader::PartHeader& header, const BodyReader::Sink& sink) {
        return (*reader)(
            [&header](const httplib::MultipartFormData& f) { return header(f.name, f.filename, f.content_type); },
            [&sink](const char* d, std::size_t n) { return sink(d, n); });
      };
      req.SetBodyReader(std::move(br));
    }
    // Ranges are ours to apply; the library would slice every body.
    const_cast<httplib::Request&>(hreq).ranges.clear();

    Context ctx(std::move(req), opts_.limits);
    {
      auto asked = std::chrono::steady_clock::now();
      Admission::Pass pass(admission_, opts_.caller_of ? opts_.caller_of(ctx.Req()) : ctx.Req().remote_ip);
      if (opts_.on_admission_wait) opts_.on_admission_wait(std::chrono::steady_clock::now() - asked);
      engine_.Dispatch(ctx);
    }
    if (Served* served = t_served; served != nullptr) FinishBody(*served, hreq, ctx.Resp());
    WriteResponse(ctx.Resp(), hres);
  }

  // What the handlers left of the body is dropped when short, else the
  // connection ends after the answer; a body whose chunked framing broke
  // is answered 400, one that came too slowly 408.
  void FinishBody(Served& served, const httplib::Request& hreq, Response& resp) const {
    if (served.stream->DrainBody(opts_.max_drain_bytes)) return;
    served.must_close = true;
    // The library announces the close when the request asked for it.
    auto& headers = const_cast<httplib::Request&>(hreq).headers;
    headers.erase("Connection");
    headers.emplace("Connection", "close");
    // The handler's answer speaks of a body it could not read; the client
    // learns why instead.
    if (served.stream->FramingError()) {
      resp.Reset();
      resp.SetStatus(400);
      resp.Write("400 Bad Request");
    } else if (served.stream->TooSlow()) {
      resp.Reset();
      resp.SetStatus(408);
      resp.Write("408 Request Timeout");
    }
  }

  // The response is handed over (last use): names, values and the body
  // move into the library's response instead of being copied.
  static void WriteResponse(Response& resp, httplib::Response& hres) {
    hres.status = resp.Status();
    std::string content_type = PackResponseHeaders(resp.TakeHeaders(), hres.headers);
    if (const auto& file = resp.File(); file && file->length > 0) {
      auto buf = std::make_shared<std::vector<char>>();
      Response::FileBody fb = *file;
      hres.set_content_provider(
          static_cast<std::size_t>(fb.length), content_type.empty() ? "application/octet-stream" : content_type,
          [fb, buf](std::size_t offset, std::size_t length, httplib::DataSink& sink) -> bool {
            try {
              if (buf->empty()) buf->resize(kFileChunk);
              std::size_t want = std::min(length, buf->size());
              ssize_t n;
              do {
                n = ::pread(*fb.file.fd, buf->data(), want, static_cast<off_t>(fb.offset + offset));
              } while (n < 0 && errno == EINTR);
              // A file cut short cannot fill the promised length: drop the
              // connection rather than loop or send garbage.
              if (n <= 0) return false;
              return sink.write(buf->data(), static_cast<std::size_t>(n));
            } catch (...) {
              return false;
            }
          });
    } else if (!resp.BodyText().empty()) {
      hres.body = resp.TakeBody();
      if (content_type.empty())
        hres.headers.emplace("Content-Type", "text/plain; charset=utf-8");
      else
        hres.headers.emplace("Content-Type", std::move(content_type));
    } else if (!content_type.empty()) {
      hres.headers.emplace("Content-Type", std::move(content_type));
    }
  }

  void AccessLog(std::string_view method, std::string_view path, std::string_view remote, int status_code) {
    auto now = std::chrono::steady_clock::now();
    std::chrono::nanoseconds took{0};
    if (t_request_started) took = now - t_request_start;
    t_request_started = false;
    // The local time text changes once a second: each thread keeps its
    // copy, and the first thread to see a new second formats it for all
    // (localtime_r takes a process-wide lock and connection threads are
    // short-lived).
    thread_local std::time_t last = -1;
    thread_local std::string stamp;
    std::time_t t = std::time(nullptr);
    if (t != last) {
      std::lock_guard lk(stamp_mu_);
      if (t != stamp_time_) {
        std::tm tm{};
        localtime_r(&t, &tm);
        stamp_ = fmt::format("{:04}/{:02}/{:02} - {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                             tm.tm_hour, tm.tm_min, tm.tm_sec);
        stamp_time_ = t;
      }
      stamp = stamp_;
      last = t;
    }
    // The decoded path only: the query (which may carry "token") and the
    // headers never reach the log. Built in one buffer, written at once.
    thread_local std::string line;
    line.clear();
    line.reserve(96 + std::min(path.size(), kLogValueMax));
    line.append("[WEB] ").append(stamp).append(" | ");
    char status[16];
    line.append(status, std::to_chars(status, status + sizeof status, status_code).ptr).append(" | ");
    AppendDuration(line, took);
    line.append(" | ");
    line.append(remote.size() < 15 ? 15 - remote.size() : 0, ' ').append(remote);
    line.append(" | ");
    const std::size_t method_start = line.size();
    AppendMethodForLog(line, method);
    const std::size_t method_width = line.size() - method_start;
    line.append(method_width < 7 ? 7 - method_width : 0, ' ');
    line.append(" ");
    AppendQuotedForLog(line, path);
    line.append("\n");
    if (opts_.access_log)
      opts_.access_log(line);
    else
      WriteStdout(line);
  }

  Engine& engine_;
  Options opts_;
  Admission admission_;
  ConnectionTable table_;
  HeadLimits head_limits_;
  StreamLimits stream_limits_;
  std::mutex stamp_mu_;
  std::time_t stamp_time_ = -1;
  std::string stamp_;
  std::atomic<bool> stopping_{false};
  HttpServer svr_;
};

ListenerPtr MakeListener(Engine& engine, const Options& opts) { return ListenerPtr(new Listener(engine, opts)); }
void ListenerDeleter::operator()(Listener* l) const { delete l; }
errors::Result<int> ListenerBind(Listener& l, const std::string& host, int port) { return l.Bind(host, port); }
errors::Status ListenerServe(Listener& l) { return l.Serve(); }
void ListenerStop(Listener& l) { l.Stop(); }
void ListenerServeConnection(Listener& l, Transport& transport) { l.ServeConnection(transport, nullptr); }

}  // namespace framework::server::kit
