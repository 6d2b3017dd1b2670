/*
 * Follows a chunked body through a state machine that keeps its place between calls, so the body
 * may arrive cut at any point. Scan skips chunk data in bulk and hands each framing byte to Step,
 * which returns the next state. Once done or failed, the scanner takes no further bytes.
 */
#include "framework/server/kit/chunked.h"

#include <algorithm>

#include "framework/server/kit/text.h"

namespace framework::server::kit {

namespace {

// A chunk size of 15 hex digits is 1 EiB: more is never meant.
constexpr int kMaxSizeDigits = 15;
constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxTrailers = 8192;

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

}  // namespace

std::size_t ChunkedScanner::Scan(const char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && state_ != State::kDone && state_ != State::kFailed) {
    if (state_ == State::kData) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - i));
      left_ -= take;
      i += take;
      if (left_ == 0) state_ = State::kDataCR;
      continue;
    }
    state_ = Step(static_cast<unsigned char>(p[i]));
    // The byte that breaks the framing is not counted, so the result stops just before it.
    if (state_ != State::kFailed) ++i;
  }
  return i;
}

ChunkedScanner::State ChunkedScanner::Step(unsigned char c) {
  switch (state_) {
    case State::kSize:
      if (int v = HexValue(c); v >= 0) {
        // Leading zeros count as digits too. Fifteen digits fill 60 bits, so the multiplication
        // below cannot overflow; "1a" gives 1 * 16 + 10 = 26.
        if (++digits_ > kMaxSizeDigits) return State::kFailed;
        left_ = left_ * 16 + static_cast<std::uint64_t>(v);
        return State::kSize;
      }
      if (digits_ == 0) return State::kFailed;
      line_bytes_ = 0;
      if (c == ' ' || c == '\t') return State::kSizeBlank;
      if (c == ';') return State::kExtension;
      return c == '\r' ? State::kSizeLF : State::kFailed;
    case State::kSizeBlank:
      if (c == ' ' || c == '\t') return ++line_bytes_ > kMaxLine ? State::kFailed : State::kSizeBlank;
      // Blanks after the size may only lead to an extension: "5 " followed by CR is refused.
      return c == ';' ? State::kExtension : State::kFailed;
    case State::kExtension:
      // Extensions are allowed and ignored; they stay on their line.
      if (c == '\r') return State::kSizeLF;
      if (IsControl(c) || ++line_bytes_ > kMaxLine) return State::kFailed;
      return State::kExtension;
    case State::kSizeLF:
      if (c != '\n') return State::kFailed;
      // Only the digit count needs a reset: left_ has been counted down to 0 by the time the next
      // size line starts.
      digits_ = 0;
      return left_ == 0 ? State::kTrailerStart : State::kData;
    case State::kDataCR:
      return c == '\r' ? State::kDataLF : State::kFailed;
    case State::kDataLF:
      return c == '\n' ? State::kSize : State::kFailed;
    case State::kTrailerStart:
      if (c == '\r') return State::kLastLF;
      // The first byte of a trailer line is checked as part of a name, but state_ is still
      // kTrailerStart, so a colon there does not end an empty name.
      [[fallthrough]];
    case State::kTrailerName:
      // Trailer fields are read past, never used; a line that is no field
      // (a request line, say) breaks the framing.
      if (++trailer_bytes_ > kMaxTrailers) return State::kFailed;
      if (c == ':' && state_ == State::kTrailerName) return State::kTrailerValue;
      return IsTokenChar(c) ? State::kTrailerName : State::kFailed;
    case State::kTrailerValue:
      if (c == '\r') return State::kTrailerLF;
      if (IsControl(c) || ++trailer_bytes_ > kMaxTrailers) return State::kFailed;
      return State::kTrailerValue;
    case State::kTrailerLF:
      return c == '\n' ? State::kTrailerStart : State::kFailed;
    case State::kLastLF:
      return c == '\n' ? State::kDone : State::kFailed;
    case State::kData:
    case State::kDone:
    case State::kFailed:
      break;
  }
  return state_;
}

}  // namespace framework::server::kit
