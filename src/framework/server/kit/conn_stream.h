#pragma once
// One connection's bytes, read as requests. The stream lives as long as the
// connection, so bytes read ahead (pipelined requests) are kept for the next
// request. Each request is framed by one strict parser (header and body
// limits, one Content-Length or chunked coding, nothing guessed): its head
// is handed out as a whole, its body only as the handlers pull it, so an
// unread body is never read into memory and never runs as a request.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/server/kit/context.h"
#include "framework/server/kit/transport.h"

namespace framework::server::kit {

struct StreamLimits {
  std::chrono::milliseconds read_timeout{30000};   // one wait for bytes
  std::chrono::milliseconds write_timeout{30000};  // one wait to send
  std::chrono::milliseconds head_timeout{10000};   // a whole head, from its first byte
  std::size_t max_head_bytes = std::size_t{64} << 10;
  std::size_t max_header_count = 100;
  std::size_t max_line = 8192;    // one header line
  std::size_t max_target = 8192;  // the request target
  // Body bytes per second a client keeps up once the grace time has passed
  // since the server first waited for its body (0: no minimum).
  std::size_t min_body_rate = 1024;
  std::chrono::milliseconds body_rate_grace{10000};
};

enum class HeadRead {
  kReady,     // a head was read: sound, or refused with head.status
  kClosed,    // end of input, an error, or no request within the idle time
  kTooLarge,  // past the head limits
  kTimedOut,  // the head did not arrive within its time
};

// A request head as the parser read it.
struct RequestHead {
  // 0: sound; else the status to answer before closing the connection
  // (400, 414, 431, 501, 505).
  int status = 0;
  std::string why;  // for the debug log
  std::string method;
  std::string target;
  unsigned version = 11;  // 10 or 11
  Headers headers;
  bool has_body = false;  // a length above zero or chunked coding
  bool keep_alive = true;
  bool expect_continue = false;  // "Expect: 100-continue" on HTTP/1.1
};

class ConnStream {
 public:
  ConnStream(Transport& transport, StreamLimits limits);
  ~ConnStream();
  ConnStream(const ConnStream&) = delete;
  ConnStream& operator=(const ConnStream&) = delete;

  // Waits up to idle_ms for the next request and reads its whole head.
  HeadRead ReadHead(int idle_ms, RequestHead& head);
  bool HasBuffered() const { return begin_ < buf_.size(); }

  // Up to n bytes of the body: 0 at its end, -1 when the framing broke
  // (FramingError), the body came too slowly (TooSlow) or the input ended.
  // With "Expect: 100-continue", "100 Continue" is sent on the first call:
  // a body no handler asks for is never invited.
  ssize_t ReadBody(char* to, std::size_t n);
  // Whether the whole body has been read.
  bool RequestComplete() const;
  // Reads and drops what is left of the body when that is at most max
  // bytes; true when the body is then complete. A body the client holds
  // back until it is invited is never waited for.
  bool DrainBody(std::size_t max);
  bool FramingError() const { return framing_error_; }
  bool TooSlow() const { return too_slow_; }

  bool WriteAll(std::string_view bytes);
  // After an answer that ends the connection while the client may still be
  // sending: stop writing and read for a little while, so that closing
  // does not reset the connection before the client has read the answer.
  void Linger(std::chrono::milliseconds at_most, std::size_t max_bytes);

 private:
  using Clock = std::chrono::steady_clock;
  struct Parser;
  // Reads more into the buffer before the deadline: bytes read, 0 at the
  // end of input, -1 on an error or when the time is up.
  ssize_t Fill(Clock::time_point deadline);
  Clock::time_point BodyDeadline() const;
  void CheckHead(std::string_view raw, RequestHead& head);
  static int Millis(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

  Transport& transport_;
  StreamLimits limits_;
  std::unique_ptr<Parser> parser_;
  std::string buf_;
  std::size_t begin_ = 0;  // first unread byte of buf_

  std::uint64_t body_read_ = 0;
  bool body_waited_ = false;  // the server has waited for body bytes
  Clock::time_point body_start_;
  bool continue_pending_ = false;
  bool timed_out_ = false;
  bool too_slow_ = false;
  bool framing_error_ = false;
};

}  // namespace framework::server::kit
