/*
 * Serves random bytes from a buffer that Byte refills from the kernel, and builds numbers and text
 * on top: Text calls Below for each character, and Below calls Byte. A failed read is handed up
 * through that chain as an error.
 */
#include "framework/middleware/verify_code/os_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "framework/tools/errno_text.h"

namespace framework::middleware::verify_code {

errors::Result<std::uint8_t> OsRandom::Byte() {
  if (pos_ == buf_.size()) {
    std::size_t got = 0;
    while (got < buf_.size()) {
      ssize_t n = getrandom(buf_.data() + got, buf_.size() - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errors::Fail(fmt::format("read random source failed: {}", framework::tools::ErrnoText(errno)));
      }
      got += static_cast<std::size_t>(n);
    }
    // Reset only after a full refill, so after a failed read the next call tries again instead of
    // handing out used bytes.
    pos_ = 0;
  }
  return buf_[pos_++];
}

errors::Result<unsigned> OsRandom::Below(unsigned n) {
  if (n == 0 || n > 65536) return errors::Fail(fmt::format("random range {} out of 1..65536", n));
  // One byte serves ranges up to 256, two bytes the rest. Draws at or above
  // the largest multiple of n are redrawn, so every result is equally likely.
  const unsigned span = n <= 256 ? 256 : 65536;
  // For n = 10 the limit is 250: bytes 250 to 255 are redrawn, as keeping them would favour 0 to
  // 5.
  const unsigned limit = span - span % n;
  for (;;) {
    auto hi = Byte();
    if (!hi) return std::unexpected(hi.error());
    unsigned v = *hi;
    if (span == 65536) {
      auto lo = Byte();
      if (!lo) return std::unexpected(lo.error());
      v = (v << 8) | *lo;
    }
    if (v < limit) return v % n;
  }
}

errors::Result<std::string> OsRandom::Text(std::size_t n, std::string_view alphabet) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto k = Below(static_cast<unsigned>(alphabet.size()));
    if (!k) return std::unexpected(k.error());
    out += alphabet[*k];
  }
  return out;
}

}  // namespace framework::middleware::verify_code
