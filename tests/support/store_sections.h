#pragma once
// A test's configuration sections decoded as the entry decodes them, and the
// stores opened on them: what fixtures and benchmarks that keep their
// settings in YAML connect with.
#include <memory>
#include <string>
#include <string_view>

#include "framework/config/config.h"
#include "tools/db/database_config.h"
#include "tools/db/engine.h"
#include "tools/db/redis_client.h"
#include "tools/db/redis_config.h"

namespace testsupport {

// The section decoded whole; an engine type it leaves out is the section's
// name ("mysql", "postgres").
inline framework::errors::Result<tools::db::DatabaseConfig> DatabaseSection(const framework::config::Store& store,
                                                                            std::string_view section) {
  auto cfg = tools::db::NewDatabaseConfig(store.GetSection(section));
  if (!cfg)
    return framework::errors::Fail(framework::errors::Error::WithPrefix("unmarshal config error: ", cfg.error()));
  cfg->type = tools::db::ResolveEngineTypeName(*cfg, section);
  return cfg;
}

inline framework::errors::Result<tools::db::RedisConfig> RedisSection(const framework::config::Store& store,
                                                                      std::string_view section = "redis") {
  auto cfg = tools::db::NewRedisConfig(store.GetSection(section));
  if (!cfg)
    return framework::errors::Fail(framework::errors::Error::WithPrefix("unmarshal config error: ", cfg.error()));
  return cfg;
}

inline framework::errors::Result<std::shared_ptr<tools::db::Engine>> OpenEngine(
    const framework::config::Store& store, std::string_view section, const tools::db::EngineOptions& options = {}) {
  auto cfg = DatabaseSection(store, section);
  if (!cfg) return framework::errors::Fail(cfg.error());
  return tools::db::NewEngine(*cfg, options);
}

inline framework::errors::Result<std::shared_ptr<tools::db::RedisClient>> OpenRedis(
    const framework::config::Store& store, std::string_view section = "redis",
    const tools::db::RedisOptions& options = {}) {
  auto cfg = RedisSection(store, section);
  if (!cfg) return framework::errors::Fail(cfg.error());
  return tools::db::NewRedisClient(*cfg, options);
}

}  // namespace testsupport
