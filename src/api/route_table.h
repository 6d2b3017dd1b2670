#pragma once
// The web API's routes as a server for a given environment registers
// them, built over a business layer that holds no connection and is never
// called: what the API document is generated from and what its tests read.
// Nothing is served and no upload folder is made.
//
//   auto table = api::RouteTable::Build("production", "/var/lib/stelvo/upload");
//   auto doc = api::OpenAPIDocument(table->Server().Routes());
#include <memory>
#include <string>
#include <string_view>

#include "api/web_server.h"

namespace api {

class RouteTable {
 public:
  // upload_path is the business layer's upload folder, served at /upload;
  // the FTP directory is the process's (internal::util::SetFtpPath). nullptr when
  // the server's Init fails.
  static std::unique_ptr<RouteTable> Build(std::string_view env, const std::string& upload_path);
  ~RouteTable();
  RouteTable(const RouteTable&) = delete;
  RouteTable& operator=(const RouteTable&) = delete;

  // The server Init built: its route book and its engine's routes.
  WebServer& Server() const { return *server_; }

 private:
  RouteTable() = default;

  // Its business layer borrows the store, which outlives it (members go in
  // reverse order).
  std::unique_ptr<internal::dao::Dao> store_;
  std::unique_ptr<WebServer> server_;
};

}  // namespace api
