// Writes the web API's document (docs/openapi.yaml) from the route table
// the server builds, or checks that a committed one is still the same.
//
//   stelvo-openapi <file>           write it
//   stelvo-openapi --check <file>   exit 1 when it differs from a fresh one
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "api/openapi.h"
#include "api/web_server.h"
#include "framework/config/config.h"
#include "framework/tools/atomic_file.h"
#include "internal/dao/dao.h"
#include "internal/helper/helper.h"
#include "tools/netdisk/client.h"

namespace {

// The document of the routes as a production server registers them (the
// development routes are described, marked, without being registered).
std::string Generate() {
  framework::config::Store config;
  config.Set("project.env", "production");
  // The FTP directory comes from the process-wide settings.
  framework::config::Default().Set("ftp.path", "/var/lib/stelvo/ftp");
  framework::config::Default().Set("ftp.requestPath", "/ftp");
  api::WebServerOptions options;
  options.config = &config;
  // Set, so that no upload folder is made: nothing is served.
  options.engine.limits.temp_dir = std::filesystem::temp_directory_path();
  // A business layer that is never called: the table needs only its upload
  // folder, which it serves.
  internal::dao::Dao store(nullptr, nullptr, nullptr, internal::dao::DaoOptions{});
  internal::helper::HelperOptions helper_options;
  helper_options.upload_path = "/var/lib/stelvo/upload";
  auto helper = internal::helper::NewHelper(tools::netdisk::NewNetdiskClient("", "", ""), store, helper_options);
  api::WebServer web(helper, options);
  web.Init();
  return api::ToYaml(api::OpenAPIDocument(web.Routes()));
}

int Usage() {
  std::cerr << "usage: stelvo-openapi [--check] <file>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return Usage();
  const bool check = argc == 3;
  if (check && std::string_view(argv[1]) != "--check") return Usage();
  const std::string path = argv[argc - 1];
  const std::string fresh = Generate();
  if (!check) {
    if (auto st = framework::tools::WriteFileAtomic(path, fresh); !st) {
      std::cerr << "stelvo-openapi: " << st.error().Text() << "\n";
      return 1;
    }
    return 0;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream committed;
  committed << in.rdbuf();
  if (in && committed.str() == fresh) return 0;
  std::cerr << "stelvo-openapi: " << path
            << " differs from the route table; regenerate it: cmake --build <build> --target openapi\n";
  return 1;
}
