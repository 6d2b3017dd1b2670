/*
 * Checks the filling of watermark templates, written in the syntax of Go's text/template, with
 * four fixed values. Most tests are tables of a template and the text it must give, run one by one
 * through Format. A template that fails anywhere yields an empty text, never the part produced
 * before the error. The last test feeds Format generated and damaged templates from a fixed seed,
 * where surviving matters more than the text that results.
 */
#include "internal/model/watermark.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/model/basic.h"

namespace {

using internal::model::Basic;
using internal::model::Watermark;

// The order is school name, user name, current time, user number, as the output of {{.}} shows.
// Many expected texts depend on these values, for instance the length 5 of the user name.
const Watermark kValues{"一中", "alice", "2024-05-06 07:08:09", "T001"};

// An empty want stands both for a template that fails and for one whose output is empty; the table
// cannot tell them apart.
struct Case {
  const char* tmpl;
  const char* want;
};

// EXPECT lets the remaining rows run after a mismatch, and the message names the template that
// caused it.
void RunTable(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(kValues.Format(c->tmpl), c->want) << "template: " << c->tmpl;
}

TEST(WatermarkFormat, TextAndFields) {
  // Outside an action, single braces and a lone }} are plain text. Both . and $ start out as the
  // whole set of values, which prints as one text in braces.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"lone }} and { braces", "lone }} and { braces"},
      {"{{.SchoolName}} {{.UserSN}}", "一中 T001"},
      {"{{ .Username }}|{{\t.CurrentTime\n}}", "alice|2024-05-06 07:08:09"},
      {"{{$.UserSN}}", "T001"},
      {"{{.}}", "{一中 alice 2024-05-06 07:08:09 T001}"},
      {"{{(.).UserSN}}{{(.Username)}}", "T001alice"},
      // Field names are case-sensitive; unknown ones fail the whole text.
      {"{{.schoolname}}", ""},
      {"{{.Missing}}", ""},
      {"before {{.Username}}{{.Bad}}", ""},
      {"{{.Username.Length}}", ""},
      {"{{.Format}}", ""},
  };
  RunTable(std::begin(cases), std::end(cases));
}

TEST(WatermarkFormat, TrimmingAndComments) {
  // A trim marker is a minus with white space next to it and removes all blanks and line breaks on
  // its side; in {{-3}} the minus belongs to the number. A comment must fill its action alone, and
  // a }} inside it does not end it.
  const Case cases[] = {
      {"a  \t\n{{- .UserSN -}} \n b", "aT001b"},
      {"a {{- .UserSN}} b", "aT001 b"},
      {"a {{.UserSN -}} b", "a T001b"},
      {"a {{-3}}", "a -3"},  // a number, not a trim marker
      {"x\n{{- /* note */ -}}\ny", "xy"},
      {"x{{/* a }} b */}}y", "xy"},
      {"{{ /* c */ }}", ""},
      {"{{/* c */ .UserSN}}", ""},
      {"{{/* unclosed", ""},
  };
  RunTable(std::begin(cases), std::end(cases));
}

TEST(WatermarkFormat, Literals) {
  // A leading 0 means octal, so 017 prints 15 and 08 fails. Floats print in their shortest form:
  // 1.0 gives 1 and 1e6 gives 1e+06. A quoted character is a number, so 'a' prints 97. Numbers too
  // large for their type fail instead of being cut.
  const Case cases[] = {
      {R"({{"a\tb\u4e2d"}})", "a\tb中"},
      {R"({{"\x41\101\u00e9\""}})", "AAé\""},
      {"{{`raw\\n`}}", "raw\\n"},
      {R"({{"}}"}}{{`{{`}})", "}}{{"},  // delimiters inside quotes are text
      {"{{42}} {{-7}} {{0x1F}} {{0o17}} {{017}} {{0b101}} {{1_000}}", "42 -7 31 15 15 5 1000"},
      {"{{1.5}} {{1e6}} {{1.0}} {{.25}} {{123456.0}} {{0.00001}}", "1.5 1e+06 1 0.25 123456 1e-05"},
      {"{{'a'}} {{'\\n'}} {{'中'}}", "97 10 20013"},
      {"{{true}} {{false}}", "true false"},
      {R"({{"unterminated}})", ""},
      {R"({{"bad \z"}})", ""},
      {"{{`open}}", ""},
      {"{{08}}", ""},
      {"{{99999999999999999999}}", ""},
      {"{{1e999}}", ""},
      {"{{1i}}", ""},
      {"{{12abc}}", ""},
      {"{{'ab'}}", ""},
      {"{{nil}}", ""},
  };
  RunTable(std::begin(cases), std::end(cases));
}

TEST(WatermarkFormat, Variables) {
  // The sign := declares and = assigns. An assignment inside a block changes the outer variable,
  // giving 5, whereas a declaration in the head of a with hides it only until the end, giving 2
  // and then 1.
  const Case cases[] = {
      {"{{$x := .Username}}[{{$x}}]", "[alice]"},
      {"{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
      {"{{$x := 1}}{{if true}}{{$x = 5}}{{end}}{{$x}}", "5"},
      {"{{$x := 1}}{{with $x := 2}}{{$x}}{{end}}{{$x}}", "21"},
      {"{{$x := .UserSN}}{{with .Username}}{{$x}}{{.}}{{$.SchoolName}}{{end}}", "T001alice一中"},
      // A variable lives until the {{end}} of the block that declares it.
      {"{{if true}}{{$y := 1}}{{end}}{{$y}}", ""},
      {"{{$z}}", ""},
      {"{{$z = 1}}", ""},
      {"{{$a, $b := 1}}", ""},
  };
  RunTable(std::begin(cases), std::end(cases));
}

TEST(WatermarkFormat, PipelinesAndFunctions) {
  // A piped value becomes the last argument, so .UserSN | printf "%s-%s" .Username gives
  // alice-T001. print puts a space only between two operands that are both not strings: "a" 1 2
  // "b" true gives a1 2btrue. A value of the wrong kind is marked in the text, but an unsupported
  // verb or a huge width fails the template.
  const Case cases[] = {
      {R"({{.SchoolName | printf "%s!"}})", "一中!"},
      {R"({{.UserSN | printf "%s-%s" .Username}})", "alice-T001"},
      {R"({{.Username | printf "%s" | len}})", "5"},
      {"{{len .SchoolName}}", "6"},  // bytes
      {R"({{(len .Username) | printf "%d"}})", "5"},
      {R"({{printf "%s" (printf "%d" 3)}})", "3"},
      {R"({{print "a" 1 2 "b" true}})", "a1 2btrue"},
      {"{{print}}", ""},
      {R"({{printf "%q|%v|%d|%%|%5s|%-4d|%05d|%+d|%.2s" .Username true 42 "ab" 7 -42 3 "xyz"}})",
       R"("alice"|true|42|%|   ab|7   |-0042|+3|xy)"},
      {R"({{printf "%q %q %+q" "a\"\n\x01" 65 "é"}})", R"("a\"\n\x01" 'A' "\u00e9")"},
      {R"({{printf "%v|%v|%s" 1.25 -0.00001 .}})", "1.25|-1e-05|{一中 alice 2024-05-06 07:08:09 T001}"},
      // Mismatches are written into the text, as printf does.
      {R"({{printf "%d" .Username}})", "%!d(string=alice)"},
      {R"({{printf "%s %s" .Username}})", "alice %!s(MISSING)"},
      {R"({{printf "%s" .Username 1 "z"}})", "alice%!(EXTRA int=1, string=z)"},
      {R"({{printf "%s|%d" 1.5 true}})", "%!s(float64=1.5)|%!d(bool=true)"},
      {R"({{printf "100%"}})", "100%!(NOVERB)"},
      // Errors.
      {R"({{printf "%x" 1}})", ""},
      {"{{printf 1}}", ""},
      {"{{printf}}", ""},
      {R"({{printf "%999999999s" "a"}})", ""},
      {"{{len 3}}", ""},
      {"{{len}}", ""},
      {"{{.Username | .UserSN}}", ""},
      {R"({{.Username "x"}})", ""},
      {R"({{"a" | "b"}})", ""},
      {"{{.Username |}}", ""},
      {R"({{print "a""b"}})", ""},
      {R"({{"a".X}})", ""},
      {"{{(.Username}}", ""},
      {"{{.Username)}}", ""},
  };
  RunTable(std::begin(cases), std::end(cases));
}

TEST(WatermarkFormat, Conditions) {
  // and and or return the deciding operand and stop there, so and 1 0 .Missing gives 0 although
  // the field is unknown. Zero and empty text count as false, but the text "0" is true. eq accepts
  // several candidates, and comparing different kinds fails. Inside with, the dot is the new
  // value, so .Username no longer resolves there.
  const Case cases[] = {
      {R"({{if eq .UserSN "X"}}A{{else if eq .UserSN "T001"}}B{{else}}C{{end}})", "B"},
      {R"({{if eq .UserSN "X"}}A{{else if ne .UserSN "T001"}}B{{else}}C{{end}})", "C"},
      {R"({{if eq .UserSN "a" "b" "T001"}}y{{else}}n{{end}})", "y"},
      {R"({{- if and .Username (eq .SchoolName "一中") -}} ok {{- end}})", "ok"},
      {R"({{if or "" .UserSN}}{{or "" .UserSN}}{{end}})", "T001"},
      {"{{and 1 0 .Missing}}|{{or 0 \"\" false}}|{{and 1 2}}|{{or 1 .Missing}}", "0|false|2|1"},
      {R"({{.UserSN | and "x"}}|{{"" | or 0}})", "T001|"},
      {R"({{if not ""}}empty{{end}}{{not .UserSN}})", "emptyfalse"},
      {R"({{if 0}}a{{else}}b{{end}}{{if 0.0}}c{{else}}d{{end}}{{if "0"}}e{{end}}{{if .}}f{{end}})", "bdef"},
      {R"({{if lt 1 2}}a{{end}}{{if ge "b" "a"}}b{{end}}{{if gt 1.5 2.5}}c{{end}}{{if le 2 2}}d{{end}})", "abd"},
      {R"({{eq . .}} {{eq 1.5 1.5}} {{ne true false}})", "true true true"},
      {R"({{if and .Username (not .Missing)}}x{{end}})", ""},
      {R"({{lt 1 1.5}})", ""},
      {R"({{eq 1 "1"}})", ""},
      {"{{lt true false}}", ""},
      {"{{eq 1}}", ""},
      {"{{ne 1 2 3}}", ""},
      {"{{not}}", ""},
      {"{{and}}", ""},
      {R"({{with .UserSN}}[{{.}}]{{else}}none{{end}})", "[T001]"},
      {R"({{with ""}}x{{else}}{{.Username}}{{end}})", "alice"},
      {R"({{with ""}}a{{else with .UserSN}}{{.}}{{end}})", "T001"},
      {"{{with .UserSN}}{{.Username}}{{end}}", ""},
      {R"({{if ""}}a{{else with .UserSN}}b{{end}})", ""},
      {"{{if true}}a{{else}}b{{else}}c{{end}}", ""},
      {"{{if .Username}}no end", ""},
      {"{{if}}{{end}}", ""},
      {"{{end}}", ""},
      {"{{else}}", ""},
      {"{{if true}}a{{end x}}", ""},
  };
  RunTable(std::begin(cases), std::end(cases));
}

TEST(WatermarkFormat, UnsupportedConstructsAndLimits) {
  const Case cases[] = {
      {"{{range .Username}}{{end}}", ""},
      {R"({{template "x"}})", ""},
      {R"({{define "x"}}y{{end}})", ""},
      {R"({{block "x" .}}y{{end}})", ""},
      {"{{index .Username 0}}", ""},
      {"{{println 1}}", ""},
      {"{{break}}", ""},
      {"{{.Username", ""},
      {"{{}}", ""},
      {"{{ , }}", ""},
      {"{{#}}", ""},
  };
  RunTable(std::begin(cases), std::end(cases));

  // Deep nesting is refused, not a crash.
  std::string deep = "{{" + std::string(5000, '(') + "1" + std::string(5000, ')') + "}}";
  // The refusal has to come before the recursion uses up the stack; 5000 levels fail and the 50
  // below still work.
  EXPECT_EQ(kValues.Format(deep), "");
  std::string ok = "{{" + std::string(50, '(') + "1" + std::string(50, ')') + "}}";
  EXPECT_EQ(kValues.Format(ok), "1");

  // A template that doubles a text 40 times fails instead of exhausting memory.
  std::string doubling = "{{$x := \"0123456789abcdef\"}}";
  // Starting at 16 bytes, 40 doublings would reach 2^44 bytes, or 16 TiB.
  for (int i = 0; i < 40; ++i) doubling += "{{$x = printf \"%s%s\" $x $x}}";
  doubling += "{{$x}}";
  EXPECT_EQ(kValues.Format(doubling), "");
}

TEST(WatermarkContent, FillsTheStoredTemplate) {
  Basic b;
  b.Name = "一中";
  b.Watermark = "{{.SchoolName}} {{.UserSN}}";
  EXPECT_EQ(b.WatermarkContent(kValues), "一中 T001");
  // An unknown field empties the stored template's result as well.
  b.Watermark = "{{.Nope}}";
  EXPECT_EQ(b.WatermarkContent(kValues), "");
}

}  // namespace

namespace {

// Builds templates from a fixed grammar. All choices draw on the one seed_, so an added or removed
// call of Next changes every template after it.
class RandomTemplates {
 public:
  unsigned Next() {
    // Relies on unsigned arithmetic, which wraps by definition.
    seed_ = seed_ * 1103515245u + 12345u;
    // Yields 0 to 32767 from the upper bits, because the low bits of such a generator repeat in
    // short cycles.
    return (seed_ >> 16) & 0x7FFF;
  }
  // N follows from the array, so entries can be added to the tables without changing this.
  template <size_t N>
  const char* Pick(const char* const (&items)[N]) {
    return items[Next() % N];
  }

  // A value expression of the language, nested up to `depth`.
  std::string Expr(int depth) {
    static const char* const kLeaves[] = {
        ".UserSN", ".Username", ".SchoolName", ".CurrentTime", ".",     "$",  "\"x\"", "`r`",
        "0",       "3",         "1.5",         "true",         "false", "''", "'a'",   "$.UserSN"};
    static const char* const kFuncs[] = {"printf \"%s\"",
                                         "printf \"%d\"",
                                         "printf \"%q-%v\"",
                                         "print",
                                         "len",
                                         "eq",
                                         "ne",
                                         "lt",
                                         "ge",
                                         "not",
                                         "and",
                                         "or"};
    // Depth 0 always gives a leaf, which ends the recursion; above that, one draw in three does.
    if (depth <= 0 || Next() % 3 == 0) return Pick(kLeaves);
    switch (Next() % 4) {
      case 0:
        return "(" + Expr(depth - 1) + ")";
      case 1:
        return Expr(depth - 1) + " | " + Pick(kFuncs);
      // Two of the four values land here, so calls are the most frequent form. They get one to
      // three arguments whose kinds are not matched to the function, so many of them fail on
      // purpose.
      default: {
        std::string e = Pick(kFuncs);
        int n = static_cast<int>(Next() % 3) + 1;
        for (int k = 0; k < n; ++k) e += " " + Expr(depth - 1);
        return e;
      }
    }
  }

  // A list of text, actions, variables and if/with blocks.
  std::string List(int depth) {
    std::string out;
    int n = static_cast<int>(Next() % 4) + 1;
    for (int k = 0; k < n; ++k) {
      switch (Next() % 6) {
        case 0:
          out += " t ";
          break;
        case 1:
          // Each use declares $v anew and prints it at once.
          out += "{{$v := " + Expr(2) + "}}{{$v}}";
          break;
        case 2:
          if (depth > 0) {
            out += std::string(Next() % 2 ? "{{if " : "{{with ") + Expr(2) + "}}" + List(depth - 1);
            if (Next() % 2) out += "{{else}}" + List(depth - 1);
            out += "{{end}}";
            break;
          }
          // With no depth left, a block turns into a plain action, which bounds the nesting.
          [[fallthrough]];
        default:
          // The opening and closing markers are drawn separately, so trimming can occur on either
          // side alone. The blanks belong to the markers.
          out += std::string(Next() % 2 ? "{{" : "{{- ") + Expr(3) + (Next() % 2 ? "}}" : " -}}");
      }
    }
    return out;
  }

  // Drops, doubles or swaps a character now and then.
  std::string Mutate(std::string t) {
    // About two templates in three stay undamaged. The empty check has to come first, since the
    // remainder by a size of 0 is undefined.
    if (t.empty() || Next() % 3 != 0) return t;
    size_t at = Next() % t.size();
    switch (Next() % 3) {
      case 0:
        t.erase(at, 1);
        break;
      case 1:
        t.insert(at, 1, t[at]);
        break;
      default:
        // The literal has 13 characters, so index 13 picks its closing zero byte; a damaged
        // template can thus contain a NUL.
        t[at] = "{}()|$.\"`-/* "[Next() % 14];
    }
    return t;
  }

 private:
  unsigned seed_ = 12345;
};

// Generated and damaged templates must never crash or hang; some of them run.
TEST(WatermarkFormat, SurvivesRandomTemplates) {
  RandomTemplates gen;
  int produced = 0;
  for (int i = 0; i < 4000; ++i) {
    // Blocks nest at most two deep.
    std::string t = gen.Mutate(gen.List(2));
    if (!kValues.Format(t).empty()) ++produced;
  }
  // More than one template in ten has to produce text; otherwise the loop would mostly exercise
  // early errors and say little about execution.
  EXPECT_GT(produced, 400) << produced;
}

}  // namespace
