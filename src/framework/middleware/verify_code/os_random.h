#pragma once
// Random choices from the kernel's random source (getrandom), for what must
// not be guessable: verify-code digits and keys, and the noise around them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace framework::middleware::verify_code {

class OsRandom {
 public:
  // A uniformly chosen number in [0, n); n from 1 to 65536.
  errors::Result<unsigned> Below(unsigned n);

  // n characters chosen uniformly from the alphabet (not empty).
  errors::Result<std::string> Text(std::size_t n, std::string_view alphabet);

 private:
  errors::Result<std::uint8_t> Byte();

  std::array<std::uint8_t, 256> buf_{};
  std::size_t pos_ = buf_.size();
};

}  // namespace framework::middleware::verify_code
