#pragma once
// The captcha generator: a random key, random digits drawn into a PNG data
// URL, and the digits kept in the answer store under the key.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/middleware/verify_code/answer_store.h"
#include "framework/middleware/verify_code/digit_drawer.h"
#include "framework/utils/errors/errors.h"

namespace framework::middleware::verify_code {

inline constexpr std::string_view kKeyAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct CaptchaOptions {
  std::size_t digitCount = 4;
  std::size_t keyLength = 20;
  DrawOptions draw;
  StoreOptions store;
};

struct Issued {
  std::string key;
  std::string answer;  // the digits, as typed
  std::string image;   // "data:image/png;base64,..."
};

class Captcha {
 public:
  explicit Captcha(CaptchaOptions options = {});

  // A new code whose answer is already stored; an error when the random
  // source, the drawing or the store fails (nothing is stored then).
  errors::Result<Issued> Generate();

  AnswerStore& Store() { return store_; }

 private:
  CaptchaOptions options_;
  AnswerStore store_;
};

}  // namespace framework::middleware::verify_code
