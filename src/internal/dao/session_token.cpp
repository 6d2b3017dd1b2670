/*
 * Draws 16 random bytes, reads them as one 128-bit number and writes it in base 36; a failed draw
 * returns an error, not a token.
 */
#include "internal/dao/session_token.h"

#include <openssl/rand.h>

#include <algorithm>

namespace internal::dao {

namespace {
// A GCC and clang extension; __extension__ keeps -Wpedantic quiet about it.
__extension__ typedef unsigned __int128 Uint128;
}  // namespace

framework::errors::Result<std::string> NewSessionToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return framework::errors::Fail("session token: no random bytes");
  Uint128 v = 0;
  for (unsigned char b : bytes) v = v << 8 | b;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // Remainders come lowest digit first, hence the reversal below. Leading zeros are not written,
  // so the length varies, up to 25 characters.
  do {
    out += kDigits[static_cast<int>(v % 36)];
    v /= 36;
  } while (v != 0);
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace internal::dao
