// The streaming form reader: "boundary NUL body". Read whole and read in
// pieces of every size the first byte picks, it must see the same parts
// with the same bytes and end the same way; it never hands on more bytes
// than it was given, nor more parts than its limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/server/kit/multipart.h"
#include "fuzz_util.h"

namespace {

namespace kit = framework::server::kit;

struct Outcome {
  std::vector<std::string> parts;
  bool complete = false;
  bool failed = false;
};

Outcome Read(std::string_view boundary, std::string_view body, std::size_t step) {
  Outcome out;
  std::size_t given = 0;
  kit::MultipartReader reader(
      boundary,
      [&](const std::string& name, const std::string& filename, const std::string& type) {
        out.parts.push_back(name + '\0' + filename + '\0' + type + '\0');
        return true;
      },
      [&](const char* d, std::size_t n) {
        if (out.parts.empty()) std::abort();  // bytes before any part
        given += n;
        out.parts.back().append(d, n);
        return true;
      },
      {.max_part_head = 256, .max_parts = 8, .max_preamble = 256});
  for (std::size_t i = 0; i < body.size(); i += step) {
    if (!reader.Feed(body.substr(i, step))) break;
  }
  if (given > body.size() || out.parts.size() > 8) std::abort();
  out.complete = reader.Complete();
  out.failed = reader.Failed();
  if (out.complete && out.failed) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Quiet();
  if (size < 2) return 0;
  const std::size_t step = 1 + data[0] % 17;
  const auto parts = fuzz::Pieces(fuzz::Text(data + 1, size - 1), 2);
  const std::string_view boundary = parts[0].substr(0, 70);
  if (boundary.empty()) return 0;
  const std::string_view body = parts.size() > 1 ? parts[1] : std::string_view();
  const Outcome whole = Read(boundary, body, body.size() + 1);
  const Outcome pieces = Read(boundary, body, step);
  if (whole.parts != pieces.parts || whole.complete != pieces.complete || whole.failed != pieces.failed) std::abort();
  return 0;
}
