// Raw byte streams (several requests, bodies chunked or not, anything)
// through the HTTP layer's request loop over memory. Whatever the bytes,
// every request that runs is answered exactly once and in order, and
// nothing is answered after an answer that closes the connection. The
// input's first byte sets the size of the reads the server gets, so heads
// and bodies are split at every place.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/server/kit/engine.h"
#include "fuzz_util.h"

namespace {

namespace kit = framework::server::kit;

class MemoryTransport : public kit::Transport {
 public:
  MemoryTransport(std::string_view in, std::size_t slice) : in_(in), slice_(slice) {}
  bool WaitReadable(int) override { return true; }
  bool WaitWritable(int) override { return !write_closed_; }
  ssize_t Recv(char* p, std::size_t n) override {
    const std::size_t take = std::min({n, slice_, in_.size()});
    in_.copy(p, take);
    in_.remove_prefix(take);
    return static_cast<ssize_t>(take);
  }
  ssize_t Send(const char* p, std::size_t n) override {
    if (write_closed_) std::abort();  // written after the end of writing
    out.append(p, n);
    return static_cast<ssize_t>(n);
  }
  void CloseWrite() override { write_closed_ = true; }
  std::string RemoteIp() const override { return "192.0.2.1"; }
  int RemotePort() const override { return 40000; }
  std::string LocalIp() const override { return "192.0.2.2"; }
  int LocalPort() const override { return 28888; }

  std::string out;

 private:
  std::string_view in_;
  std::size_t slice_;
  bool write_closed_ = false;
};

// Each request that reaches a handler is numbered; its answer carries the
// number. Bodies are fixed texts, so scanning the output for heads is sound.
std::uint64_t g_ran = 0;

kit::Engine& Server() {
  static kit::Engine* engine = [] {
    kit::Options o;
    o.max_busy_handlers = 0;
    auto* e = new kit::Engine(o);
    auto numbered = [](bool read_body) {
      return [read_body](kit::Context& c) {
        if (read_body) (void)c.Body();
        c.Resp().SetHeader("X-Seq", std::to_string(++g_ran));
        c.String(200, "ran");
      };
    };
    for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
      e->Handle(m, "/a", {numbered(false)});
      e->Handle(m, "/b", {numbered(true)});
    }
    return e;
  }();
  return *engine;
}

std::uint64_t ReadNumber(std::string_view s) {
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Quiet();
  if (size == 0) return 0;
  kit::Engine& engine = Server();
  MemoryTransport transport(fuzz::Text(data + 1, size - 1), 1 + data[0] % 64);
  g_ran = 0;
  engine.ServeConnection(transport);

  const std::string_view out = transport.out;
  std::uint64_t answered = 0;
  bool closed = false;
  bool last_numbered = false;
  for (std::size_t at = out.find("HTTP/1.1 "); at != std::string_view::npos; at = out.find("HTTP/1.1 ", at + 1)) {
    if (closed) std::abort();  // an answer after the one that closed
    const auto head_end = out.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) std::abort();  // a head cut short
    const std::string_view head = out.substr(at, head_end - at);
    closed = head.find("\r\nConnection: close") != std::string_view::npos;
    const auto seq = head.find("\r\nX-Seq: ");
    last_numbered = seq != std::string_view::npos;
    // Answered once each, in the order the requests ran.
    if (last_numbered && ReadNumber(head.substr(seq + 9)) != ++answered) std::abort();
  }
  // Every request that ran has its answer; the last one may instead have
  // been answered by the layer (a body that broke its framing or came too
  // slowly) with an answer that closes the connection.
  const bool last_replaced = answered + 1 == g_ran && closed && !last_numbered;
  if (answered != g_ran && !last_replaced) std::abort();
  return 0;
}
