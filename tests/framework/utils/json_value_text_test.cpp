/*
 * Checks ValueText, which prints a record from the same FIELDS list that its JSON uses. kValues
 * gives the bare values in list order between braces, kKeyed puts a key and a colon before each,
 * and nested records follow the same form. Rules that leave a key out of the JSON do not leave it
 * out of the text, so every member keeps its place.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/utils/json/value_text.h"

namespace valuetexttest {

using framework::json::TextForm;

struct Room {
  std::string name;
  // Streams treat int8_t as a character; the expected texts want it printed as a number.
  std::int8_t floor = 0;
};

// A rule that prints its member its own way, as time rules do.
struct Stars : framework::json::Plain {
  // n must not be negative: the cast would turn -1 into a length no string can hold.
  static void Text(std::string& out, std::int64_t n) { out.append(static_cast<std::size_t>(n), '*'); }
};

struct Lesson {
  std::string title;
  std::int64_t minutes = 0;
  std::string note;
  bool done = false;
  Room room;
  std::vector<std::string> tags;
  std::vector<Room> rooms;
  std::optional<std::int64_t> limit;
  std::int64_t rating = 0;
  std::string key;
};

void AppendValueText(std::string& out, const Room& v, TextForm form);
void AppendValueText(std::string& out, const Lesson& v, TextForm form);

FIELDS(Room) {
  f("name", v.name);
  f("floor", v.floor);
}
JSON_BOTH(Room)
VALUE_TEXT(Room)

FIELDS(Lesson) {
  f("title", v.title);
  f("minutes", v.minutes);
  // When empty it still takes its place in the text: the two spaces between -45 and true stand
  // around it.
  f("note", v.note, framework::json::OmitEmpty{});
  f("done", v.done);
  f("room", v.room);
  f("tags", v.tags);
  f("rooms", v.rooms, framework::json::NullIfEmpty{});
  f("limit", v.limit, framework::json::OmitUnset{});
  f("rating", v.rating, Stars{});
  // Hidden blanks the value in the text and Named changes its label there to Key; the JSON keeps
  // api_key and the OmitEmpty inside.
  f("api_key", v.key, framework::json::Named<framework::json::Hidden<framework::json::OmitEmpty>>{"Key"});
}
JSON_BOTH(Lesson)
VALUE_TEXT(Lesson)

}  // namespace valuetexttest

namespace {

using framework::json::TextForm;
using framework::json::ValueText;
using valuetexttest::Lesson;
using valuetexttest::Room;

Lesson Full() {
  Lesson l;
  l.title = "Math";
  l.minutes = -45;
  l.done = true;
  l.room = {"R1", 2};
  l.tags = {"a", "b c"};
  l.rooms = {{"R2", -1}, {"", 0}};
  l.limit = 7;
  l.rating = 3;
  // Not empty, so the blank after "Key:" shows that the value was held back.
  l.key = "k-secret";
  return l;
}

TEST(ValueText, RecordsByTheirKeyListInBothForms) {
  struct Case {
    const char* what;
    Lesson lesson;
    TextForm form;
    const char* want;
  } cases[] = {
      {"every kind of member", Full(), TextForm::kValues, "{Math -45  true {R1 2} [a b c] [{R2 -1} { 0}] 7 *** }"},
      {"keyed", Full(), TextForm::kKeyed,
       "{title:Math minutes:-45 note: done:true room:{name:R1 floor:2} tags:[a b c] "
       "rooms:[{name:R2 floor:-1} {name: floor:0}] limit:7 rating:*** Key:}"},
      {"zero record", Lesson{}, TextForm::kValues, "{ 0  false { 0} [] [] <nil>  }"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueText(c.lesson, c.form), c.want) << c.what;
}

// A hidden, renamed member reads and writes its JSON under its key and by
// its own rule, as if neither wrapper were there.
TEST(ValueText, HiddenAndNamedMembersKeepTheirJson) {
  framework::json::Json j = Full();
  EXPECT_EQ(j["api_key"], "k-secret");
  EXPECT_FALSE(j.contains("Key"));
  EXPECT_FALSE(framework::json::Json(Lesson{}).contains("api_key"));  // still left out when empty
  EXPECT_EQ(j.get<Lesson>().key, "k-secret");
}

TEST(ValueText, PlainValues) {
  EXPECT_EQ(ValueText(std::vector<Room>{}), "[]");
  EXPECT_EQ(ValueText(std::optional<Room>{Room{"R", 1}}), "{R 1}");
  // The largest uint64_t; going through a signed type would print -1.
  EXPECT_EQ(ValueText(std::uint64_t{18446744073709551615U}), "18446744073709551615");
}

}  // namespace
