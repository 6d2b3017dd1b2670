/*
 * Adapts strings and streams to the Reader callback, and drains any such callback in chunks of 64
 * KiB until it answers 0 or fails.
 */
#include "tools/request/reader.h"

#include <algorithm>
#include <cstring>
#include <istream>

namespace tools::request {

namespace errors = framework::errors;

Reader StringReader(std::string text) {
  // Text and position sit behind shared pointers, so copies of the returned reader continue from
  // one common position.
  auto data = std::make_shared<std::string>(std::move(text));
  auto pos = std::make_shared<std::size_t>(0);
  return [data, pos](std::span<char> buf) -> errors::Result<std::size_t> {
    std::size_t n = std::min(buf.size(), data->size() - *pos);
    std::memcpy(buf.data(), data->data() + *pos, n);
    *pos += n;
    return n;
  };
}

Reader StreamReader(std::shared_ptr<std::istream> in) {
  return [in = std::move(in)](std::span<char> buf) -> errors::Result<std::size_t> {
    if (!in) return errors::Fail("read: no stream");
    in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = static_cast<std::size_t>(in->gcount());
    // A short last read sets fail together with eof; that is a normal end, and n still counts the
    // bytes read.
    if (in->bad() || (in->fail() && !in->eof())) return errors::Fail("read: input/output error");
    return n;
  };
}

errors::Status ReadAll(const Reader& reader, std::string& out) {
  if (!reader) return {};
  char buf[64 * 1024];
  for (;;) {
    auto n = reader(std::span<char>(buf, sizeof buf));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    out.append(buf, *n);
  }
}

}  // namespace tools::request
