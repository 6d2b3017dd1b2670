// The fast reader and writer against the library's own parser and
// serialiser: every result, error text and byte of output must be the same.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "framework/utils/json/fast.h"
#include "framework/utils/json/json.h"

namespace {

using framework::json::Json;
namespace fj = framework::json;

// What Dump gave before the fast writer: the library's serialiser in
// replacing mode, then the whole-text HTML pass.
std::string RefDump(const Json& j, bool html_escape) {
  std::string plain = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!html_escape) return plain;
  std::string out;
  for (size_t i = 0; i < plain.size(); ++i) {
    char c = plain[i];
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else if (c == '\xE2' && i + 2 < plain.size() && plain[i + 1] == '\x80' &&
             (plain[i + 2] == '\xA8' || plain[i + 2] == '\xA9')) {
      // U+2028 is E2 80 A8 in UTF-8 and U+2029 is E2 80 A9, so the third byte alone picks the
      // escape. Adding 2 here and 1 in the loop header steps over the whole sequence; without it
      // the last two bytes would be copied after the escape.
      out += plain[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else
      out += c;
  }
  return out;
}

// ok decides which of the other fields counts: value after a success, error after a failure. On
// failure value stays a null Json.
struct Outcome {
  bool ok = false;
  Json value;
  std::string error;
};

// What Parse gave before the fast reader: the library's parser, retried with
// U+FFFD for invalid UTF-8.
Outcome RefParse(std::string_view text) {
  try {
    // The iterator pair passes the length along, so a NUL byte inside the text is read as input
    // instead of ending it.
    return {true, Json::parse(text.begin(), text.end()), {}};
  } catch (const Json::parse_error& e) {
    // The library reports malformed UTF-8 by its message text, so the retry hangs on finding
    // "UTF-8" there. Other syntax errors are final and are returned as they are.
    if (std::string_view(e.what()).find("UTF-8") == std::string_view::npos) return {false, {}, e.what()};
    try {
      // The whole text is wrapped as one JSON string. Dumping it in replacing mode swaps malformed
      // bytes for U+FFFD, and parsing that dump undoes the quoting, which leaves the repaired
      // document. A text holding the lone byte FF between quotes thus becomes the same text with
      // U+FFFD between them.
      std::string dumped = Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
      std::string fixed = Json::parse(dumped).get<std::string>();
      return {true, Json::parse(fixed.begin(), fixed.end()), {}};
    } catch (const std::exception&) {
      // Here e is still the first parse error. A text that fails again after the repair is
      // reported with its original message, not with that of the second attempt.
      return {false, {}, e.what()};
    }
  } catch (const std::exception& e) {
    // Failures that are not parse errors end here, such as 1e400, which the library rejects with
    // an out_of_range exception.
    return {false, {}, e.what()};
  }
}

// Equality that also tells number kinds apart (the library's == does not)
// and compares floats bit for bit.
bool Same(const Json& a, const Json& b) {
  // The library keeps signed, unsigned and float numbers as separate types, so 1 read as unsigned
  // and 1 read as float differ here although == calls them equal.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      const auto& x = *a.get_ptr<const Json::object_t*>();
      const auto& y = *b.get_ptr<const Json::object_t*>();
      if (x.size() != y.size()) return false;
      // Both objects are walked in step, so the order of the members must match as well as their
      // names and values. The size check above keeps k from running past the end of y.
      for (auto i = x.begin(), k = y.begin(); i != x.end(); ++i, ++k)
        if (i->first != k->first || !Same(i->second, k->second)) return false;
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i])) return false;
      return true;
    }
    case Json::value_t::number_float:
      // Comparing the bits tells 0.0 from -0.0, which == would treat as equal, and lets a NaN
      // match a NaN of the same pattern, which == would not.
      return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    default:
      return a == b;
  }
}

// Makes bytes readable in failure messages: at most the first 200 are shown, and those outside
// printable ASCII appear as hex, so the byte FF prints as \xff. The cut matters because some test
// texts run to megabytes.
std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7F)
      out += static_cast<char>(c);
    else {
      // Four characters and the closing NUL are written, which fits. The loop variable is an
      // unsigned char so that high bytes reach the format as 128 to 255, not as negative numbers.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// Parse must give exactly what the library's path gives; returns false on a
// mismatch so loops can stop at the first one.
bool ParsesAlike(std::string_view text) {
  // The reference result decides what is compared: first whether both sides agree on success, then
  // the error text for a refused document or the value for an accepted one.
  Outcome want = RefParse(text);
  auto got = fj::Parse(text);
  if (got.has_value() != want.ok) {
    ADD_FAILURE() << "ok differs for " << Printable(text) << ": " << (got ? std::string("parsed") : got.error().Text())
                  << " vs " << want.error;
    return false;
  }
  if (!want.ok) {
    // The same text, less the quoted excerpt of the input.
    std::string expected = want.error;
    // The library's message quotes its input between these two markers, and the reader under test
    // leaves that out. "A; last read: 'x'; expected B" becomes "A; expected B", since tail + 1
    // skips the closing quote. Searching backwards for the second marker keeps a quoted excerpt
    // that happens to contain it from ending the cut too early. With no "expected" part,
    // everything from the first marker on is dropped.
    if (auto at = expected.find("; last read: '"); at != std::string::npos) {
      auto tail = expected.rfind("'; expected ");
      expected = expected.substr(0, at) + (tail != std::string::npos && tail > at ? expected.substr(tail + 1) : "");
    }
    if (got.error().Text() != expected) {
      ADD_FAILURE() << "error differs for " << Printable(text) << ": " << got.error().Text() << " vs " << expected;
      return false;
    }
    return true;
  }
  // Same is used instead of == so that a wrong number kind, member order or float bit shows up.
  if (!Same(*got, want.value)) {
    ADD_FAILURE() << "value differs for " << Printable(text) << ": " << Printable(RefDump(*got, false)) << " vs "
                  << Printable(RefDump(want.value, false));
    return false;
  }
  return true;
}

bool DumpsAlike(const Json& j) {
  // Both modes are checked against the reference, and the first mismatch ends the check and gives
  // false, so that callers can stop their loops.
  for (bool html : {true, false}) {
    std::string want = RefDump(j, html);
    std::string got = fj::Dump(j, html);
    if (got != want) {
      ADD_FAILURE() << "html=" << html << ": " << Printable(got) << " vs " << Printable(want);
      return false;
    }
  }
  return true;
}

// A depth of 2 with "[", "1" and "]" gives [[1]]. An empty close leaves the containers open, which
// yields a document cut short. When open starts more than one container, the real nesting is a
// multiple of depth.
std::string Nested(int depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// n members "<prefix>0":value, "<prefix>1":value, ... joined by commas.
std::string Members(int n, std::string_view prefix, std::string_view value) {
  // The braces are left to the caller, so two runs can be joined in one object. Two runs with the
  // same prefix then repeat their names.
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s.append("\"").append(prefix).append(std::to_string(i)).append("\":").append(value);
  }
  return s;
}

// An array of n copies of item.
std::string Items(int n, std::string_view item) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s.append(item);
  }
  return s + "]";
}

std::string BigDocument() {
  // The objects mix what real documents hold: line breaks between items, CJK text, escaped quotes,
  // HTML characters, booleans, a nested array and negative numbers, with -0 in the first object.
  // Each object counts as 8 values with itself and its tags, so the document has 3000 * 8 + 1 =
  // 24001 and stays under the limit of 100000. The largest id, 2999 * 7919, fits an int.
  std::string s = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i) s += ",\n ";
    s += R"({"id":)" + std::to_string(i * 7919) + R"(,"name":"教室 )" + std::to_string(i) + R"( \"<a&b>\"","ok":)" +
         (i % 2 ? "true" : "false") + R"(,"tags":["x","y\n"],"neg":-)" + std::to_string(i) + "}";
  }
  return s + "]";
}

// Valid and invalid texts share one table, because the comparison covers refusals and their
// messages as well as values.
const std::vector<std::string>& ParseCases() {
  using namespace std::string_literals;
  // The table is built on the first call and handed out by reference afterwards. Texts with a NUL
  // byte need the s suffix, since a plain literal would be cut at the NUL when turned into a
  // string. A hex escape followed by a hex digit has to be split into two literals, or the digit
  // would be taken into the escape.
  static const std::vector<std::string> cases = {
      // shapes and whitespace
      "{}",
      "[]",
      " { } ",
      "\t\n\r[ \n]\r\n",
      R"({"a":1})",
      R"([1,[2,[3,[]]],{}])",
      R"({"a":{"b":{"c":[1,{"d":null}]}},"e":[]})",
      R"("plain")",
      "42",
      "-7",
      "3.5",
      "null",
      "true",
      "false",
      R"({"z":1,"a":2,"M":3,"m":4})",
      // repeated names: first place, last value
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"b":0,"a":[2]})",
      R"({"A":1,"a":2,"A":3})",
      R"({"a":[1,2],"a":{"k":"v"},"a":"s"})",
      // escapes
      R"(["\" \\ \/ \b \f \n \r \t"])",
      R"(["\u0041\u00e9\u4e2d\ud83d\ude00\u0000x"])",
      R"(["\u00E9\uABCD\uFFFF"])",
      R"({"k\u0041\n":"v"})",
      R"(["\u2028\u2029<>&"])",
      R"(["\uDBFF\uDFFF"])",
      // bad escapes and lone surrogates
      R"(["\ud800"])",
      R"(["\udc00"])",
      R"(["\ud800\u0041"])",
      R"(["\ud800x"])",
      R"(["\ud800\"])",
      R"(["\ud800\udbff"])",
      R"(["\u12"])",
      R"(["\u12G4"])",
      R"(["\x"])",
      R"(["\U0041"])",
      R"(["\)",
      // control bytes, DEL, CJK, separators
      "[\"a\x01"
      "b\"]",
      "[\"\x1f\"]",
      "[\" \"]",
      "[\"a\nb\"]",
      "[\"a\tb\"]",
      "[\"\x7f\"]",
      "[\"a\0b\"]"s,
      R"({"name":"教室一"})",
      "[\"\xe2\x80\xa8\xe2\x80\xa9\"]",
      "[\"😀\"]",
      // invalid UTF-8: truncated, overlong, surrogates, out of range, stray bytes
      "[\"\xe4\xb8\"]",
      "[\"\xc3\"]",
      "[\"\xc3",
      "[\"\xc0\xaf\"]",
      "[\"\xc1\xbf\"]",
      "[\"\xe0\x80\xaf\"]",
      "[\"\xe0\x9f\xbf\"]",
      "[\"\xf0\x80\x80\xaf\"]",
      "[\"\xf0\x8f\xbf\xbf\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xed\xbf\xbf\"]",
      "[\"\xf4\x90\x80\x80\"]",
      "[\"\xf5\x80\x80\x80\"]",
      "[\"\xf8\"]",
      "[\"\xfe\xff\"]",
      "[\"\x80\"]",
      "[\"a\xbf\"]",
      "{\"k\xff\":1}",
      "[\xff]",
      "\xff",
      "[\"\xe4\xb8\xad\xe4\"]",
      "[\"\xf0\x9f\x98\"]",
      "{\"a\":\"\xc3\",\"b\":\"\\u0041\xff\"}",
      // integers at the limits and one past
      "0",
      "-0",
      "[-0]",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      "99999999999999999999999",
      "-99999999999999999999999",
      "[18446744073709551615,-9223372036854775808]",
      // number syntax
      "01",
      "-01",
      "1.",
      ".5",
      "-",
      "+1",
      "-a",
      "1x",
      "[1true]",
      "1.0e",
      "1e+",
      "1.e1",
      "--1",
      "0x10",
      "1_0",
      // floats
      "1e5",
      "1E+5",
      "1e-5",
      "1.5",
      "-0.0",
      "0e0",
      "-0e-0",
      "0.1",
      "1e400",
      "-1e400",
      "1e-400",
      "4.9e-324",
      "2.2250738585072011e-308",
      "1.7976931348623157e308",
      "1.7976931348623159e308",
      "123456789012345678901234567890.5",
      "[0.30000000000000004,1e22,1e23]",
      "18446744073709551616.0",
      // literals
      "tru",
      "nul",
      "True",
      "nullx",
      "[true,false,null]",
      "[truefalse]",
      "fals",
      // byte order mark
      "\xef\xbb\xbf{}",
      "\xef\xbb\xbf",
      "\xef\xbb{}",
      "\xef{}",
      // trailing commas, missing pieces
      "[1,]",
      R"({"a":1,})",
      "[,1]",
      "{,}",
      R"({"a"})",
      R"({"a":})",
      "{a:1}",
      R"({"a" 1})",
      "[1 2]",
      "[1,,2]",
      R"("abc)",
      "[",
      "{",
      R"({"a":1)",
      R"({"a":1]})",
      "[1}",
      R"({"a":1}})",
      "]",
      "}",
      ":",
      ",",
      // garbage after the value, NUL bytes
      "{} x",
      "{}{}",
      "1 2",
      "{}\0garbage"s,
      "{}\0"s,
      "\0"s,
      "[1,\0]"s,
      "{}  \0 x"s,
      // empty, odd whitespace, comments
      "",
      "   ",
      "\f{}",
      "\v{}",
      "{}\f",
      "/*x*/{}",
      "{}//",
      // nesting up to the limit (past it: JsonLimits)
      Nested(fj::kMaxDepth - 1, "[", "1", "]"),
      Nested(fj::kMaxDepth, "[", "", "]"),
      Nested(fj::kMaxDepth - 1, R"({"a":)", "[]", "}"),
      Nested(fj::kMaxDepth - 1, "[", "", ""),
      // an object with many members, taken once it passes the hash index's start
      "{" + Members(100, "a", "1") + "}",
      "{" + Members(40, "a", "1") + "," + Members(40, "a", "[2]") + "}",
      // a big document
      BigDocument(),
  };
  return cases;
}

TEST(JsonFastParse, MatchesTheLibraryTable) {
  // The result is ignored on purpose of the loop's reach: a mismatch is recorded and the rest of
  // the table still runs, so one run shows them all.
  for (const auto& text : ParseCases()) ParsesAlike(text);
}

// ReadFast is called directly here, because Parse gives the same result whichever reader did the
// work. A change that sent common documents down the slow path would pass the comparison tests and
// be caught only by this kind of check.
TEST(JsonFastParse, CommonDocumentsTakeTheFastPathOthersDoNot) {
  using namespace std::string_literals;
  // These include the outer limits of the integer types, a repeated name, a surrogate pair and
  // nesting of exactly kMaxDepth, which the fast reader must handle itself.
  const std::string fast[] = {R"({"id":42,"name":"教室一"})",
                              R"( [1, -2, 18446744073709551615, -9223372036854775808, 1.5e3] )",
                              R"({"a":{"b":[true,false,null,"x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"]},"a":0})",
                              "\"\"",
                              "0",
                              "-0",
                              Nested(fj::kMaxDepth, "[", "", "]"),
                              BigDocument()};
  for (const auto& text : fast) {
    Json j;
    EXPECT_TRUE(fj::detail::ReadFast(text, j)) << Printable(text);
    auto want = Json::parse(text);
    EXPECT_TRUE(Same(j, want)) << Printable(text);
  }
  // False from ReadFast means that it did not take the text, not that the text is invalid: the one
  // with a byte order mark and the integers one past the limits still parse through the library.
  // The empty text and the trailing comma are refused there too.
  const std::string slow[] = {"\xef\xbb\xbf{}",
                              "[\"\xff\"]",
                              "18446744073709551616",
                              "-9223372036854775809",
                              "1e400",
                              "{}\0"s,
                              "[1,]",
                              "",
                              Nested(fj::kMaxDepth + 1, "[", "", "]"),
                              R"(["\ud800"])",
                              "[\"\x01\"]"};
  for (const auto& text : slow) {
    Json j;
    EXPECT_FALSE(fj::detail::ReadFast(text, j)) << Printable(text);
  }
}

TEST(JsonFastParse, DuplicateNamesKeepFirstPlaceAndLastValue) {
  auto j = fj::Parse(R"({"a":1,"b":{"x":1},"a":{"y":2},"b":3})");
  ASSERT_TRUE(j);
  // The later value replaces the earlier one whole and takes over its place, so a still comes
  // before b although its value was read after it.
  EXPECT_EQ(fj::Dump(*j), R"({"a":{"y":2},"b":3})");
  // Past the hash index's start, on both readers (a byte order mark sends
  // the text to the library's parser).
  const std::string big = "{" + Members(30, "k", "0") + R"(,"k3":"x","k29":[1],"k0":{"z":1}})";
  // The object starts with k0 to k29 and then repeats k3, k29 and k0, which covers the first name,
  // the last one and one in between.
  for (const std::string& text : {big, "\xef\xbb\xbf" + big}) {
    auto many = fj::Parse(text);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(many) << many.error().Text();
    // Still 30, not 33: the three repeated names must not add members.
    ASSERT_EQ(many->size(), 30u);
    EXPECT_EQ(fj::Dump(many->at("k0")), R"({"z":1})");
    EXPECT_EQ(fj::Dump(many->at("k3")), R"("x")");
    EXPECT_EQ(fj::Dump(many->at("k29")), "[1]");
    // k0 was given its last value at the very end of the text and must still be the first member.
    EXPECT_EQ(many->begin().key(), "k0");
  }
}

// Documents from outside cannot exhaust the stack, the memory or the CPU:
// deep nesting, huge objects and documents of too many values are refused
// (the same text on both readers) at the value that crosses the limit.
TEST(JsonLimits, DeepNestingAndHugeObjectsAreRefusedFast) {
  using namespace std::string_literals;
  const std::string kTooDeep = "json: nesting deeper than 128 levels";
  const std::string kTooMany = "json: object with more than 10000 members";
  const std::string kTooManyValues = "json: document with more than 100000 values";
  // One document with the outcome expected of it.
  struct Case {
    std::string text;
    std::string error;  // empty: parses; "?": fails with any text
  };
  const std::string bom = "\xef\xbb\xbf";
  // Most limits are tested at the last accepted size and the first refused one. 128 arrays pass
  // and 129 do not; 10000 members pass and 10001 do not. For values, 99999 items and the outer
  // array make 100000 and pass, while 50000 items of [[]] give 2 * 50000 + 1 = 100001 and fail.
  // Items too large for a 64-bit integer, or a malformed byte at the start, make the fast reader
  // give up, so the limits must also hold on the way through the library.
  const Case cases[] = {
      {Nested(128, "[", "", "]"), ""},
      {bom + Nested(128, R"({"a":)", "1", "}"), ""},
      {Nested(129, "[", "", "]"), kTooDeep},
      {bom + Nested(129, "[", "", "]"), kTooDeep},
      {Nested(129, R"({"a":)", "{}", "}"), kTooDeep},
      {Nested(300, "[", "", ""), kTooDeep},  // cut short: the limit comes first
      {Nested(200000, "[", "", "]"), kTooDeep},
      {"[\"\xff\"," + Nested(200000, "[", "", "]") + "]", "?"},
      {"{" + Members(10000, "n", "1") + "}", ""},
      {bom + "{" + Members(10000, "n", "1") + "}", ""},
      {"{" + Members(10001, "n", "1") + "}", kTooMany},
      {"{" + Members(100000, "name", "1") + "}", kTooMany},
      {bom + "{" + Members(100000, "name", "1") + "}", kTooMany},
      {"[{" + Members(100000, "name", "18446744073709551616") + "}]", kTooMany},
      // The outer array counts as one value.
      {Items(99999, "0"), ""},
      {bom + Items(99999, "0"), ""},
      {Items(100000, "0"), kTooManyValues},
      {bom + Items(100000, "0"), kTooManyValues},
      {Items(50000, "[[]]"), kTooManyValues},
      {Items(1000000, "{}"), kTooManyValues},
      {"[\"\xff\"," + Items(200000, "{}") + "]", kTooManyValues},
      {Items(1000000, "18446744073709551616"), kTooManyValues},
      // Commas inside strings are no values, after escaped quotes and
      // backslashes too.
      {"[\"" + std::string(200000, ',') + "\"]", ""},
      {"[\"\\\"" + std::string(200000, ',') + "\"]", ""},
      {"[\"a\\\\\",\"" + std::string(200000, ',') + "\"]", ""},
      {"{\"k\":\"" + std::string(200000, ',') + "\"}", ""},
  };
  for (const auto& c : cases) {
    // A steady clock does not jump when the system time is set, so the measured span cannot be
    // thrown off by that.
    const auto start = std::chrono::steady_clock::now();
    auto parsed = fj::Parse(c.text);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << Printable(c.text) << ": " << parsed.error().Text();
    } else {
      // This is an ASSERT because the next check reads the error, which exists only if parsing
      // failed. It also ends the test, so later cases do not run after such a failure.
      ASSERT_FALSE(parsed) << Printable(c.text);
      if (c.error != "?") {
        EXPECT_EQ(parsed.error().Text(), c.error) << Printable(c.text);
      }
    }
    // A bound against the quadratic member lookup, which took tens of
    // seconds here, not a speed goal: a sanitised build on two busy cores
    // takes about 2 s for the largest case.
    EXPECT_LT(took, std::chrono::seconds(8)) << Printable(c.text);
  }
}

// A syntax error names where the reader stopped, never what it read there.
TEST(JsonLimits, ErrorsDoNotQuoteTheText) {
  // The secret sits in an unterminated string, in a bare word, before a misplaced token and, in
  // the last text, behind a byte order mark, which takes the other reader.
  for (std::string_view text :
       {R"({"pwd":"s3cret)", R"({"pwd":s3cret})", R"({"pwd":"s3cret" x})", "\xef\xbb\xbf{\"pwd\":\"s3cret"}) {
    auto parsed = fj::Parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().Text().find("s3cret"), std::string::npos) << parsed.error().Text();
    // Without this check an empty or unrelated message would pass the one above.
    EXPECT_NE(parsed.error().Text().find("parse error"), std::string::npos) << parsed.error().Text();
  }
}

// Gathers the values in one array, so that the caller can write them one at a time and then again
// as elements of a single document.
Json DumpSamples() {
  Json all = Json::array();
  std::string controls;
  // Appending char by char keeps the NUL at c = 0 as part of the string.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += "\x7f\"\\/";
  // Beside U+2028 and U+2029 stand near misses such as E2 80 AA and E2 81 A8, which share two
  // bytes with them and must come out unescaped. The malformed strings cover sequences cut short,
  // overlong forms, surrogates and code points out of range. The last string puts 600 bytes on
  // either side of a bad one, so long runs are written both before and after a replacement.
  const std::string strings[] = {"",
                                 controls,
                                 "<script>&amp;</script>",
                                 "\xe2\x80\xa8|\xe2\x80\xa9|\xe2\x80\xaa|\xe2\x81\xa8",
                                 "教室一 😀 é",
                                 "ok\xff",
                                 "\xff\xfe",
                                 "\xc3",
                                 "a\xe4\xb8",
                                 "\xe4\xb8\xad\xe4",
                                 "\xc0\xaf",
                                 "\xe0\x80\xaf",
                                 "\xed\xa0\x80x",
                                 "\xf4\x90\x80\x80",
                                 "\xf5\x80\x80\x80",
                                 "\x80\x80<\xe2\x80\xa8>",
                                 "\xe2\x80",
                                 "\xe2\x80\xe2\x80\xa8",
                                 std::string("a\0b", 3),
                                 std::string(600, 'x') + "\xff" + std::string(600, '<')};
  for (const auto& s : strings) {
    all.push_back(s);
    Json obj = Json::object();
    // The same string is used as a name and as a value, because escaping and replacement have to
    // work in both places.
    obj[s] = s;
    obj["<k>"] = 1;
    all.push_back(obj);
  }
  // JSON has no text for NaN or infinity, and the library writes null for them. -0.0 has to keep
  // its sign.
  for (double d : {0.0, -0.0, 1.5, -2.25, 0.1, 1e300, 1e-300, 5e-324, 1e22, 1e23, 123456789.123, 3.0,
                   std::numeric_limits<double>::max(), std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    all.push_back(d);
  // Signed and unsigned integers are added by separate loops so that both number kinds are stored,
  // each with its extreme values.
  for (std::int64_t i :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{9}, std::int64_t{-10}, std::int64_t{99}, std::int64_t{100},
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()})
    all.push_back(i);
  for (std::uint64_t u : {std::uint64_t{0}, std::uint64_t{10}, std::numeric_limits<std::uint64_t>::max()})
    all.push_back(u);
  all.push_back(true);
  all.push_back(false);
  all.push_back(nullptr);
  all.push_back(Json::object());
  all.push_back(Json::array());
  // Binary values have no JSON form of their own; the library writes them as an object with
  // "bytes" and "subtype", where the subtype is null for this one and 7 for the next.
  all.push_back(Json::binary({1, 2, 255}));
  all.push_back(Json::binary({}, 7));
  all.push_back(Json(Json::value_t::discarded));
  all.push_back(Json::parse(R"({"z":{"y":[[],{},[{"x":null}]]},"a":[1,"<",2.5]})"));
  return all;
}

TEST(JsonFastDump, MatchesTheLibraryTable) {
  const Json samples = DumpSamples();
  for (const auto& j : samples) DumpsAlike(j);
  // The samples were written as top-level values before; here they are elements, with commas and
  // surrounding text.
  DumpsAlike(samples);
  DumpsAlike(Json::parse(BigDocument()));
  // Deep values are written the same way too.
  DumpsAlike(Json::parse(Nested(1000, R"({"<":[)", R"("\u2028")", "]}")));
}

TEST(JsonFastDump, AppendsAfterWhatTheBufferHolds) {
  // The escaping of a value the library writes must not reach the text before it.
  for (const Json& j : {Json("bad\xff<&>"), Json(Json::value_t::discarded), Json::parse(R"({"a":"<"})")}) {
    // The text already in the buffer holds < and &, so an escaping pass that started at the
    // beginning of the buffer instead of at the new value would change it.
    std::string out = "<pre>&";
    fj::DumpTo(out, j);
    EXPECT_EQ(out, "<pre>&" + RefDump(j, true));
    // These are the first two bytes of U+2028 and no complete character. They must stay as they
    // are, neither replaced nor joined with what follows.
    out = "\xe2\x80";
    fj::DumpTo(out, j, false);
    EXPECT_EQ(out, "\xe2\x80" + RefDump(j, false));
  }
}

// Random documents built from pieces that hit every branch, then random
// byte mutations of them.
class Generator {
 public:
  // The sequence depends on the seed alone, so a failing document comes up again on the next run
  // of the same build.
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string Document() {
    std::string s = Space();
    Value(s, 0);
    return s + Space();
  }

  std::string Mutate(std::string s) {
    // The length of 28 covers the bytes of the literal, and the NUL is added separately, which
    // makes 29 candidates. They are mostly JSON syntax, parts of literals and numbers, and pieces
    // of UTF-8 sequences, so an edit is likely to hit something the reader treats specially.
    static const std::string kBytes = std::string("{}[]:,\"\\ \t\n0-1.eEtfnu\xff\xc3\x80\xe2\xed\xef\x01", 28) + '\0';
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) {
      // The position lies within the string, from 0 to size - 1. An empty string gets 0 without a
      // draw, because Pick(0) would divide by zero.
      const size_t at = s.empty() ? 0 : static_cast<size_t>(Pick(static_cast<int>(s.size())));
      const char b = kBytes[static_cast<size_t>(Pick(static_cast<int>(kBytes.size())))];
      switch (Pick(4)) {
        case 0:
          if (!s.empty()) s[at] = b;
          break;
        case 1:
          s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), b);
          break;
        case 2:
          if (!s.empty()) s.erase(at, 1);
          break;
        default:
          // Cuts the text off at the chosen position, to imitate input that ends early. Later
          // edits may then find it empty, which is why the other cases check for that.
          s.resize(at);
          break;
      }
    }
    return s;
  }

  // A value built directly, with arbitrary bytes in its strings.
  Json RawValue(int depth) {
    // Below depth 4 the draw is 0 to 8: six scalar cases, one for an array and two for an object.
    // From depth 4 on it is 0 to 5, so only scalars are left and the recursion ends.
    switch (Pick(depth < 4 ? 9 : 6)) {
      case 0:
        return RawString();
      case 1:
        return static_cast<std::int64_t>(rng_());
      case 2:
        return (static_cast<std::uint64_t>(rng_()) << 32) | rng_();
      case 3:
        // Two 32-bit draws fill the 64 bits, so NaNs, infinities and subnormal numbers can come up
        // as well.
        return std::bit_cast<double>((static_cast<std::uint64_t>(rng_()) << 32) | rng_());
      case 4:
        return Pick(2) == 0;
      case 5:
        return nullptr;
      case 6: {
        Json a = Json::array();
        for (int i = Pick(4); i > 0; --i) a.push_back(RawValue(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (int i = Pick(4); i > 0; --i) o[RawString()] = RawValue(depth + 1);
        return o;
      }
    }
  }

  // Decimal texts with many digits and wide exponents, to compare float
  // rounding with the library's.
  std::string FloatText() {
    std::string s = Pick(2) ? "-" : "";
    s += std::to_string(Pick(10));
    s += '.';
    for (int i = 1 + Pick(25); i > 0; --i) s += static_cast<char>('0' + Pick(10));
    s += 'e';
    // The exponent runs from -340 to 319. Doubles span roughly 4.9e-324 to 1.8e308, so some texts
    // underflow to zero or subnormals and others overflow.
    s += std::to_string(Pick(660) - 340);
    return s;
  }

  // Gives 0 to n - 1. n must be positive: zero would be a division by zero, and a negative number
  // would turn into a huge unsigned one.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

 private:
  std::mt19937 rng_;

  std::string Space() {
    // Three of the six entries are empty, so about half the gaps get no whitespace.
    static const char* kSpaces[] = {"", "", "", " ", "\n", "\t\r "};
    return kSpaces[Pick(6)];
  }

  void Value(std::string& s, int depth) {
    // Below depth 5 the draw is 0 to 6: strings and objects have two cases, numbers, literals and
    // arrays one. At depth 5 it is 0 to 3, which leaves scalars only, so a document nests at most
    // five containers.
    switch (Pick(depth < 5 ? 7 : 4)) {
      case 0:
        String(s);
        return;
      case 1:
        Number(s);
        return;
      case 2: {
        static const char* kLiterals[] = {"true", "false", "null"};
        s += kLiterals[Pick(3)];
        return;
      }
      case 3:
        String(s);
        return;
      case 4:
      case 5: {
        s += '{';
        // Makes zero to four members. first is cleared after the first round, so a comma goes
        // before each later member and none is left at the end.
        for (int i = Pick(5), first = 1; i > 0; --i, first = 0) {
          if (!first) s += ',';
          s += Space();
          Key(s);
          s += Space() + ':' + Space();
          Value(s, depth + 1);
          s += Space();
        }
        s += '}';
        return;
      }
      default: {
        s += '[';
        for (int i = Pick(5), first = 1; i > 0; --i, first = 0) {
          if (!first) s += ',';
          s += Space();
          Value(s, depth + 1);
          s += Space();
        }
        s += ']';
        return;
      }
    }
  }

  void Key(std::string& s) {
    // With so few names, objects often repeat one, which exercises the rule of first place and
    // last value. "a" and "A" must stay distinct, and the last entry is an escape that decodes to
    // aA.
    static const char* kKeys[] = {"a", "A", "b", "id", "名", "a\\u0041"};
    if (Pick(3) == 0)
      String(s);
    else
      s += std::string("\"") + kKeys[Pick(6)] + "\"";
  }

  void String(std::string& s) {
    static const char* kPieces[] = {"a",
                                    "Z",
                                    " ",
                                    "<",
                                    ">",
                                    "&",
                                    "\\\"",
                                    "\\\\",
                                    "\\/",
                                    "\\b",
                                    "\\f",
                                    "\\n",
                                    "\\r",
                                    "\\t",
                                    "\\u00e9",
                                    "\\u0000",
                                    "\\u001f",
                                    "\\ud83d\\ude00",
                                    "\\u2028",
                                    "\\ud800",
                                    "\\udc00",
                                    "é",
                                    "中",
                                    "😀",
                                    "\xe2\x80\xa8",
                                    "\x7f",
                                    "\xff",
                                    "\xc3",
                                    "\xed\xa0\x80",
                                    "\xe0\x80\xaf",
                                    "\xf4\x90\x80\x80",
                                    "\x01",
                                    "\\x",
                                    "\\u12"};
    constexpr int kValid = 27;  // pieces before this index are well-formed
    s += '"';
    for (int i = Pick(8); i > 0; --i) s += kPieces[Pick(Pick(8) == 0 ? std::size(kPieces) : kValid)];
    s += '"';
  }

  void Number(std::string& s) {
    // The integers sit at the 64-bit limits and one past them. 01 and 1. are not valid JSON and
    // 1e400 is out of range, so a generated document can be refused even before it is mutated.
    static const char* kNumbers[] = {"0",
                                     "-0",
                                     "7",
                                     "-12",
                                     "9223372036854775807",
                                     "9223372036854775808",
                                     "-9223372036854775808",
                                     "-9223372036854775809",
                                     "18446744073709551615",
                                     "18446744073709551616",
                                     "1.5",
                                     "-2.5e3",
                                     "1e400",
                                     "0.1",
                                     "1E-7",
                                     "4.9e-324",
                                     "01",
                                     "1."};
    s += kNumbers[Pick(std::size(kNumbers))];
  }

  std::string RawString() {
    // These are the bytes of the value itself, not JSON escapes. Fragments can combine: C3
    // followed by 80 becomes a valid character, while either alone is malformed.
    static const char* kPieces[] = {
        "a",        "<",    "&",    "\"",           "\\",           "\n",           "\x01",
        "\x1f",     "\x7f", "é",    "中",           "😀",           "\xe2\x80\xa8", "\xe2\x80\xa9",
        "\xe2\x80", "\xff", "\xc3", "\xed\xa0\x80", "\xf0\x9f\x98", "\x80",         "\xf5"};
    std::string s;
    for (int i = Pick(6); i > 0; --i) s += kPieces[Pick(std::size(kPieces))];
    // Adds one byte from 0 to 255, NUL included, in about a quarter of the strings.
    if (Pick(4) == 0) s += static_cast<char>(Pick(256));
    return s;
  }
};

TEST(JsonFastRandom, DocumentsAndMutationsParseAndDumpAlike) {
  Generator gen(20261216);
  for (int i = 0; i < 3000; ++i) {
    const std::string doc = gen.Document();
    if (!ParsesAlike(doc)) break;
    // A document that was refused has no value to write, so the dump check is skipped for it and
    // the loop goes on to the mutation.
    if (auto j = fj::Parse(doc); j && !DumpsAlike(*j)) break;
    if (!ParsesAlike(gen.Mutate(doc))) break;
  }
}

TEST(JsonFastRandom, RawValuesDumpAlike) {
  Generator gen(7);
  for (int i = 0; i < 2000; ++i)
    if (!DumpsAlike(gen.RawValue(0))) break;
}

TEST(JsonFastRandom, FloatsReadAndWriteAlike) {
  Generator gen(11);
  for (int i = 0; i < 3000; ++i) {
    if (!ParsesAlike(gen.FloatText())) break;
    // Any double written by the library reads back the same way.
    const Json d = std::bit_cast<double>((static_cast<std::uint64_t>(gen.Pick(1 << 30)) << 34) ^
                                         static_cast<std::uint64_t>(gen.Pick(1 << 30)));
    // NaN and infinity can occur among these patterns. They are written as null, which both
    // readers must then read back as null.
    if (!DumpsAlike(d) || !ParsesAlike(RefDump(d, true))) break;
  }
}

}  // namespace
