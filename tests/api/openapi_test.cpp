// The API document covers exactly the routes the server registers, in
// every build of the table, names each route's checks as registered, and
// requires of a request only the keys its handler refuses it without.
#include "api/openapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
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

// The keys a request body's schema requires, its record's included.
Json RequiredKeys(const Json& doc, const Json& body) {
  Json keys = body.value("required", Json::array());
  if (body.contains("$ref")) {
    const std::string ref = body["$ref"].get<std::string>();
    const Json& record = doc["components"]["schemas"][ref.substr(ref.rfind('/') + 1)];
    for (const auto& k : record.value("required", Json::array())) keys.push_back(k);
  }
  return keys;
}

// Every JSON route that reads a body, posted "{}" by a user holding every
// privilege: the handler refuses it (status 4) exactly where the document
// requires keys. The routes that took it are written to the file named by
// STELVO_EMPTY_REQUESTS, where check_empty_requests.py validates "{}"
// against their schemas and checks the others refuse it.
class EmptyRequests : public apitest::WebApiTest {};

TEST_P(EmptyRequests, AreRefusedExactlyWhereTheDocumentRequiresKeys) {
  const Json doc = api::OpenAPIDocument(server_->Routes());
  const std::string token = Session("5003,9001,9005,9006,9008", "SN-1");
  std::vector<std::string> accepted;
  std::set<std::string> refused;
  for (const auto& [path, item] : doc["paths"].items()) {
    if (!item.contains("post") || !item["post"].contains("requestBody")) continue;
    const Json& content = item["post"]["requestBody"]["content"];
    if (!content.contains("application/json")) continue;
    SCOPED_TRACE(path);
    const Json required = RequiredKeys(doc, content["application/json"]["schema"]);
    const apitest::Answer a = Post(path, "{}", token);
    ASSERT_EQ(a.status, 200) << a.body;
    const bool refuses = a.Code() == tools::api::kParamsInvalid;
    EXPECT_EQ(refuses, !required.empty()) << "required " << required.dump() << ", answer " << a.body;
    if (refuses) {
      refused.insert(path);
    } else {
      accepted.push_back("POST " + path);
    }
  }
  EXPECT_EQ(refused, (std::set<std::string>{"/devices/add"}));
  EXPECT_GT(accepted.size(), 20u);
  if (const char* out = std::getenv("STELVO_EMPTY_REQUESTS"); out != nullptr && *out != '\0') {
    std::ofstream file(out, std::ios::trunc);
    for (const auto& r : accepted) file << r << "\n";
    ASSERT_TRUE(file.good()) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(MariaDB, EmptyRequests, ::testing::Values("mysql"));

}  // namespace
