#pragma once
// Device login names and passwords at rest: AES-256-GCM under a key kept in
// a file of its own, stored as "enc:v1:<base64 of nonce | cipher text | tag>".
// A value without the prefix was written before encryption and is read as
// it is. Nothing here logs a value or the key.
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace internal::dao {

inline constexpr std::string_view kSealedPrefix = "enc:v1:";

class CredentialCipher {
 public:
  using Key = std::array<unsigned char, 32>;
  explicit CredentialCipher(const Key& key) : key_(key) {}

  // Reads the key file (64 hex digits); when it does not exist, creates it
  // once with a random key and mode 0600.
  static framework::errors::Result<std::shared_ptr<CredentialCipher>> FromKeyFile(const std::filesystem::path& path);

  // "" stays "" (nothing to hide).
  framework::errors::Result<std::string> Seal(std::string_view plain) const;
  // A sealed value decrypted; any other value answered unchanged.
  framework::errors::Result<std::string> Open(std::string_view stored) const;

 private:
  Key key_;
};

}  // namespace internal::dao
