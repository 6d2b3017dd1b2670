#include "framework/server/kit/conn_stream.h"

#include <algorithm>
#include <array>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include "framework/server/kit/text.h"

namespace framework::server::kit {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t kReadChunk = 16384;
// Dropped at a time while lingering.
constexpr std::size_t kLingerChunk = std::size_t{1} << 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the request line names an HTTP version other than 1.x in the
// right shape ("HTTP/2.0"): answered 505 rather than 400.
bool OtherVersion(std::string_view raw) {
  const auto end = raw.find("\r\n");
  if (end == std::string_view::npos || end < 9) return false;
  const std::string_view v = raw.substr(end - 8, 8);
  return v.starts_with("HTTP/") && IsDigit(v[5]) && v[6] == '.' && IsDigit(v[7]) && v[5] != '1';
}

// What a refused request line names, for its log line only: the bytes
// before the first blank and between it and the next.
void NameRefused(std::string_view raw, RequestHead& head) {
  const std::string_view line = raw.substr(0, std::min({raw.find("\r\n"), raw.size(), std::size_t{1024}}));
  const std::size_t blank = std::min(line.find(' '), line.size());
  head.method = std::string(line.substr(0, blank));
  if (blank < line.size()) {
    const std::string_view rest = line.substr(blank + 1);
    head.target = std::string(rest.substr(0, std::min(rest.find(' '), rest.size())));
  }
}

// A folded line (obs-fold) is read differently by different readers.
bool HasFoldedLine(std::string_view lines) {
  return lines.find("\n ") != std::string_view::npos || lines.find("\n\t") != std::string_view::npos;
}

}  // namespace

struct ConnStream::Parser {
  explicit Parser(const std::string& buffered) : buf(buffered) {}
  std::optional<http::request_parser<http::buffer_body>> p;
  // The bytes the parser is handed are always the tail of `buf`.
  const std::string& buf;
  // Called by the parser at each chunk's size line with the extensions, a
  // view into `buf`. At the last chunk the whole trailer section is
  // buffered right after them: a folded line there is refused, as it is in
  // the head.
  std::function<void(std::uint64_t, boost::beast::string_view, boost::beast::error_code&)> on_chunk =
      [this](std::uint64_t size, boost::beast::string_view ext, boost::beast::error_code& ec) {
        if (size != 0) return;
        const auto from = static_cast<std::size_t>(ext.data() + ext.size() - buf.data());
        const std::string_view rest = std::string_view(buf).substr(from);
        if (HasFoldedLine(rest.substr(0, rest.find("\r\n\r\n")))) ec = http::error::bad_field;
      };
};

ConnStream::ConnStream(Transport& transport, StreamLimits limits)
    : transport_(transport), limits_(limits), parser_(std::make_unique<Parser>(buf_)) {}

ConnStream::~ConnStream() = default;

ssize_t ConnStream::Fill(Clock::time_point deadline) {
  // Read bytes are dropped from the front once they are a good part of the
  // buffer: the copy stays small against what was read.
  if (begin_ == buf_.size()) {
    buf_.clear();
    begin_ = 0;
  } else if (begin_ >= kReadChunk) {
    buf_.erase(0, begin_);
    begin_ = 0;
  }
  const auto now = Clock::now();
  if (now >= deadline) {
    timed_out_ = true;
    return -1;
  }
  const auto until_deadline = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  const bool deadline_first = until_deadline < limits_.read_timeout;
  if (!transport_.WaitReadable(Millis(std::min(until_deadline, limits_.read_timeout)))) {
    timed_out_ = deadline_first;
    return -1;
  }
  std::array<char, kReadChunk> chunk;
  const ssize_t n = transport_.Recv(chunk.data(), chunk.size());
  if (n > 0) buf_.append(chunk.data(), static_cast<std::size_t>(n));
  return n;
}

HeadRead ConnStream::ReadHead(int idle_ms, RequestHead& head) {
  timed_out_ = false;
  too_slow_ = false;
  framing_error_ = false;
  continue_pending_ = false;
  body_waited_ = false;
  body_read_ = 0;
  parser_->p.reset();
  if (!HasBuffered() && !transport_.WaitReadable(idle_ms)) return HeadRead::kClosed;
  const auto deadline = Clock::now() + limits_.head_timeout;
  auto& p = parser_->p.emplace();
  p.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits_.max_head_bytes, UINT32_MAX)));
  p.body_limit(boost::none);  // bodies are bounded by what the handlers pull
  p.eager(false);
  p.on_chunk_header(parser_->on_chunk);
  std::size_t skipped = 0;  // blank lines before the request line
  std::size_t used = 0;     // head bytes the parser took, from begin_
  bool started = false;
  while (true) {
    if (!started) {
      // Blank lines before a request line are ignored (RFC 9112 2.2), but
      // count toward the head's size.
      while (buf_.size() - begin_ >= 2 && buf_[begin_] == '\r' && buf_[begin_ + 1] == '\n') {
        begin_ += 2;
        skipped += 2;
      }
      if (skipped > limits_.max_head_bytes) return HeadRead::kTooLarge;
      started = HasBuffered() && !(buf_.size() - begin_ == 1 && buf_[begin_] == '\r');
    }
    if (started && buf_.size() - begin_ > used) {
      boost::beast::error_code ec;
      used += p.put(boost::asio::buffer(buf_.data() + begin_ + used, buf_.size() - begin_ - used), ec);
      if (ec == http::error::header_limit) return HeadRead::kTooLarge;
      if (ec && ec != http::error::need_more) {
        const std::string_view raw = std::string_view(buf_).substr(begin_);
        head.status = OtherVersion(raw) ? 505 : 400;
        head.why = ec.message();
        NameRefused(raw, head);
        return HeadRead::kReady;
      }
      if (!ec && p.is_header_done()) {
        if (used + skipped > limits_.max_head_bytes) return HeadRead::kTooLarge;
        const std::string_view raw = std::string_view(buf_).substr(begin_, used);
        begin_ += used;
        CheckHead(raw, head);
        return HeadRead::kReady;
      }
    }
    if (buf_.size() - begin_ + skipped > limits_.max_head_bytes) return HeadRead::kTooLarge;
    if (Fill(deadline) <= 0) return timed_out_ ? HeadRead::kTimedOut : HeadRead::kClosed;
  }
}

void ConnStream::CheckHead(std::string_view raw, RequestHead& head) {
  const auto& p = *parser_->p;
  const auto& msg = p.get();
  head.method = std::string(msg.method_string());
  head.target = std::string(msg.target());
  head.version = msg.version();
  head.keep_alive = p.keep_alive();
  auto refuse = [&head](int status, std::string why) {
    head.status = status;
    head.why = std::move(why);
  };
  if (head.version != 10 && head.version != 11) return refuse(505, "HTTP version");
  if (!KnownMethod(head.method)) return refuse(501, "method not implemented");
  if (head.target.size() > limits_.max_target) return refuse(414, "target too long");
  if (!head.target.starts_with('/') && !(head.target == "*" && head.method == "OPTIONS"))
    return refuse(400, "target not in origin form");
  if (HasFoldedLine(raw)) return refuse(400, "folded header line");
  std::size_t count = 0, hosts = 0, codings = 0;
  bool chunked_only = true;
  for (const auto& f : msg) {
    ++count;
    const std::string_view name = f.name_string();
    const std::string_view value = f.value();
    if (name.size() + value.size() + 2 > limits_.max_line) return refuse(431, "header line too long");
    if (EqualFold(name, "Host")) ++hosts;
    if (EqualFold(name, "Transfer-Encoding")) {
      ++codings;
      chunked_only = chunked_only && EqualFold(TrimSpace(value), "chunked");
    }
    if (EqualFold(name, "Expect") && EqualFold(TrimSpace(value), "100-continue") && head.version == 11)
      head.expect_continue = true;
    head.headers.emplace_back(name, value);
  }
  if (count > limits_.max_header_count) return refuse(431, "too many header lines");
  // RFC 9112 3.2: exactly one Host on HTTP/1.1, at most one otherwise.
  if (hosts > 1 || (hosts == 0 && head.version == 11)) return refuse(400, "not exactly one Host header");
  // Only plain chunked coding, once, on HTTP/1.1: any other coding hides
  // where the body ends from one reader or another.
  if (codings > 0 && (codings > 1 || !chunked_only || head.version != 11))
    return refuse(400, "transfer coding other than chunked");
  head.has_body = p.chunked() || p.content_length().value_or(0) > 0;
  continue_pending_ = head.expect_continue && head.has_body;
}

ConnStream::Clock::time_point ConnStream::BodyDeadline() const {
  if (limits_.min_body_rate == 0) return Clock::time_point::max();
  // The body may fall behind the rate by the grace time, never more.
  const auto owed = std::chrono::milliseconds(body_read_ * 1000 / limits_.min_body_rate);
  return body_start_ + limits_.body_rate_grace + owed;
}

bool ConnStream::RequestComplete() const { return !parser_->p || parser_->p->is_done(); }

ssize_t ConnStream::ReadBody(char* to, std::size_t n) {
  if (n == 0 || RequestComplete()) return 0;
  if (framing_error_ || too_slow_) return -1;
  if (continue_pending_) {
    continue_pending_ = false;
    if (!WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) return -1;
  }
  // The rate is owed from the first moment the server waits for the body:
  // a handler that starts late never makes a prompt body look slow.
  if (!body_waited_) {
    body_waited_ = true;
    body_start_ = Clock::now();
  }
  auto& p = *parser_->p;
  while (true) {
    if (HasBuffered()) {
      auto& body = p.get().body();
      body.data = to;
      body.size = n;
      body.more = true;
      boost::beast::error_code ec;
      begin_ += p.put(boost::asio::buffer(buf_.data() + begin_, buf_.size() - begin_), ec);
      const std::size_t got = n - body.size;
      body_read_ += got;
      if (ec && ec != http::error::need_buffer && ec != http::error::need_more) {
        framing_error_ = true;
        return got > 0 ? static_cast<ssize_t>(got) : -1;
      }
      if (got > 0) return static_cast<ssize_t>(got);
      if (p.is_done()) return 0;
      if (ec != http::error::need_more && HasBuffered()) continue;
    }
    timed_out_ = false;
    if (Fill(BodyDeadline()) <= 0) {
      too_slow_ = timed_out_;
      return -1;
    }
  }
}

bool ConnStream::DrainBody(std::size_t max) {
  if (continue_pending_ || RequestComplete()) return RequestComplete();
  if (framing_error_ || too_slow_) return false;
  if (auto left = parser_->p->content_length_remaining(); left && *left > max) return false;
  std::array<char, 4096> scratch;
  std::size_t drained = 0;
  while (!RequestComplete()) {
    const ssize_t n = ReadBody(scratch.data(), scratch.size());
    if (n <= 0) return RequestComplete();
    drained += static_cast<std::size_t>(n);
    if (drained > max) return false;
  }
  return true;
}

bool ConnStream::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!transport_.WaitWritable(Millis(limits_.write_timeout))) return false;
    const ssize_t n = transport_.Send(bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ConnStream::Linger(std::chrono::milliseconds at_most, std::size_t max_bytes) {
  transport_.CloseWrite();
  const auto deadline = Clock::now() + at_most;
  std::size_t dropped = 0;
  while (dropped < max_bytes) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    if (!transport_.WaitReadable(Millis(std::chrono::ceil<std::chrono::milliseconds>(deadline - now)))) return;
    const ssize_t n = transport_.Discard(std::min(max_bytes - dropped, kLingerChunk));
    if (n <= 0) return;
    dropped += static_cast<std::size_t>(n);
  }
}

}  // namespace framework::server::kit
