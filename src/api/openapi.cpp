#include "api/openapi.h"

#include <fmt/format.h>

#include <cctype>
#include <set>

#include "api/audit.h"
#include "framework/utils/json/schema.h"
#include "tools/api/error.h"

namespace api {

using framework::json::Json;
using tools::api::RouteDoc;
using tools::api::RouteKind;
namespace schema = framework::json::schema;

namespace {

constexpr std::string_view kDescription =
    "The web API of stelvo, generated from the server's route table and the records' key lists "
    "(`stelvo-openapi`); never edit it by hand.\n\n"
    "JSON routes take a JSON body (POST) and answer HTTP 200 with the envelope: `data` (only with a value), "
    "`message` (\"success\" or the failure's text) and `status` (0, or the failure's code). A failure of the "
    "handler keeps HTTP 200; only the checks before it (login, privileges) answer other HTTP statuses, as "
    "plain text. Keys of request records are read exactly, then without regard to case; a missing key "
    "leaves its default.\n\n"
    "Types: names, nesting, arrays and scalar types come from the records' key lists; a member a record "
    "writes by hand (or an answer built from free JSON) is typed as any value. In answers `required` lists "
    "the keys always written. A request is described by its record's \"-Input\" form, which requires "
    "nothing; a route's body requires only the keys its handler refuses a request without.";

// Requests are read by the records' "-Input" forms: the same keys, none
// required, since a missing key takes its default.
constexpr std::string_view kInputSuffix = "-Input";

Json AsInput(const Json& s) {
  if (s.is_array()) {
    Json out = Json::array();
    for (const auto& v : s) out.push_back(AsInput(v));
    return out;
  }
  if (!s.is_object()) return s;
  Json out = Json::object();
  for (const auto& [key, value] : s.items()) {
    if (key == "required") continue;
    if (key == "$ref" && value.is_string()) {
      out[key] = value.get<std::string>() + std::string(kInputSuffix);
    } else if (key == "properties") {
      Json props = Json::object();
      for (const auto& [name, member] : value.items()) props[name] = AsInput(member);
      out[key] = std::move(props);
    } else {
      out[key] = AsInput(value);
    }
  }
  return out;
}

// The body a route reads: its record's input form, requiring the keys the
// handler refuses a request without.
Json RequestSchema(const RouteDoc& r) {
  Json body = AsInput(r.request());
  if (!r.required.empty()) body["required"] = r.required;
  return body;
}

std::string OpenAPIPath(std::string path) {
  if (auto star = path.find("/*"); star != std::string::npos) {
    path = path.substr(0, star) + "/{" + path.substr(star + 2) + "}";
  }
  return path;
}

std::string Tag(const std::string& path) {
  const auto end = path.find('/', 1);
  return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

Json Text(std::string_view description) {
  return Json{{"description", std::string(description)},
              {"content", {{"text/plain", {{"schema", {{"type", "string"}}}}}}}};
}

Json FileAnswer(std::string_view description) {
  return Json{{"description", std::string(description)},
              {"content", {{"application/octet-stream", {{"schema", {{"type", "string"}}}}}}}};
}

// The envelope of a JSON route: success with its "data", or a failure.
Json EnvelopeSchema(const RouteDoc& r) {
  Json props = Json::object();
  Json required = Json::array();
  if (r.answer != nullptr) {
    props["data"] = r.answer();
    required.push_back("data");
  }
  props["message"] = Json{{"const", "success"}};
  props["status"] = Json{{"const", 0}};
  required.push_back("message");
  required.push_back("status");
  Json success = Json{
      {"type", "object"}, {"properties", std::move(props)}, {"required", required}, {"additionalProperties", false}};
  return Json{{"anyOf", Json::array({std::move(success), {{"$ref", std::string(schema::kRefPrefix) + "Failure"}}})}};
}

Json FailureSchema() {
  std::string codes;
  for (tools::api::ErrorCode code = tools::api::kInternalError; code <= tools::api::kNotFound; ++code) {
    codes += fmt::format("\n- {}: \"{}\"", code, tools::api::CodeText(code));
  }
  return Json{{"type", "object"},
              {"description",
               "A failed call. Codes and their default texts (a cause's own text replaces the default):" + codes +
                   "\n\nSome routes answer codes of their own (such as 20502) with their own text."},
              {"properties", {{"message", {{"type", "string"}}}, {"status", {{"type", "integer"}, {"minimum", 1}}}}},
              {"required", {"message", "status"}},
              {"additionalProperties", false}};
}

// The properties of a record a $ref names (a download's query values).
Json RecordProperties(const Json& s) {
  if (!s.contains("$ref")) return Json::object();
  auto name = s["$ref"].get<std::string>().substr(schema::kRefPrefix.size());
  auto record = schema::Record(name);
  return record && record->contains("properties") ? (*record)["properties"] : Json::object();
}

Json Needs(const RouteDoc& r) {
  Json needs = Json::array();
  for (const auto& n : r.needs) needs.push_back(n);
  return needs;
}

Json Operation(const RouteDoc& r) {
  Json op = Json::object();
  op["tags"] = Json::array({Tag(r.path)});
  if (!r.name.empty()) op["summary"] = r.name;
  std::string description;
  if (r.needs.empty()) {
    description = "Public.";
  } else {
    description = "Needs, checked in this order: ";
    for (std::size_t i = 0; i < r.needs.size(); ++i) description += (i > 0 ? ", " : "") + r.needs[i];
    description += ".";
  }
  const bool audited = HasIdeograph(r.name);
  if (audited) description += " Audited: a successful call is recorded in the audit log.";
  if (r.dev_only) description += " Registered only when \"project.env\" is \"dev\".";
  op["description"] = description;
  op["x-needs"] = Needs(r);
  op["x-audited"] = audited;
  if (r.dev_only) op["x-dev-only"] = true;
  op["security"] =
      r.needs.empty() ? Json::array() : Json::array({{{"token", Json::array()}}, {{"tokenQuery", Json::array()}}});

  Json responses = Json::object();
  switch (r.kind) {
    case RouteKind::kJson:
    case RouteKind::kForm: {
      if (r.kind == RouteKind::kJson && r.request != nullptr) {
        op["requestBody"] = Json{{"content", {{"application/json", {{"schema", RequestSchema(r)}}}}}};
      }
      if (r.kind == RouteKind::kForm) {
        Json props = Json::object();
        for (const auto& f : r.form) {
          Json one = f.file ? Json{{"type", "string"}, {"contentMediaType", "application/octet-stream"}}
                            : Json{{"type", "string"}};
          props[f.name] = f.repeated ? Json{{"type", "array"}, {"items", std::move(one)}} : std::move(one);
        }
        op["requestBody"] =
            Json{{"required", true},
                 {"content", {{"multipart/form-data", {{"schema", {{"type", "object"}, {"properties", props}}}}}}}};
      }
      responses["200"] = Json{{"description", "The envelope: success with its data, or a failure."},
                              {"content", {{"application/json", {{"schema", EnvelopeSchema(r)}}}}}};
      break;
    }
    case RouteKind::kDownload: {
      Json params = Json::array();
      if (r.request != nullptr) {
        const Json props = RecordProperties(r.request());
        for (const auto& [key, s] : props.items()) {
          params.push_back({{"name", key}, {"in", "query"}, {"schema", s}});
        }
      }
      op["parameters"] = std::move(params);
      responses["200"] = FileAnswer("The file, as an attachment.");
      responses["206"] = FileAnswer("The range asked for.");
      responses["304"] = Json{{"description", "Not modified."}};
      responses["404"] = Text("\"未找到\": no such course, media or file.");
      responses["416"] = Json{{"description", "The range lies outside the file."}};
      break;
    }
    case RouteKind::kStatic: {
      op["parameters"] =
          Json::array({{{"name", "filepath"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}});
      responses["200"] = FileAnswer("The file; never a directory listing.");
      responses["206"] = FileAnswer("The range asked for.");
      responses["304"] = Json{{"description", "Not modified."}};
      responses["400"] = Text("A path that would leave the directory.");
      responses["404"] = Text("No such file (or a directory).");
      responses["416"] = Json{{"description", "The range lies outside the file."}};
      break;
    }
  }
  if (!r.needs.empty()) {
    responses["401"] =
        Text(fmt::format("\"{}\": no session for the token.", tools::api::CodeText(tools::api::kUnauthorized)));
    if (r.needs.size() > 1) {
      responses["403"] = Text(
          fmt::format("\"{}\": the session user lacks the privilege.", tools::api::CodeText(tools::api::kForbidden)));
    }
    responses["500"] = Text("The session store failed (its cause as text), or the host could not do it (empty).");
  }
  op["responses"] = std::move(responses);
  return op;
}

// Adds every record the document names, and the records those name.
void AddRecords(const Json& node, Json& schemas) {
  if (node.is_object()) {
    if (auto it = node.find("$ref"); it != node.end() && it->is_string()) {
      const std::string name = it->get<std::string>().substr(schema::kRefPrefix.size());
      if (!schemas.contains(name)) {
        const bool input = name.ends_with(kInputSuffix);
        auto record = schema::Record(input ? name.substr(0, name.size() - kInputSuffix.size()) : name);
        if (record && input) record = AsInput(*record);
        schemas[name] = record ? *record : Json{{"description", "Written by hand, not from a key list: any value."}};
        Json copy = schemas[name];
        AddRecords(copy, schemas);
      }
    }
    for (const auto& [key, value] : node.items()) AddRecords(value, schemas);
  } else if (node.is_array()) {
    for (const auto& value : node) AddRecords(value, schemas);
  }
}

Json AuditNote(const tools::api::RouteBook& book) {
  Json masked = Json::array();
  for (auto name : SecretNames()) masked.push_back(std::string(name));
  Json audited = Json::array();
  for (const auto& r : book.Routes()) {
    if (HasIdeograph(r.name)) audited.push_back(r.method + " " + OpenAPIPath(r.path) + " (" + r.name + ")");
  }
  return Json{{"description",
               "After a successful call of a route named in Chinese, one audit record holds the call's lines, "
               "its request and its answer; the values of the masked keys (at any depth, any letter case) are "
               "stored as the mask."},
              {"masked-keys", std::move(masked)},
              {"mask", std::string(kSecretMask)},
              {"audited-routes", std::move(audited)}};
}

}  // namespace

Json OpenAPIDocument(const tools::api::RouteBook& book) {
  Json doc = Json::object();
  doc["openapi"] = "3.1.0";
  doc["info"] = Json{{"title", "stelvo web API"}, {"version", "1"}, {"description", std::string(kDescription)}};
  doc["x-audit"] = AuditNote(book);
  Json paths = Json::object();
  std::set<std::string> tags;
  for (const auto& r : book.Routes()) {
    std::string method = r.method;
    for (auto& ch : method) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    paths[OpenAPIPath(r.path)][method] = Operation(r);
    tags.insert(Tag(r.path));
  }
  Json tag_list = Json::array();
  for (const auto& t : tags) tag_list.push_back({{"name", t}});
  doc["tags"] = std::move(tag_list);
  doc["paths"] = std::move(paths);

  Json schemas = Json::object();
  schemas["Failure"] = FailureSchema();
  AddRecords(doc["paths"], schemas);
  // Sorted by name: the order the routes name them in is not the reader's.
  Json sorted = Json::object();
  std::set<std::string> names;
  for (const auto& [key, value] : schemas.items()) names.insert(key);
  for (const auto& n : names) sorted[n] = schemas[n];
  doc["components"] = Json{{"securitySchemes",
                            {{"token", {{"type", "apiKey"}, {"in", "header"}, {"name", "Token"}}},
                             {"tokenQuery", {{"type", "apiKey"}, {"in", "query"}, {"name", "token"}}}}},
                           {"schemas", std::move(sorted)}};
  return doc;
}

namespace {

bool PlainKey(std::string_view key) {
  if (key.empty()) return false;
  const char first = key.front();
  if (!(std::isalpha(static_cast<unsigned char>(first)) != 0 || first == '/' || first == '_' || first == '$')) {
    return false;
  }
  for (char ch : key) {
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0 &&
        std::string_view("_-./{}$").find(ch) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string Scalar(const Json& v) {
  // JSON's texts, numbers and literals read the same in YAML.
  return framework::json::Dump(v, false);
}

void Emit(std::string& out, const Json& v, int indent);

void EmitKey(std::string& out, std::string_view key, int indent) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out += PlainKey(key) ? std::string(key) : Scalar(Json(std::string(key)));
  out += ':';
}

bool Inline(const Json& v) { return !(v.is_object() || v.is_array()) || v.empty(); }

void Emit(std::string& out, const Json& v, int indent) {
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      EmitKey(out, key, indent);
      if (Inline(value)) {
        out += ' ' +
               (value.is_object()  ? std::string("{}")
                : value.is_array() ? std::string("[]")
                                   : Scalar(value)) +
               '\n';
      } else {
        out += '\n';
        Emit(out, value, indent + 2);
      }
    }
  } else if (v.is_array()) {
    for (const auto& value : v) {
      out.append(static_cast<std::size_t>(indent), ' ');
      if (Inline(value)) {
        out += "- " +
               (value.is_object()  ? std::string("{}")
                : value.is_array() ? std::string("[]")
                                   : Scalar(value)) +
               '\n';
      } else {
        // The item's first line follows the dash; the rest align with it.
        std::string item;
        Emit(item, value, indent + 2);
        out += "- " + item.substr(static_cast<std::size_t>(indent) + 2);
      }
    }
  }
}

}  // namespace

std::string ToYaml(const Json& doc) {
  std::string out = "# Generated by stelvo-openapi from the route table: do not edit.\n";
  Emit(out, doc, 0);
  return out;
}

}  // namespace api
