/*
 * Makes a captcha by drawing a key and digits from one random source, rendering the digits and
 * storing the answer last, so a failure at an earlier step leaves the store untouched.
 */
#include "framework/middleware/verify_code/captcha.h"

#include <new>

#include "framework/middleware/verify_code/png_writer.h"

namespace framework::middleware::verify_code {

// Members are initialized in declaration order, so options_ copies the store options before store_
// moves them away.
Captcha::Captcha(CaptchaOptions options) : options_(options), store_(std::move(options.store)) {}

errors::Result<Issued> Captcha::Generate() try {
  // A source per call: concurrent requests share no buffer and no lock.
  OsRandom random;
  auto key = random.Text(options_.keyLength, kKeyAlphabet);
  if (!key) return std::unexpected(key.error());
  auto digits = random.Text(options_.digitCount, "0123456789");
  if (!digits) return std::unexpected(digits.error());
  auto png = DrawDigits(*digits, options_.draw, random);
  if (!png) return std::unexpected(png.error());
  Issued issued{std::move(*key), std::move(*digits), DataUrl("image/png", *png)};
  if (auto st = store_.Set(issued.key, issued.answer); !st) return std::unexpected(st.error());
  return issued;
} catch (const std::bad_alloc&) {
  return errors::Fail("out of memory");
}

}  // namespace framework::middleware::verify_code
