#include "tools/taskqueue/options.h"

#include <openssl/rand.h>

#include <array>
#include <random>

#include "tools/db/redis_config.h"

namespace tools::taskqueue {

using framework::errors::Fail;
using framework::errors::Result;

Result<tools::db::RedisEndpoint> NewEndpoint(const std::string& address, const std::string& password,
                                             std::int64_t db) {
  tools::db::RedisEndpoint ep;
  if (auto st = tools::db::SplitHostPort(address, ep.host, ep.port); !st) return Fail(st.error());
  ep.password = password;
  ep.db = db;
  return ep;
}

std::string NewTaskId() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The OpenSSL generator failed; the system's source is as good for ids.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0xF]);
  }
  return id;
}

}  // namespace tools::taskqueue
