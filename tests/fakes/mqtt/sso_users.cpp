/*
 * Keeps passwords as salted PBKDF2 hashes in a text of four parts joined by "$", and checks
 * passwords against them. HashPassword writes that text, and Parse takes it apart for both
 * PasswordMatches and LoadSsoUsers, so a hash that could not be checked at log-in is already
 * refused on load. Derive serves both directions: the salt and the iteration count travel in the
 * text, while the hash length is fixed here.
 */
#include "fakes/mqtt/sso_users.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <optional>

#include "framework/tools/encoding.h"
#include "framework/tools/random.h"

namespace fakes {

using framework::errors::Errorf;
using framework::errors::Fail;

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
// Applies to new hashes only. A stored one is checked with the count written in it, so changing
// this keeps old hashes usable.
constexpr int kIterations = 100000;
constexpr std::size_t kSaltBytes = 16;
// Parse demands exactly this length, so changing it makes hashes stored earlier malformed.
constexpr std::size_t kHashBytes = 32;

std::string Derive(std::string_view password, std::string_view salt, int iterations) {
  std::string out(kHashBytes, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                    EVP_sha256(), static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// Empty parts are kept: "a$$b" gives "a", "" and "b", and an empty text gives one empty part. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> SplitDollar(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find('$');
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

struct Parsed {
  int iterations = 0;
  std::string salt, hash;
};

std::optional<Parsed> Parse(std::string_view stored) {
  auto parts = SplitDollar(stored);
  if (parts.size() != 4 || parts[0] != kScheme) return std::nullopt;
  Parsed p;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), p.iterations);
  // from_chars stops at the first character that is no digit, so "100x" would pass as 100 without
  // the check of end.
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || p.iterations < 1) return std::nullopt;
  auto salt = framework::tools::HexDecode(parts[2]);
  auto hash = framework::tools::HexDecode(parts[3]);
  if (!salt || !hash || salt->empty() || hash->size() != kHashBytes) return std::nullopt;
  p.salt = std::move(*salt);
  p.hash = std::move(*hash);
  return p;
}

// A missing key leaves the default in out; a value that does not convert throws, which
// LoadSsoUsers turns into an error.
template <typename T>
void Read(const YAML::Node& node, const char* key, T& out) {
  if (node[key]) out = node[key].as<T>();
}

}  // namespace

std::string HashPassword(std::string_view password) {
  auto salt = framework::tools::HexDecode(framework::tools::RandomHex(kSaltBytes)).value_or("");
  return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + framework::tools::HexEncode(salt) + "$" +
         framework::tools::HexEncode(Derive(password, salt, kIterations));
}

bool PasswordMatches(std::string_view stored, std::string_view password) {
  auto p = Parse(stored);
  if (!p) return false;
  auto got = Derive(password, p->salt, p->iterations);
  // Compares in a time that does not depend on where the bytes differ. Both sides hold kHashBytes,
  // one by Derive and the other by the check in Parse.
  return CRYPTO_memcmp(got.data(), p->hash.data(), kHashBytes) == 0;
}

framework::errors::Result<std::vector<FakeSso::User>> LoadSsoUsers(const std::filesystem::path& file) {
  std::vector<FakeSso::User> users;
  try {
    YAML::Node root = YAML::LoadFile(file.string());
    for (const auto& node : root["users"]) {
      FakeSso::User u;
      Read(node, "login_name", u.login_name);
      Read(node, "password_hash", u.password_hash);
      Read(node, "id", u.id);
      Read(node, "name", u.name);
      Read(node, "privilege_list", u.privilege_list);
      Read(node, "sn", u.sn);
      Read(node, "type", u.type);
      if (u.login_name.empty()) return Fail(Errorf("{}: a user without login_name", file.string()));
      // A missing password_hash is an empty text and fails here too; a "password" key in the file
      // is not read.
      if (!Parse(u.password_hash)) {
        return Fail(Errorf("{}: user {} has no valid password_hash", file.string(), u.login_name));
      }
      users.push_back(std::move(u));
    }
  } catch (const std::exception& e) {
    // An unreadable file, broken YAML and a value of the wrong type all end here, with the file's
    // name in front.
    return Fail(Errorf("{}: {}", file.string(), e.what()));
  }
  if (users.empty()) return Fail(Errorf("{}: no users", file.string()));
  return users;
}

}  // namespace fakes
