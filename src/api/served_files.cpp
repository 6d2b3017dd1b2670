/*
 * Decides from a path's content type whether a served file may open in the browser, and supplies
 * two handlers that set the matching headers on the response.
 */
#include "api/served_files.h"

#include <filesystem>

namespace api {

namespace kit = framework::server::kit;

bool ShownInline(std::string_view path) {
  const std::string type = kit::ContentTypeFor(std::filesystem::path(path));
  // Drops parameters: "text/html; charset=utf-8" becomes "text/html". Without a ';' the whole type
  // is kept. The view points into type, which must outlive it.
  const std::string_view media = std::string_view(type).substr(0, type.find(';'));
  if (media.starts_with("video/") || media.starts_with("audio/")) return true;
  // An SVG is a document that may hold scripts.
  if (media.starts_with("image/")) return media != "image/svg+xml";
  return media == "application/json";
}

kit::HandlerFunc NoSniffBelow(std::vector<std::string> prefixes) {
  return [prefixes = std::move(prefixes)](kit::Context& c) {
    for (const auto& p : prefixes) {
      if (c.Req().path.starts_with(p)) {
        c.Resp().SetHeader("X-Content-Type-Options", "nosniff");
        return;
      }
    }
  };
}

kit::HandlerFunc ServedFileDisposition() {
  return [](kit::Context& c) {
    if (!ShownInline(c.Req().path)) c.Resp().SetHeader("Content-Disposition", "attachment");
  };
}

}  // namespace api
