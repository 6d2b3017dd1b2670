#include "framework/middleware/verify_code/os_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace framework::middleware::verify_code {

errors::Result<std::uint8_t> OsRandom::Byte() {
  if (pos_ == buf_.size()) {
    std::size_t got = 0;
    while (got < buf_.size()) {
      ssize_t n = getrandom(buf_.data() + got, buf_.size() - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errors::Fail(fmt::format("read random source failed: {}", std::strerror(errno)));
      }
      got += static_cast<std::size_t>(n);
    }
    pos_ = 0;
  }
  return buf_[pos_++];
}

errors::Result<unsigned> OsRandom::Below(unsigned n) {
  if (n == 0 || n > 256) return errors::Fail(fmt::format("random range {} out of 1..256", n));
  // Bytes at or above the largest multiple of n are redrawn, so that every
  // result is equally likely.
  const unsigned limit = 256 - 256 % n;
  for (;;) {
    auto b = Byte();
    if (!b) return std::unexpected(b.error());
    if (*b < limit) return *b % n;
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
