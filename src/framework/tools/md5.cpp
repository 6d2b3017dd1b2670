/*
 * Hashes the bytes in one OpenSSL call and spells the digest in hex, high nibble first, so a byte
 * 0x0A comes out as "0a".
 */
#include "framework/tools/md5.h"

#include <openssl/evp.h>

namespace framework::tools {
std::string Md5(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(std::size_t{len} * 2);
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}
}  // namespace framework::tools
