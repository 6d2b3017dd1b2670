/*
 * Sorts the headers in a single pass that moves or appends each one once: the content type goes to
 * the return value, the library's own headers to separate entries, and the others to one shared
 * block.
 */
#include "framework/server/kit/response_headers.h"

#include <string_view>
#include <utility>

namespace framework::server::kit {

namespace {

// Headers the library looks up, adds or rewrites while writing a response.
constexpr std::string_view kLibraryHeaders[] = {"Content-Length", "Content-Range",     "Accept-Ranges",   "Connection",
                                                "Keep-Alive",     "Transfer-Encoding", "Content-Encoding"};
bool LibraryReadsHeader(std::string_view name) {
  for (std::string_view known : kLibraryHeaders)
    if (EqualFold(name, known)) return true;
  return false;
}

}  // namespace

std::string PackResponseHeaders(Headers&& headers, httplib::Headers& out) {
  std::string content_type;
  std::size_t block_bytes = 0;
  // Counted before the loop moves the strings away; 4 is for ": " and CRLF. The sum is an upper
  // bound, as it includes headers that never enter the block.
  for (const auto& h : headers) block_bytes += h.first.size() + h.second.size() + 4;
  std::string block_name, block;
  for (auto& h : headers) {
    if (EqualFold(h.first, "Content-Type")) {
      content_type = std::move(h.second);
    } else if (LibraryReadsHeader(h.first)) {
      out.emplace(std::move(h.first), std::move(h.second));
    } else if (block_name.empty()) {
      block_name = std::move(h.first);
      block.reserve(block_bytes);
      block.append(h.second);
    } else {
      // The CRLF goes before each further header and not after it, because the library ends the
      // entry's last line itself.
      block.append("\r\n").append(h.first).append(": ").append(h.second);
    }
  }
  if (!block_name.empty()) out.emplace(std::move(block_name), std::move(block));
  return content_type;
}

}  // namespace framework::server::kit
