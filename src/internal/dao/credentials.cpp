#include "internal/dao/credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "framework/config/config.h"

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

std::string Base64(const std::vector<unsigned char>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::vector<unsigned char>> Unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text.ends_with("==")) len -= 2;
  else if (text.ends_with("=")) len -= 1;
  out.resize(len);
  return out;
}

std::string Hex(const CredentialCipher::Key& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : key) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

std::optional<CredentialCipher::Key> Unhex(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  if (s.size() != 64) return std::nullopt;
  CredentialCipher::Key key{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < key.size(); ++i) {
    int hi = nibble(s[2 * i]), lo = nibble(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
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
  std::filesystem::create_directories(path.parent_path(), ec);
  // O_EXCL: when another process made the file first, its key is used.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return ReadKey(path);
    return Fail("credential key file " + path.string() + ": " + std::strerror(errno));
  }
  std::string text = Hex(key) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return Fail("credential key file " + path.string() + ": cannot be written");
  }
  return std::make_shared<CredentialCipher>(key);
}

Result<std::string> CredentialCipher::Seal(std::string_view plain) const {
  if (plain.empty()) return std::string();
  std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
  if (RAND_bytes(out.data(), kNonceSize) != 1) return Fail("credential seal: no random bytes");
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kNonceSize + plain.size()) != 1) {
    return Fail("credential seal failed");
  }
  return std::string(kSealedPrefix) + Base64(out);
}

Result<std::string> CredentialCipher::Open(std::string_view stored) const {
  if (!stored.starts_with(kSealedPrefix)) return std::string(stored);
  auto bytes = Unbase64(stored.substr(kSealedPrefix.size()));
  if (!bytes || bytes->size() < kNonceSize + kTagSize) return Fail("credential value is damaged");
  size_t n = bytes->size() - kNonceSize - kTagSize;
  std::string plain(n, '\0');
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  unsigned char* tag = bytes->data() + kNonceSize + n;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), bytes->data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                        bytes->data() + kNonceSize, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
    return Fail("credential value cannot be decrypted (wrong key file?)");
  }
  return plain;
}

std::filesystem::path CredentialKeyFilePath() {
  auto& store = framework::config::Default();
  std::string set = store.GetString("project.credentialKeyFile");
  if (!set.empty()) return set;
  auto file = store.FilePath();
  if (file.empty()) return {};
  return file.parent_path() / "credential.key";
}

}  // namespace internal::dao
