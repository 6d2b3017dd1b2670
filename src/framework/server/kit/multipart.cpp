/*
 * Parses a multipart/form-data body as it arrives in pieces and passes part heads and data to
 * callbacks, so the body is never held whole. MultipartBoundary takes the boundary from the
 * Content-Type value, and a MultipartReader built with it is then given the body through repeated
 * Feed calls. Feed collects bytes in pending_ and runs the step for the current state: preamble,
 * after a delimiter, part head, part data, then after a delimiter again, until a closing "--"
 * leads to the epilogue. The steps share pending_ and a position in it, and bytes they cannot
 * judge yet wait there for the next Feed. A failure is final.
 */
#include "framework/server/kit/multipart.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "framework/server/kit/context.h"
#include "framework/server/kit/text.h"

namespace framework::server::kit {

namespace {

// RFC 2046 5.1.1: bchars, at most 70, not ending in a blank.
bool IsBoundaryChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // The blank passes here even at the end of a boundary; MultipartBoundary refuses that case
  // itself.
  return std::string_view("'()+_,-./:=? ").find(static_cast<char>(c)) != std::string_view::npos;
}

// The parameters after a media type or a disposition type ("; a=b;
// c=\"d\""), names lower-cased; nullopt when one is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> Parameters(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  while (true) {
    blanks();
    if (i == s.size()) return out;
    // Both callers cut at the first ';' or at the end, so the text is either empty or starts with
    // ';'.
    if (s[i] != ';') return std::nullopt;
    ++i;
    blanks();
    if (i == s.size()) return out;  // a trailing ';'
    const std::size_t name_start = i;
    while (i < s.size() && IsTokenChar(static_cast<unsigned char>(s[i]))) ++i;
    if (i == name_start) return std::nullopt;
    std::string name = tools::ToLower(s.substr(name_start, i - name_start));
    blanks();
    if (i == s.size() || s[i] != '=') return std::nullopt;
    ++i;
    blanks();
    std::string value;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash makes the next byte literal, so "a\"b" in quotes yields a"b. As the very
        // last byte it is kept as it is, but the string is then unclosed and refused.
        if (c == '\\' && i < s.size()) c = s[i++];
        value.push_back(c);
      }
      if (!closed) return std::nullopt;
    } else {
      const std::size_t start = i;
      while (i < s.size() && IsTokenChar(static_cast<unsigned char>(s[i]))) ++i;
      // An unquoted value needs at least one character, while a quoted one may be empty.
      if (i == start) return std::nullopt;
      value.assign(s.substr(start, i - start));
    }
    out.emplace_back(std::move(name), std::move(value));
  }
}

// The first match wins when a name repeats. A missing parameter and an empty one both give an
// empty string.
std::string ParameterOf(const std::vector<std::pair<std::string, std::string>>& params, std::string_view name) {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return {};
}

}  // namespace

// An empty result stands for every refusal: another media type, malformed parameters, or a
// boundary that is missing, too long or has a forbidden character.
std::string MultipartBoundary(std::string_view content_type) {
  // With no ';', find gives npos and min turns it into the length, so the later substr(semi) is
  // empty instead of throwing. "multipart/form-data; boundary=ab" splits at 19.
  const std::size_t semi = std::min(content_type.find(';'), content_type.size());
  if (!EqualFold(TrimSpace(content_type.substr(0, semi)), "multipart/form-data")) return {};
  auto params = Parameters(content_type.substr(semi));
  if (!params) return {};
  std::string boundary = ParameterOf(*params, "boundary");
  if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ') return {};
  for (unsigned char c : boundary)
    if (!IsBoundaryChar(c)) return {};
  return boundary;
}

// The delimiter carries the line end before it, so that CRLF never counts as part data. Boundary
// "ab" gives the 6 bytes CRLF, "--", "ab".
MultipartReader::MultipartReader(std::string_view boundary, OnPart on_part, OnData on_data, Limits limits)
    : delimiter_("\r\n--" + std::string(boundary)),
      on_part_(std::move(on_part)),
      on_data_(std::move(on_data)),
      limits_(limits) {}

// Returns false so that a step can end with it and stop Feed's loop. Since pending_ is cleared,
// views into it must not be used afterwards.
bool MultipartReader::Fail(std::string why) {
  state_ = State::kFailed;
  why_ = std::move(why);
  pending_.clear();
  return false;
}

// A step advances pos past what it used and returns true if the next state can go on at once,
// false if it needs more bytes or the parse is over. True from Feed means only that nothing failed
// so far; a body cut off midway also gives true.
bool MultipartReader::Feed(std::string_view bytes) {
  if (state_ == State::kFailed) return false;
  if (state_ == State::kEpilogue) return true;  // what follows the form is ignored
  pending_.append(bytes);
  std::size_t pos = 0;
  bool more = true;
  while (more && state_ != State::kFailed && state_ != State::kEpilogue) {
    switch (state_) {
      case State::kPreamble:
        more = StepPreamble(pos);
        break;
      case State::kAfterDelimiter:
        more = StepAfterDelimiter(pos);
        break;
      case State::kHead:
        more = StepHead(pos);
        break;
      case State::kData:
        more = StepData(pos);
        break;
      default:
        more = false;
    }
  }
  if (state_ == State::kFailed) return false;
  // Used bytes are erased once, after the loop, because the steps hold views into pending_ and pos
  // counts from its old start.
  pending_.erase(0, std::min(pos, pending_.size()));
  return true;
}

bool MultipartReader::StepPreamble(std::size_t& pos) {
  const std::string_view have = std::string_view(pending_).substr(pos);
  if (at_start_) {
    // The first delimiter may open the body without its CRLF.
    const std::string_view first = std::string_view(delimiter_).substr(2);
    // With boundary "ab", a first piece of "--a" may still become "--ab", so the decision waits
    // and at_start_ stays set.
    if (have.size() < first.size() && first.starts_with(have)) return false;
    at_start_ = false;
    if (have.starts_with(first)) {
      pos += first.size();
      state_ = State::kAfterDelimiter;
      return true;
    }
  }
  const std::size_t at = have.find(delimiter_);
  if (at != std::string_view::npos) {
    if (preamble_ + at > limits_.max_preamble) return Fail("multipart preamble too long");
    pos += at + delimiter_.size();
    state_ = State::kAfterDelimiter;
    return true;
  }
  // Keep what may be the start of a delimiter.
  const std::size_t give = have.size() - std::min(have.size(), delimiter_.size() - 1);
  // Counted across calls, so a preamble sent in small pieces meets the same limit. With a 6-byte
  // delimiter and 20 bytes waiting, 15 are dropped and 5 kept.
  preamble_ += give;
  if (preamble_ > limits_.max_preamble) return Fail("multipart preamble too long");
  pos += give;
  return false;
}

bool MultipartReader::StepAfterDelimiter(std::size_t& pos) {
  const std::string_view have = std::string_view(pending_).substr(pos);
  // One byte cannot tell the closing "--" from the CRLF that opens a part.
  if (have.size() < 2) return false;
  if (have.starts_with("--")) {
    pos += 2;
    state_ = State::kEpilogue;
    return false;
  }
  if (!have.starts_with("\r\n")) return Fail("multipart delimiter not followed by a line end");
  pos += 2;
  // Counted only once a part follows, so the closing delimiter uses up none of the limit.
  if (++parts_ > limits_.max_parts) return Fail("too many multipart parts");
  state_ = State::kHead;
  return true;
}

bool MultipartReader::StepHead(std::size_t& pos) {
  const std::string_view have = std::string_view(pending_).substr(pos);
  // A CRLF right away is an empty head, which has no blank line to search for; it ends up refused
  // for lacking a disposition.
  std::size_t end = have.starts_with("\r\n") ? 0 : have.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // The end, once found, could only make the head longer, so it is refused now and pending_ does
    // not grow without bound.
    if (have.size() > limits_.max_part_head) return Fail("multipart part head too long");
    return false;
  }
  const std::size_t head_len = end == 0 ? 2 : end + 4;
  if (head_len > limits_.max_part_head) return Fail("multipart part head too long");
  std::string_view lines = have.substr(0, end);
  std::string name, filename, content_type;
  bool disposition = false;
  while (!lines.empty()) {
    const std::size_t eol = std::min(lines.find("\r\n"), lines.size());
    const std::string_view line = lines.substr(0, eol);
    // The last line has no CRLF within lines, so the step over it is clamped to what is left.
    lines.remove_prefix(std::min(eol + 2, lines.size()));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Fail("malformed multipart header line");
    const std::string_view key = line.substr(0, colon);
    for (unsigned char c : key)
      if (!IsTokenChar(c)) return Fail("malformed multipart header name");
    const std::string_view value = TrimSpace(line.substr(colon + 1));
    if (HasControl(value)) return Fail("control byte in a multipart header");
    if (EqualFold(key, "Content-Disposition")) {
      if (disposition) return Fail("two multipart dispositions");
      disposition = true;
      const std::size_t semi = std::min(value.find(';'), value.size());
      if (!EqualFold(TrimSpace(value.substr(0, semi)), "form-data")) return Fail("multipart part not form-data");
      auto params = Parameters(value.substr(semi));
      if (!params) return Fail("malformed multipart disposition");
      // Tells name="", which is accepted, from a disposition with no name at all.
      bool has_name = false;
      for (const auto& [k, v] : *params) {
        if (k == "name") {
          name = v;
          has_name = true;
        } else if (k == "filename") {
          filename = v;
        }
      }
      if (!has_name) return Fail("multipart part without a name");
    } else if (EqualFold(key, "Content-Type")) {
      content_type.assign(value);
    }
  }
  if (!disposition) return Fail("multipart part without a disposition");
  pos += head_len;
  state_ = State::kData;
  // A callback that returns false ends the parse with an empty reason, unlike the format errors,
  // which carry a text.
  if (!on_part_(name, filename, content_type)) return Fail("");
  return true;
}

bool MultipartReader::StepData(std::size_t& pos) {
  const std::string_view have = std::string_view(pending_).substr(pos);
  const std::size_t at = have.find(delimiter_);
  if (at != std::string_view::npos) {
    // An empty part has its delimiter at 0 and gets no data call, only the earlier on_part_ call.
    if (at > 0 && !on_data_(have.data(), at)) return Fail("");
    pos += at + delimiter_.size();
    state_ = State::kAfterDelimiter;
    return true;
  }
  // All but what may be the start of the delimiter is the part's.
  const std::size_t keep = std::min(have.size(), delimiter_.size() - 1);
  // With boundary "ab" and "hello", CRLF, "-" waiting (8 bytes), 3 go out as "hel" and 5 stay. If
  // "-ab" comes next, the delimiter is found at 2 and "lo" follows. One part's data may thus reach
  // on_data_ in several calls.
  const std::size_t give = have.size() - keep;
  if (give > 0 && !on_data_(have.data(), give)) return Fail("");
  pos += give;
  return false;
}

}  // namespace framework::server::kit
