#pragma once
// A multipart/form-data body (RFC 7578) read as it streams: each part's
// head is bounded and read whole, its bytes are handed on as they pass and
// never held, so a form costs the same memory whatever its size.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace framework::server::kit {

// The boundary of a Content-Type whose media type is exactly
// multipart/form-data (the type's case aside); empty when it is another
// type or the boundary is missing or malformed.
std::string MultipartBoundary(std::string_view content_type);

class MultipartReader {
 public:
  struct Limits {
    std::size_t max_part_head = 8192;  // one part's header lines, blank line included
    std::size_t max_parts = 256;
    std::size_t max_preamble = 8192;
  };
  // A part starts; false stops the reading.
  using OnPart =
      std::function<bool(const std::string& name, const std::string& filename, const std::string& content_type)>;
  // Bytes of the current part; false stops the reading.
  using OnData = std::function<bool(const char* data, std::size_t len)>;

  MultipartReader(std::string_view boundary, OnPart on_part, OnData on_data, Limits limits);
  MultipartReader(std::string_view boundary, OnPart on_part, OnData on_data)
      : MultipartReader(boundary, std::move(on_part), std::move(on_data), Limits{}) {}

  // The next bytes of the body; false once the form is malformed, past a
  // limit, or a callback stopped it (nothing more is read then).
  bool Feed(std::string_view bytes);
  // Whether the form ended with its closing boundary.
  bool Complete() const { return state_ == State::kEpilogue; }
  bool Failed() const { return state_ == State::kFailed; }
  // Why the reading stopped (empty when a callback stopped it).
  const std::string& Why() const { return why_; }

 private:
  enum class State { kPreamble, kAfterDelimiter, kHead, kData, kEpilogue, kFailed };
  bool Fail(std::string why);
  // Steps over pending_ from pos; false to wait for more bytes.
  bool StepPreamble(std::size_t& pos);
  bool StepAfterDelimiter(std::size_t& pos);
  bool StepHead(std::size_t& pos);
  bool StepData(std::size_t& pos);

  std::string delimiter_;  // "\r\n--" + boundary
  OnPart on_part_;
  OnData on_data_;
  Limits limits_;
  State state_ = State::kPreamble;
  std::string pending_;  // bytes not yet consumed
  std::size_t parts_ = 0;
  std::size_t preamble_ = 0;
  bool at_start_ = true;
  std::string why_;
};

}  // namespace framework::server::kit
