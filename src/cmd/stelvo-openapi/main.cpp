// Writes the web API's document (docs/openapi.yaml) from the route table
// the server builds, or checks that a committed one is still the same.
//
//   stelvo-openapi <file>           write it
//   stelvo-openapi --check <file>   exit 1 when it differs from a fresh one
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "api/openapi.h"
#include "api/route_table.h"
#include "framework/tools/atomic_file.h"
#include "internal/util/ftp_path.h"

namespace {

// The document of the routes as a production server registers them (the
// development routes are described, marked, without being registered);
// nullopt when the table could not be built.
std::optional<std::string> Generate() {
  internal::util::SetFtpPath(internal::util::FTPPath("/var/lib/stelvo/ftp", "/ftp"));
  auto table = api::RouteTable::Build("production", "/var/lib/stelvo/upload");
  if (!table) return std::nullopt;
  return api::ToYaml(api::OpenAPIDocument(table->Server().Routes()));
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
  const std::optional<std::string> generated = Generate();
  if (!generated) {
    std::cerr << "stelvo-openapi: the route table could not be built\n";
    return 1;
  }
  const std::string& fresh = *generated;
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
