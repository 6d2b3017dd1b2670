#pragma once
// Encodes an 8-bit RGB picture as PNG bytes, and wraps bytes as a data URL.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace framework::middleware::verify_code {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, 3 bytes a pixel
};

errors::Result<std::string> EncodePng(const RgbImage& image);

// "data:<type>;base64,<bytes in base64>".
std::string DataUrl(std::string_view type, std::string_view bytes);

}  // namespace framework::middleware::verify_code
