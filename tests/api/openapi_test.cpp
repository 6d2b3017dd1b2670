// The API document covers exactly the routes the server registers, in
// every build of the table, and names each route's checks as registered.
#include "api/openapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "api/fixture.h"
#include "api/route_table.h"

namespace {

using framework::json::Json;

// The FTP directory is process-wide and read once: the one the other web
// API tests of this program use.
struct SharedFtp : apitest::WebApiTest {
  using apitest::WebApiTest::SharedFtpRoot;
};

struct Built {
  std::set<std::string> served;
  std::set<std::string> documented;
  Json doc;
};

// The server's table as Init builds it for the given "project.env".
Built Build(const std::string& env) {
  (void)SharedFtp::SharedFtpRoot();
  auto table = api::RouteTable::Build(env, std::filesystem::temp_directory_path().string());
  EXPECT_NE(table, nullptr);
  if (!table) return {};
  api::WebServer& web = table->Server();

  Built b;
  for (const auto& r : web.App().Routes()) b.served.insert(r.method + " " + r.full_path);
  b.doc = api::OpenAPIDocument(web.Routes());
  for (const auto& [path, item] : b.doc["paths"].items()) {
    std::string kit_path = path;
    if (auto brace = kit_path.find("/{"); brace != std::string::npos) {
      kit_path = kit_path.substr(0, brace) + "/*" + kit_path.substr(brace + 2, kit_path.size() - brace - 3);
    }
    for (const auto& [method, op] : item.items()) {
      if (op.value("x-dev-only", false) && env != "dev") continue;
      std::string upper = method;
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      b.documented.insert(upper + " " + kit_path);
    }
  }
  return b;
}

TEST(OpenAPI, DocumentsEveryRegisteredRouteAndNothingElse) {
  for (const std::string env : {"production", "dev"}) {
    SCOPED_TRACE(env);
    Built b = Build(env);
    EXPECT_EQ(b.served, b.documented);
    EXPECT_EQ(b.served.contains("POST /site/login-without-captcha"), env == "dev");
    EXPECT_TRUE(b.served.contains("HEAD /ftp/*filepath"));
  }
}

TEST(OpenAPI, NamesTheChecksAndTheAuditAsRegistered) {
  Json doc = Build("production").doc;
  struct Case {
    std::string path, method;
    Json needs;
    bool audited;
  };
  const std::vector<Case> cases = {
      {"/site/login", "post", Json::array(), true},
      {"/basics/watermark", "post", {"login"}, false},
      {"/basics/upload", "post", {"login", "privilege 9008"}, true},
      {"/log/list", "post", {"login", "privilege 5003"}, false},
      {"/record/download-media", "get", {"login", "privilege 9006 or every course shown"}, true},
      {"/upload/{filepath}", "get", Json::array(), false},
      {"/ftp/{filepath}",
       "head",
       {"login", "privilege 9006 or every course shown", "the file belongs to a course the user sees"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const Json& op = doc["paths"][c.path][c.method];
    EXPECT_EQ(op["x-needs"], c.needs);
    EXPECT_EQ(op["x-audited"], c.audited);
    EXPECT_EQ(op["responses"].contains("401"), !c.needs.empty());
  }
  // The masked keys are the audit step's own.
  EXPECT_EQ(doc["x-audit"]["masked-keys"], Json({"password", "token", "basic_token", "verify_code", "code"}));
  // Records nested in answers are described, not left dangling.
  const Json& schemas = doc["components"]["schemas"];
  EXPECT_TRUE(schemas.contains("internal.protocol.RecordListResponseItem"));
  EXPECT_EQ(schemas["internal.protocol.RecordListResponse"]["properties"]["list"]["items"]["$ref"],
            "#/components/schemas/internal.protocol.RecordListResponseItem");
}

}  // namespace
