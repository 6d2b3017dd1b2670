/*
 * Keeps short secret values encrypted at rest with AES-256-GCM under a single key held in a hex
 * text file. FromKeyFile loads that key, or makes one when the file does not exist, and hands out
 * a shared cipher. Seal turns a plain value into prefixed Base64 text, and Open reverses it,
 * passing through text without the prefix. Both need the same key, so values sealed under a lost
 * key file cannot be opened again.
 */
#include "internal/dao/credentials.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "framework/tools/encoding.h"
#include "framework/tools/errno_text.h"
#include "framework/tools/strings.h"

namespace internal::dao {

using framework::errors::Fail;
using framework::errors::Result;

namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// AES-256-GCM looked up once: given the built-in handle, every init looks
// the implementation up again under the library's process-wide locks, and a
// device list opens two values per row.
const EVP_CIPHER* Aes256Gcm() {
  static const EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  // A failed fetch leaves the static null for the life of the process, so each call then falls
  // back to the built-in handle.
  return fetched != nullptr ? fetched : EVP_aes_256_gcm();
}

std::optional<CredentialCipher::Key> Unhex(std::string_view s) {
  // The trim drops the newline that FromKeyFile writes after the hex digits; a key of any other
  // length is refused, not padded or cut.
  auto bytes = framework::tools::HexDecode(framework::tools::TrimRight(s, "\n\r "));
  CredentialCipher::Key key{};
  if (!bytes || bytes->size() != key.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<std::shared_ptr<CredentialCipher>> ReadKey(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("credential key file " + path.string() + ": cannot be read");
  std::stringstream ss;
  ss << in.rdbuf();
  auto key = Unhex(ss.str());
  if (!key) return Fail("credential key file " + path.string() + ": not a 256-bit key in hex");
  return std::make_shared<CredentialCipher>(*key);
}

}  // namespace

Result<std::shared_ptr<CredentialCipher>> CredentialCipher::FromKeyFile(const std::filesystem::path& path) {
  if (path.empty()) return Fail("credential key file: no path");
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return ReadKey(path);
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return Fail("credential key: no random bytes");
  // The error code is not checked here: if the directory is missing, the open below fails and
  // reports it.
  std::filesystem::create_directories(path.parent_path(), ec);
  // O_EXCL: when another process made the file first, its key is used.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return ReadKey(path);
    return Fail("credential key file " + path.string() + ": " + framework::tools::ErrnoText(errno));
  }
  std::string text = framework::tools::HexEncode(key) + "\n";
  // A short write counts as a failure, and fsync comes before the key is handed out, so no value
  // is sealed under a key that was not flushed.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // A partial file left behind would be found by the next start and refused by ReadKey.
  if (!ok) {
    ::unlink(path.c_str());
    return Fail("credential key file " + path.string() + ": cannot be written");
  }
  return std::make_shared<CredentialCipher>(key);
}

Result<std::string> CredentialCipher::Seal(std::string_view plain) const {
  if (plain.empty()) return std::string();
  // Layout is nonce, ciphertext, tag: a 5-byte value takes 12 + 5 + 16 = 33 bytes, which become 44
  // Base64 characters after the prefix.
  std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
  if (RAND_bytes(out.data(), kNonceSize) != 1) return Fail("credential seal: no random bytes");
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), Aes256Gcm(), nullptr, key_.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kNonceSize + plain.size()) != 1) {
    return Fail("credential seal failed");
  }
  return std::string(kSealedPrefix) + framework::tools::Base64Encode(out);
}

Result<std::string> CredentialCipher::Open(std::string_view stored) const {
  if (!stored.starts_with(kSealedPrefix)) return std::string(stored);
  auto bytes = framework::tools::Base64Decode(stored.substr(kSealedPrefix.size()));
  // This check keeps the subtraction below from wrapping around; exactly 28 bytes gives n = 0.
  if (!bytes || bytes->size() < kNonceSize + kTagSize) return Fail("credential value is damaged");
  size_t n = bytes->size() - kNonceSize - kTagSize;
  std::string plain(n, '\0');
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  auto* raw = reinterpret_cast<unsigned char*>(bytes->data());
  unsigned char* tag = raw + kNonceSize + n;
  // The tag must be set before the final call, which verifies it; until that succeeds the
  // decrypted bytes are unauthenticated, so a failure returns none of them.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), Aes256Gcm(), nullptr, key_.data(), raw) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, raw + kNonceSize,
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
    return Fail("credential value cannot be decrypted (wrong key file?)");
  }
  return plain;
}

}  // namespace internal::dao
