// Raw byte streams (several requests, bodies chunked or not, anything)
// through the HTTP layer's request loop over memory, held against a
// reference framer written apart from the server (http_reference_framer.h).
// Whatever the bytes:
//  - the requests that reached a handler are, in order, the requests the
//    reference frames (method, target and, where the handler read it, the
//    body): a request smuggled inside a body, or a body cut elsewhere, runs
//    a request the reference never saw;
//  - the server answers no request beyond what the reference frames but one
//    refusal that closes the connection, and where it answers fewer, it has
//    closed the connection (a refusal of its own, or where the reference
//    refuses);
//  - every request that runs is answered exactly once and in order, and
//    nothing is answered after an answer that closes the connection.
// The input's first byte sets the size of the reads the server gets, so
// heads and bodies are split at every place.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/server/kit/engine.h"
#include "fuzz_util.h"
#include "http_reference_framer.h"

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

// What one handler saw; the body only where the handler read it whole.
struct Seen {
  std::string method, target;
  std::optional<std::string> body;
};
std::vector<Seen> g_seen;

// Each request that reaches a handler is numbered; its answer carries the
// number. Bodies are fixed texts, so scanning the output for heads is sound.
kit::Engine& Server() {
  static kit::Engine* engine = [] {
    kit::Options o;
    o.max_busy_handlers = 0;
    // Every request of the input on one connection.
    o.keep_alive_max_count = 1u << 20;
    auto* e = new kit::Engine(o);
    auto numbered = [](bool read_body) {
      return [read_body](kit::Context& c) {
        Seen s{c.Req().method, c.Req().target, std::nullopt};
        if (read_body) {
          if (auto body = c.Body()) s.body = std::move(*body);
        }
        g_seen.push_back(std::move(s));
        c.Resp().SetHeader("X-Seq", std::to_string(g_seen.size()));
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

struct Answer {
  int status = 0;
  bool closes = false;
  std::uint64_t seq = 0;  // 0: no handler ran
};

std::uint64_t ReadNumber(std::string_view s) {
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The final answers in the output (interim 1xx ones left out).
std::vector<Answer> Answers(std::string_view out) {
  std::vector<Answer> answers;
  for (std::size_t at = out.find("HTTP/1.1 "); at != std::string_view::npos; at = out.find("HTTP/1.1 ", at + 1)) {
    const auto head_end = out.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) std::abort();  // a head cut short
    const std::string_view head = out.substr(at, head_end - at);
    Answer a;
    a.status = static_cast<int>(ReadNumber(head.substr(9)));
    if (a.status < 200) continue;
    a.closes = head.find("\r\nConnection: close") != std::string_view::npos;
    if (const auto seq = head.find("\r\nX-Seq: "); seq != std::string_view::npos)
      a.seq = ReadNumber(head.substr(seq + 9));
    answers.push_back(a);
  }
  return answers;
}

// Ends the run with what differed, so a crash input explains itself.
[[noreturn]] void Fail(const char* why, const std::vector<Answer>& answers,
                       const fuzz::reference::Framing* want = nullptr) {
  std::fprintf(stderr, "http_framing: %s\nanswers:", why);
  for (const auto& a : answers)
    std::fprintf(stderr, " [%d%s seq %llu]", a.status, a.closes ? " close" : "",
                 static_cast<unsigned long long>(a.seq));
  std::fprintf(stderr, "\nhandlers saw:");
  for (const auto& s : g_seen) {
    std::fprintf(stderr, " [%s %s %s]", s.method.c_str(), s.target.c_str(),
                 s.body ? ("body " + std::to_string(s.body->size())).c_str() : "unread");
  }
  if (want != nullptr) {
    std::fprintf(stderr, "\nreference:");
    for (const auto& m : want->messages) {
      std::fprintf(stderr, " [%s %s body %zu%s]", m.method.c_str(), m.target.c_str(), m.body.size(),
                   m.body_complete ? "" : " cut");
    }
    if (want->refused) std::fprintf(stderr, " then refused%s", want->refused_head ? " in a body" : "");
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Quiet();
  if (size == 0) return 0;
  kit::Engine& engine = Server();
  const std::string_view input = fuzz::Text(data + 1, size - 1);
  MemoryTransport transport(input, 1 + data[0] % 64);
  g_seen.clear();
  engine.ServeConnection(transport);
  const std::vector<Answer> answers = Answers(transport.out);

  // Answered once each, in the order the requests ran; nothing after a close.
  std::uint64_t numbered = 0;
  for (std::size_t k = 0; k < answers.size(); ++k) {
    if (k > 0 && answers[k - 1].closes) Fail("an answer after one that closed", answers);
    if (answers[k].seq != 0 && answers[k].seq != ++numbered) Fail("answers out of order", answers);
  }
  // Every request that ran has its answer; the last one may instead have
  // been answered by the layer (a body that broke its framing or came too
  // slowly) with an answer that closes the connection.
  const bool last_replaced =
      numbered + 1 == g_seen.size() && !answers.empty() && answers.back().closes && answers.back().seq == 0;
  if (numbered != g_seen.size() && !last_replaced) Fail("a request that ran was not answered", answers);

  const fuzz::reference::Framing want = fuzz::reference::Frame(input);
  const std::size_t framed = want.messages.size();
  // Each request that ran is the one the reference framed at the place of
  // its answer.
  for (std::size_t i = 0, k = 0; i < g_seen.size(); ++i) {
    while (k < answers.size() && answers[k].seq != i + 1) ++k;
    if (k == answers.size()) k = answers.size() - 1;  // the replaced last answer
    const fuzz::reference::Message* m = nullptr;
    if (k < framed) {
      m = &want.messages[k];
    } else if (k == framed && want.refused_head) {
      m = &*want.refused_head;
    }
    if (m == nullptr) Fail("a request the reference never framed ran", answers, &want);
    const Seen& s = g_seen[i];
    // The layer hands the target on as it came, a "#" included.
    if (s.method != m->method || s.target != m->target)
      Fail("a request other than the reference's ran", answers, &want);
    // The layer hands no GET body to its handlers (it is read and dropped,
    // so the framing stays the same): an empty body there is no finding.
    const bool dropped_get_body = s.method == "GET" && s.body && s.body->empty();
    if (s.body && !dropped_get_body && (!m->body_complete || *s.body != m->body))
      Fail("a body other than the reference's", answers, &want);
  }
  if (answers.size() > framed + 1) Fail("more answers than requests framed", answers, &want);
  // No answer beyond the framed requests but one that ends the
  // connection: a refusal (the library's own 400 does not say
  // "Connection: close"), or the answer, closing, of the request whose body
  // the reference refuses, started before its body broke.
  if (answers.size() == framed + 1) {
    const Answer& last = answers.back();
    const bool started_before_its_body_broke = last.seq != 0 && want.refused_head.has_value();
    if (last.status < 400 && !(last.closes && started_before_its_body_broke))
      Fail("an answer beyond the framed requests that is no refusal", answers, &want);
  }
  // Fewer answers than complete requests: the server stopped on a refusal
  // (the library's own 400 does not say "Connection: close"), an answer
  // that closes, or a message after which the connection may end.
  std::size_t complete = framed;
  if (complete > 0 && !want.messages.back().body_complete) --complete;
  if (answers.size() < complete) {
    if (answers.empty()) Fail("no answer to complete requests", answers, &want);
    const Answer& last = answers.back();
    if (!last.closes && last.status < 400 && !want.messages[answers.size() - 1].may_end)
      Fail("fewer answers than requests, the connection not closed", answers, &want);
  }
  return 0;
}
