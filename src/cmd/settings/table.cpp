/*
 * Renders the list of settings as a Markdown table. MarkdownTable walks All() in list order and
 * builds one row per setting, with small helpers turning enum values into words and wrapping keys
 * and defaults as code.
 */
#include "cmd/settings/table.h"

#include "cmd/settings/list.h"

namespace cmd::settings {

namespace {

// There is no default case, so compilers that warn about unhandled enumerators point here when
// Type grows; a value outside the enum gives an empty cell.
std::string_view TypeName(Type t) {
  switch (t) {
    case Type::kText:
      return "text";
    case Type::kInt:
      return "integer";
    case Type::kBool:
      return "boolean";
    case Type::kDuration:
      return "duration";
    case Type::kList:
      return "list";
  }
  return "";
}

std::string_view ReadingName(Reading r) {
  switch (r) {
    case Reading::kStart:
      return "at start";
    case Reading::kLive:
      return "live";
    case Reading::kProgram:
      return "set by the program";
  }
  return "";
}

// Empty text stays empty, so a setting without a default gets a blank cell, not a pair of bare
// backticks.
std::string Code(std::string_view text) { return text.empty() ? std::string() : "`" + std::string(text) + "`"; }

}  // namespace

std::string MarkdownTable() {
  std::string out =
      "| key | type | default | read | secret | required | what it is |\n"
      "| --- | --- | --- | --- | --- | --- | --- |\n";
  for (const Setting& s : All()) {
    // The cells must follow the order of the head above; a false flag leaves its cell blank.
    out += "| " + Code(s.key) + " | " + std::string(TypeName(s.type)) + " | " + Code(s.fallback) + " | " +
           std::string(ReadingName(s.reading)) + " | " + (s.secret ? "yes" : "") + " | " + (s.required ? "yes" : "") +
           " | " + std::string(s.description) + " |\n";
  }
  return out;
}

}  // namespace cmd::settings
