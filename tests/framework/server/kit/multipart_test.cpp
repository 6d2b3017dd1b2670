// The streaming form reader on its own: bodies cut at every byte, limits,
// and forms that must be refused.
#include "framework/server/kit/multipart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace kit = framework::server::kit;

// Collects what the reader's callbacks report, one string per part, so that a whole form can be
// compared with a plain list.
struct Seen {
  std::vector<std::string> parts;  // "name|filename|type=data"
};

// Reads body in pieces of `step` bytes; the parts seen and whether the form
// was complete.
bool Read(std::string_view body, std::size_t step, Seen& seen, kit::MultipartReader::Limits limits = {}) {
  kit::MultipartReader reader(
      "xyz",
      [&](const std::string& name, const std::string& filename, const std::string& type) {
        // Opens the entry of a new part. The data callback appends to the last entry, so it relies
        // on this one having run first for the part.
        seen.parts.push_back(name + "|" + filename + "|" + type + "=");
        return true;
      },
      [&](const char* d, std::size_t n) {
        // Data may come in several pieces, depending on how the body was cut; appending them makes
        // the result independent of that.
        seen.parts.back().append(d, n);
        return true;
      },
      limits);
  // `step` must not be 0, or the loop would never advance. The last piece may be shorter, as
  // `substr` stops at the end of the body.
  for (std::size_t i = 0; i < body.size(); i += step) {
    if (!reader.Feed(body.substr(i, step))) return false;
  }
  // False here means incomplete, while the return inside the loop means refused. Callers that must
  // tell the two apart drive a reader themselves.
  return reader.Complete();
}

// The second part carries the traps: a header name in lower case, escaped quotes in the file name,
// and data with "\r\n--xy" and "-xyz--", which resemble the delimiter but are not it. The text
// after the closing delimiter must not reach a part.
const std::string kForm =
    "--xyz\r\n"
    "Content-Disposition: form-data; name=\"ids\"\r\n\r\n"
    "3\r\n"
    "--xyz\r\n"
    "content-disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".bin\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n"
    "\r\n--xy\r\n-xyz--\r\n"
    "--xyz--\r\n"
    "epilogue";

TEST(KitMultipart, PartsAreTheSameWhereverTheBodyIsCut) {
  // The first part has neither file name nor type, so both fields between the bars stay empty.
  const std::vector<std::string> want = {"ids||=3", "file|a \"b\".bin|application/octet-stream=\r\n--xy\r\n-xyz--"};
  // Steps of 1 split every delimiter and every CRLF, and the last step feeds the whole form at
  // once.
  for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, kForm.size()}) {
    SCOPED_TRACE(step);
    Seen seen;
    EXPECT_TRUE(Read(kForm, step, seen));
    EXPECT_EQ(seen.parts, want);
  }
  // A preamble before the first delimiter is skipped.
  Seen seen;
  EXPECT_TRUE(Read("ignored\r\n" + kForm, 3, seen));
  EXPECT_EQ(seen.parts, want);
}

TEST(KitMultipart, MalformedAndOversizedFormsAreRefused) {
  const std::string part = "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n";
  struct Case {
    const char* name;
    std::string body;
    bool failed;  // else: read but incomplete
  };
  // The first two forms break no rule but stop too early, so they count as incomplete, not failed.
  // The long ones check that a part head or a preamble cannot grow without end while the reader
  // waits for a delimiter.
  const std::vector<Case> cases = {
      {"cut short", part, false},
      {"no closing delimiter", part + "--xyz", false},
      {"no disposition", "--xyz\r\nContent-Type: text/plain\r\n\r\nv\r\n--xyz--", true},
      {"not form-data", "--xyz\r\nContent-Disposition: attachment; name=a\r\n\r\nv\r\n--xyz--", true},
      {"no name", "--xyz\r\nContent-Disposition: form-data; filename=a\r\n\r\nv\r\n--xyz--", true},
      {"unclosed quote", "--xyz\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--xyz--", true},
      {"garbage after a delimiter", "--xyzXX\r\n", true},
      {"header line without a colon", "--xyz\r\nbroken\r\n\r\nv\r\n--xyz--", true},
      {"part head past its limit",
       "--xyz\r\nContent-Disposition: form-data; name=a\r\nX: " + std::string(9000, 'h') + "\r\n\r\nv\r\n--xyz--",
       true},
      {"part head never ending", "--xyz\r\nX: " + std::string(20000, 'h'), true},
      {"endless preamble", std::string(20000, 'p'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sizes matter for the limits: even at 4096 the 9000-byte header spans several pieces, so
    // its length has to be added up across calls to `Feed`.
    for (std::size_t step : {std::size_t{1}, std::size_t{4096}}) {
      kit::MultipartReader reader(
          "xyz", [](const std::string&, const std::string&, const std::string&) { return true; },
          [](const char*, std::size_t) { return true; });
      bool ok = true;
      // Stops at the first refusal, so `ok` keeps the result of the last `Feed` made.
      for (std::size_t i = 0; i < c.body.size() && ok; i += step)
        ok = reader.Feed(std::string_view(c.body).substr(i, step));
      EXPECT_FALSE(reader.Complete());
      EXPECT_EQ(reader.Failed(), c.failed);
      // The return value of `Feed` and `Failed()` must tell the same story; a merely incomplete
      // form has every piece accepted.
      EXPECT_EQ(!ok, c.failed);
    }
  }
  // Past the number of parts.
  std::string many;
  for (int i = 0; i < 5; ++i) many += part;
  Seen seen;
  EXPECT_FALSE(Read(many + "--xyz--", 4096, seen, {.max_parts = 4}));
  // Four of the five parts were reported: the fifth is refused before its head reaches the
  // callback.
  EXPECT_EQ(seen.parts.size(), 4u);
}

TEST(KitMultipart, OnlyTheExactMediaTypeGivesABoundary) {
  // An empty result means that no boundary was found. Type and parameter name match in any letter
  // case, and quotes are removed from the value. 71 characters are one more than the 70 that MIME
  // allows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data ; charset=utf-8; BOUNDARY=\"a b:c\"", "a b:c"},
      {"multipart/form-dataX; boundary=a", ""},
      {"multipart/form-data-x; boundary=a", ""},
      {"multipart/mixed; boundary=a", ""},
      {"multipart/form-data", ""},
      {"multipart/form-data; boundary=", ""},
      {"multipart/form-data; boundary=\"unclosed", ""},
      {"multipart/form-data; boundary=" + std::string(71, 'a'), ""},
      {"multipart/form-data; boundary=a\x01", ""},
      {"multipart/form-data; boundary", ""},
  };
  for (const auto& [type, boundary] : cases) EXPECT_EQ(kit::MultipartBoundary(type), boundary) << type;
}

}  // namespace
