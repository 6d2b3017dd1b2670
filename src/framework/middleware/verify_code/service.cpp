#include "framework/middleware/verify_code/service.h"

#include <new>
#include <thread>

#include "framework/utils/log/log.h"

namespace framework::middleware::verify_code {
namespace {

// Code points that count as white space around an answer (ASCII blanks and
// the Unicode spaces, the ideographic one of Chinese input methods included).
bool IsSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the UTF-8 sequence starting at s[i]; `len` gets its length (1 for a
// byte that starts no valid sequence, which is then no space).
char32_t DecodeAt(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0xFFFD;
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  len = n;
  return cp;
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 0;
    if (!IsSpace(DecodeAt(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t len = 0;
    char32_t cp = DecodeAt(s, start, len);
    if (start + len != end || !IsSpace(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

Captcha Service::initCaptcha(ServiceOptions& options) {
  options.captcha.store.clock = options.clock;
  return Captcha(std::move(options.captcha));
}

Service::Service(ServiceOptions options)
    : clock_(options.clock), captcha_(initCaptcha(options)), codeExpire(options.expire.count()) {}

errors::Result<Code> Service::GenerateCode() {
  auto fail = [](const errors::Error& e) {
    log::plain::Errorf("{} generate code failed, {}", kTag, e);
    return std::unexpected(e);
  };
  auto issued = captcha_.Generate();
  if (!issued) return fail(issued.error());
  try {
    addKey(issued->key, Now() + codeExpire);
  } catch (const std::bad_alloc&) {
    // No half-issued code: the answer goes with the key.
    captcha_.Store().Take(issued->key);
    return fail(errors::Error("out of memory"));
  }
  return Code{std::move(issued->key), std::move(issued->image)};
}

bool Service::VerifyCode(std::string_view key, std::string_view answer) {
  // Taken whatever the outcome: a key gets one try.
  auto stored = captcha_.Store().Take(key);
  if (!stored) return false;
  if (TrimSpace(*stored) != TrimSpace(answer)) return false;
  // Valid up to and including the second at issue plus the lifetime.
  return getKeyExpire(key) >= Now();
}

void Service::addKey(const std::string& key, std::int64_t expire) {
  std::lock_guard lock(mutex);
  // Keys whose answer the store has dropped can no longer be verified:
  // past twice the store's bound they go, so the table stays bounded too.
  if (keyMap.size() >= 2 * captcha_.Store().MaxEntries()) {
    std::erase_if(keyMap, [&](const auto& kv) { return !captcha_.Store().Peek(kv.first); });
  }
  keyMap.insert_or_assign(key, expire);
}

std::int64_t Service::getKeyExpire(std::string_view key) {
  std::lock_guard lock(mutex);
  auto it = keyMap.find(key);
  if (it == keyMap.end()) return 0;
  std::int64_t expire = it->second;
  keyMap.erase(it);
  return expire;
}

void Service::Sweep() {
  const std::int64_t now = Now();
  std::lock_guard lock(mutex);
  std::erase_if(keyMap, [now](const auto& kv) { return kv.second < now; });
}

errors::Status Service::StartTimer(std::chrono::milliseconds period, const Spawner& spawn) {
  return spawn([self = weak_from_this(), period] {
    for (;;) {
      std::this_thread::sleep_for(period);
      auto service = self.lock();
      if (!service) return;
      service->Sweep();
    }
  });
}

std::size_t Service::KeyCount() const {
  std::lock_guard lock(mutex);
  return keyMap.size();
}

}  // namespace framework::middleware::verify_code
