#pragma once
// Draws the digits of a verify code into a PNG: our own dot-matrix glyphs,
// each slanted by a random skew, with noise dots over the picture.
#include <string>
#include <string_view>

#include "framework/middleware/verify_code/os_random.h"
#include "framework/utils/errors/errors.h"

namespace framework::middleware::verify_code {

struct DrawOptions {
  int width = 160;
  int height = 70;
  double maxSkew = 0.5;  // horizontal shift per pixel of height, either way
  int dotCount = 80;
};

// PNG bytes showing `digits` (characters '0' to '9').
errors::Result<std::string> DrawDigits(std::string_view digits, const DrawOptions& options, OsRandom& random);

}  // namespace framework::middleware::verify_code
