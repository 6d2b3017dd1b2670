#pragma once
// One connection's bytes as the library's request reader and writer see
// them. The stream lives as long as the connection, so bytes read ahead
// (pipelined requests) are kept for the next request. For each request it
// holds the head the framing check passed and hands out exactly the body
// that head declares: the library can never read into the next request,
// and the layer knows afterwards whether the body was read to its end.
// Pulls in httplib.h; include it only where the library is used.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/server/kit/chunked.h"
#include "framework/server/kit/request_head.h"
#include "framework/server/kit/transport.h"

namespace framework::server::kit {

struct StreamLimits {
  std::chrono::milliseconds read_timeout{30000};   // one wait for bytes
  std::chrono::milliseconds write_timeout{30000};  // one wait to send
  std::chrono::milliseconds head_timeout{10000};   // a whole head, from its first byte
  std::size_t max_head_bytes = std::size_t{64} << 10;
  // Body bytes per second a client keeps up once the grace time has
  // passed (0: no minimum).
  std::size_t min_body_rate = 1024;
  std::chrono::milliseconds body_rate_grace{10000};
};

enum class HeadRead {
  kReady,     // a whole head is buffered
  kClosed,    // end of input, an error, or no request within the idle time
  kTooLarge,  // past the head limit
  kTimedOut,  // the head did not arrive within its time
};

class ConnStream : public httplib::Stream {
 public:
  ConnStream(Transport& transport, StreamLimits limits);

  // Waits up to idle_ms for the next request and reads its whole head;
  // head_length is then the head's length at the start of Buffered().
  HeadRead ReadHead(int idle_ms, std::size_t& head_length);
  std::string_view Buffered() const { return std::string_view(buf_).substr(begin_); }
  bool HasBuffered() const { return begin_ < buf_.size(); }

  // Starts a request: its head (head_length bytes) is handed to the
  // library as normal, and its body as the framing says. With
  // expect_continue, "100 Continue" is sent when the body is first read:
  // a body no handler asks for is never invited.
  void BeginRequest(std::size_t head_length, std::string_view normal, BodyFraming framing, std::uint64_t length,
                    bool expect_continue);
  // Whether the head and the whole body have been read.
  bool RequestComplete() const;
  // Reads and drops what is left of the body when that is at most max
  // bytes; true when the body is then complete. A body the client holds
  // back until it is invited is never waited for.
  bool DrainBody(std::size_t max);
  // The chunked framing was broken, or the body came too slowly.
  bool FramingError() const { return chunked_.Failed(); }
  bool TooSlow() const { return too_slow_; }

  bool WriteAll(std::string_view bytes);
  // After an answer that ends the connection while the client may still be
  // sending: stop writing and read for a little while, so that closing
  // does not reset the connection before the client has read the answer.
  void Linger(std::chrono::milliseconds at_most, std::size_t max_bytes);

  // httplib::Stream
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  using Clock = std::chrono::steady_clock;
  // Reads more into the buffer before the deadline: bytes read, 0 at the
  // end of input, -1 on an error or when the time is up.
  ssize_t Fill(Clock::time_point deadline);
  Clock::time_point BodyDeadline() const;
  std::size_t Take(char* to, std::size_t n);
  static int Millis(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

  Transport& transport_;
  StreamLimits limits_;
  std::string buf_;
  std::size_t begin_ = 0;  // first unread byte of buf_

  std::size_t head_left_ = 0;
  BodyFraming framing_ = BodyFraming::kNone;
  std::uint64_t body_left_ = 0;  // with kLength
  ChunkedScanner chunked_;
  std::uint64_t body_read_ = 0;
  Clock::time_point body_start_;
  bool continue_pending_ = false;
  bool timed_out_ = false;
  bool too_slow_ = false;
};

}  // namespace framework::server::kit
