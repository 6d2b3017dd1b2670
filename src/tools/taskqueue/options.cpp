/*
 * Builds the Redis endpoint from separate settings and makes task ids.
 */
#include "tools/taskqueue/options.h"

#include "framework/tools/random.h"
#include "tools/db/redis_config.h"

namespace tools::taskqueue {

using framework::errors::Fail;
using framework::errors::Result;

Result<tools::db::RedisEndpoint> NewEndpoint(const std::string& address, const std::string& password, std::int64_t db) {
  tools::db::RedisEndpoint ep;
  // Only the address is checked here; password and database number are copied as given.
  if (auto st = tools::db::SplitHostPort(address, ep.host, ep.port); !st) return Fail(st.error());
  ep.password = password;
  ep.db = db;
  return ep;
}

// The 16 counts bytes, each written as two digits.
std::string NewTaskId() { return framework::tools::RandomHex(16); }

}  // namespace tools::taskqueue
