#pragma once
// A strict reader of the chunked transfer coding's framing (RFC 9112 7.1):
// it follows the bytes of a body as they pass and says where the body ends,
// so the bytes after it are never read as part of it, and refuses what a
// lenient reader would guess at (a size of "2zz" or "0x2", a missing CRLF).
#include <cstddef>
#include <cstdint>

namespace framework::server::kit {

class ChunkedScanner {
 public:
  // How many of the n bytes belong to the body: all of them, or fewer when
  // the body ends inside them or a byte breaks the framing (Failed()).
  std::size_t Scan(const char* p, std::size_t n);
  bool Done() const { return state_ == State::kDone; }
  bool Failed() const { return state_ == State::kFailed; }
  // Past the last chunk, in the trailer section.
  bool AtTrailers() const { return state_ >= State::kTrailerStart && state_ <= State::kLastLF; }
  // Whether the next byte, c, belongs to a trailer field line.
  bool InTrailerField(unsigned char c) const {
    return (state_ == State::kTrailerStart && c != '\r') ||
           (state_ >= State::kTrailerName && state_ <= State::kTrailerLF);
  }

 private:
  enum class State {
    kSize,
    kSizeBlank,
    kExtension,
    kSizeLF,
    kData,
    kDataCR,
    kDataLF,
    kTrailerStart,
    kTrailerName,
    kTrailerValue,
    kTrailerLF,
    kLastLF,
    kDone,
    kFailed
  };
  State Step(unsigned char c);

  State state_ = State::kSize;
  std::uint64_t left_ = 0;
  int digits_ = 0;
  std::size_t line_bytes_ = 0;     // past the digits of the current size line
  std::size_t trailer_bytes_ = 0;  // of all trailer lines
};

}  // namespace framework::server::kit
