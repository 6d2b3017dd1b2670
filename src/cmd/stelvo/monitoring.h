#pragma once
// What the profiling listener reports about this server: the dependencies
// /readyz checks and the values /metrics reads at each scrape.
namespace internal::dao {
class Dao;
}
namespace tools::db {
struct RedisConfig;
}

namespace stelvo {

// redis: the server the task queue lives on, whose depth is read.
void RegisterMonitoring(internal::dao::Dao& dao, const tools::db::RedisConfig& redis);

}  // namespace stelvo
