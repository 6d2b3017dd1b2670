#pragma once
// The API document (OpenAPI 3.1) of the routes as the server registers
// them: built from the route book Init fills and the records' key lists,
// written by the program stelvo-openapi into docs/openapi.yaml.
#include <string>

#include "framework/utils/json/json.h"
#include "tools/api/route_book.h"

namespace api {

// The document, with every record a route names (directly or nested).
framework::json::Json OpenAPIDocument(const tools::api::RouteBook& book);

// The document as YAML: block style, texts quoted as JSON quotes them,
// keys in the document's order (the same text for the same document).
std::string ToYaml(const framework::json::Json& doc);

}  // namespace api
