/*
 * Builds a WebServer with its routes registered but no database behind it, for reading the routes
 * only. Build makes the store, then the server over it, and hands out the table only if Init
 * succeeds.
 */
#include "api/route_table.h"

#include <filesystem>

#include "internal/dao/dao.h"
#include "internal/helper/helper.h"
#include "tools/netdisk/client.h"

namespace api {

RouteTable::~RouteTable() = default;

std::unique_ptr<RouteTable> RouteTable::Build(std::string_view env, const std::string& upload_path) {
  std::unique_ptr<RouteTable> table(new RouteTable);
  WebServerOptions options;
  options.settings.env = std::string(env);
  // Set, so that no upload folder is made.
  options.engine.limits.temp_dir = std::filesystem::temp_directory_path();
  // Made before the server, because the helper below is given a reference to this store.
  table->store_ = std::make_unique<internal::dao::Dao>(nullptr, nullptr, nullptr, internal::dao::DaoOptions{});
  internal::helper::HelperOptions helper_options;
  helper_options.upload_path = upload_path;
  table->server_ = std::make_unique<WebServer>(
      internal::helper::NewHelper(tools::netdisk::NewNetdiskClient("", "", ""), *table->store_, helper_options),
      std::move(options));
  if (!table->server_->Init()) return nullptr;
  return table;
}

}  // namespace api
