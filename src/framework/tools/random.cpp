/*
 * Draws numbers and strings from one process-wide generator, and hex ids from OpenSSL. RandInt and
 * RandomString share that generator under one mutex; RandomHex uses neither.
 */
#include "framework/tools/random.h"

#include <openssl/rand.h>

#include <ctime>
#include <mutex>
#include <random>
#include <vector>

#include "framework/tools/encoding.h"
#include "framework/tools/utf8.h"

namespace framework::tools {
namespace {

std::mutex g_mu;

std::mt19937_64& Generator() {
  // Built and seeded on the first call. Callers hold g_mu, because every draw changes the engine's
  // state.
  static std::mt19937_64 gen(static_cast<std::uint64_t>(std::time(nullptr)));
  return gen;
}

}  // namespace

std::int64_t RandInt(std::int64_t n) {
  if (n <= 0) return 0;
  std::lock_guard lock(g_mu);
  return std::uniform_int_distribution<std::int64_t>(0, n - 1)(Generator());
}

std::string RandomString(int n, std::string_view alphabet) {
  if (n <= 0) return {};
  if (alphabet.empty()) alphabet = kDefaultAlphabet;
  // Whole characters, so a multi-byte letter is never cut.
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < alphabet.size();) {
    size_t len = Utf8SeqLen(alphabet, i);
    // A byte that starts no valid sequence counts as one character, so the loop always advances.
    if (len == 0) len = 1;
    chars.push_back(alphabet.substr(i, len));
    i += len;
  }
  std::string out;
  std::lock_guard lock(g_mu);
  // Both bounds are inclusive. chars has at least one entry, since an empty alphabet was replaced
  // above.
  std::uniform_int_distribution<size_t> pick(0, chars.size() - 1);
  for (int i = 0; i < n; ++i) out.append(chars[pick(Generator())]);
  return out;
}

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (bytes > 0 && RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    std::random_device rd;
    for (auto& b : raw) b = static_cast<unsigned char>(rd());
  }
  return HexEncode(raw);
}

}  // namespace framework::tools
