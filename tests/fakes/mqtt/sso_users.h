#pragma once
// The sign-on peer's users as a local run keeps them: a YAML file whose
// passwords are stored as salted PBKDF2-SHA256 hashes, never in clear.
//
//   users:
//     - login_name: admin
//       password_hash: "pbkdf2-sha256$100000$<salt hex>$<hash hex>"
//       id: 1
//       name: Administrator
//       privilege_list: "5003,9001,9006,9008"
//       sn: "A0001"
//       type: 1
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/mqtt/sso.h"
#include "framework/utils/errors/errors.h"

namespace fakes {

// A fresh salt each call: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
std::string HashPassword(std::string_view password);
// Whether `password` gives `stored` (a HashPassword result); false for a
// malformed one.
bool PasswordMatches(std::string_view stored, std::string_view password);

// Every user needs a login name and a well-formed password hash; a file
// without users is refused too, since no one could log in.
framework::errors::Result<std::vector<FakeSso::User>> LoadSsoUsers(const std::filesystem::path& file);

}  // namespace fakes
