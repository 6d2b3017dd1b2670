#include "framework/server/kit/conn_stream.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace framework::server::kit {

namespace {

constexpr std::size_t kReadChunk = 16384;
// Dropped at a time while lingering.
constexpr std::size_t kLingerChunk = std::size_t{1} << 20;

}  // namespace

ConnStream::ConnStream(Transport& transport, StreamLimits limits) : transport_(transport), limits_(limits) {}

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

HeadRead ConnStream::ReadHead(int idle_ms, std::size_t& head_length) {
  timed_out_ = false;
  if (!HasBuffered() && !transport_.WaitReadable(idle_ms)) return HeadRead::kClosed;
  const auto deadline = Clock::now() + limits_.head_timeout;
  HeadFinder finder;
  while (true) {
    const std::string_view have = Buffered();
    if (std::size_t n = finder.Find(have); n > 0) {
      if (n > limits_.max_head_bytes) return HeadRead::kTooLarge;
      head_length = n;
      return HeadRead::kReady;
    }
    if (have.size() > limits_.max_head_bytes) return HeadRead::kTooLarge;
    if (Fill(deadline) <= 0) return timed_out_ ? HeadRead::kTimedOut : HeadRead::kClosed;
  }
}

void ConnStream::BeginRequest(std::size_t head_length, std::string_view normal, BodyFraming framing,
                              std::uint64_t length, bool expect_continue) {
  buf_.replace(begin_, head_length, normal);
  head_left_ = normal.size();
  framing_ = framing;
  body_left_ = framing == BodyFraming::kLength ? length : 0;
  chunked_ = ChunkedScanner();
  body_read_ = 0;
  body_start_ = Clock::now();
  too_slow_ = false;
  continue_pending_ = expect_continue && (framing == BodyFraming::kChunked || body_left_ > 0);
}

bool ConnStream::RequestComplete() const {
  if (head_left_ > 0) return false;
  switch (framing_) {
    case BodyFraming::kNone:
      return true;
    case BodyFraming::kLength:
      return body_left_ == 0;
    case BodyFraming::kChunked:
      return chunked_.Done();
  }
  return false;
}

ConnStream::Clock::time_point ConnStream::BodyDeadline() const {
  if (limits_.min_body_rate == 0) return Clock::time_point::max();
  // The body may fall behind the rate by the grace time, never more.
  const auto owed = std::chrono::milliseconds(body_read_ * 1000 / limits_.min_body_rate);
  return body_start_ + limits_.body_rate_grace + owed;
}

std::size_t ConnStream::Take(char* to, std::size_t n) {
  std::memcpy(to, buf_.data() + begin_, n);
  begin_ += n;
  return n;
}

ssize_t ConnStream::read(char* ptr, std::size_t size) {
  if (head_left_ > 0) {
    const std::size_t n = Take(ptr, std::min(size, head_left_));
    head_left_ -= n;
    return static_cast<ssize_t>(n);
  }
  if (size == 0 || RequestComplete()) return 0;
  if (chunked_.Failed()) return -1;
  if (continue_pending_) {
    continue_pending_ = false;
    if (!WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) return -1;
    body_start_ = Clock::now();  // the client starts sending now
  }
  while (true) {
    if (!HasBuffered()) {
      timed_out_ = false;
      if (Fill(BodyDeadline()) <= 0) {
        too_slow_ = timed_out_;
        return -1;
      }
    }
    const std::size_t have = buf_.size() - begin_;
    if (framing_ == BodyFraming::kLength) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({size, have, body_left_}));
      body_left_ -= n;
      body_read_ += n;
      return static_cast<ssize_t>(Take(ptr, n));
    }
    if (!chunked_.AtTrailers()) {
      const std::size_t n = chunked_.Scan(buf_.data() + begin_, std::min(size, have));
      if (n == 0 && chunked_.Failed()) return -1;
      body_read_ += n;
      return static_cast<ssize_t>(Take(ptr, n));
    }
    // Trailer fields are checked and read past here: the library reads a
    // chunked body only when its last chunk is followed by the blank line.
    std::size_t out = 0;
    while (out < size && HasBuffered() && chunked_.AtTrailers()) {
      const char c = buf_[begin_];
      const bool field = chunked_.InTrailerField(static_cast<unsigned char>(c));
      if (chunked_.Scan(&c, 1) == 0) return -1;
      ++begin_;
      ++body_read_;
      if (!field) ptr[out++] = c;
    }
    if (out > 0) return static_cast<ssize_t>(out);
  }
}

bool ConnStream::DrainBody(std::size_t max) {
  if (head_left_ > 0 || continue_pending_) return RequestComplete();
  if (framing_ == BodyFraming::kLength && body_left_ > max) return false;
  std::array<char, 4096> scratch;
  std::size_t drained = 0;
  while (!RequestComplete()) {
    const ssize_t n = read(scratch.data(), scratch.size());
    if (n <= 0) return false;
    drained += static_cast<std::size_t>(n);
    if (drained > max) return false;
  }
  return true;
}

bool ConnStream::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(bytes.data(), bytes.size());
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

bool ConnStream::is_readable() const { return HasBuffered() || transport_.WaitReadable(Millis(limits_.read_timeout)); }

bool ConnStream::is_writable() const { return transport_.WaitWritable(Millis(limits_.write_timeout)); }

ssize_t ConnStream::write(const char* ptr, std::size_t size) {
  if (!is_writable()) return -1;
  return transport_.Send(ptr, size);
}

void ConnStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = transport_.RemoteIp();
  port = transport_.RemotePort();
}

void ConnStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = transport_.LocalIp();
  port = transport_.LocalPort();
}

}  // namespace framework::server::kit
