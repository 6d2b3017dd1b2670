#pragma once
// A record's values as one line of log text, walked from the same key list
// its JSON comes from (fields.h), in the shape a "%v" verb gives a struct:
//
//   {Math 45  {R1 2} [a b]}      %v
//   {name:Math minutes:45 note: room:{name:R1 floor:2} tags:[a b]}      %+v
//
// Texts bare (an empty one prints nothing, so two blanks meet), integers in
// decimal, booleans as true/false, nested records in braces, lists in
// brackets, an unset optional as <nil>; values apart by one blank. The
// keyed form puts the JSON key and ":" before each member of a record.
// Every listed member is printed whatever its JSON rule; a rule with a
// static Text(std::string&, member) prints its member its own way (times),
// Hidden<> prints nothing for it (secrets), and Named<> gives the name the
// keyed form shows instead of the JSON key (the member's own name, as "%+v"
// names a field):
//
//   f("access_token", v.AccessToken, Named<Hidden<OmitEmpty>>{"AccessToken"});
//
// A record declares its printer next to its JSON ones:
//
//   // login.h
//   void AppendValueText(std::string& out, const Login& v, framework::json::TextForm form);
//   // login.cpp, after FIELDS(Login)
//   VALUE_TEXT(Login)
//
// Include this header in .cpp files only; record headers need only TextForm
// (text_form.h).
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/utils/json/fields.h"
#include "framework/utils/json/text_form.h"

namespace framework::json {

// A member whose value the text leaves out (a secret): it prints as
// nothing. Its JSON is that of Rule.
template <typename Rule = Plain>
struct Hidden : Rule {
  template <typename M>
  static void Text(std::string& /*out*/, const M& /*member*/) {}
};

// A member the keyed text names by `name` instead of its JSON key. Its JSON
// is that of Rule.
template <typename Rule = Plain>
struct Named : Rule {
  const char* name;
  explicit Named(const char* n) : name(n) {}
};
Named(const char*) -> Named<Plain>;

namespace value_text {

template <typename M>
void Append(std::string& out, const M& m, TextForm form);

// The visitor a record's Fields() is walked with.
struct Visitor {
  std::string& out;
  TextForm form;
  bool first = true;

  template <typename M, typename Rule = Plain>
  void operator()(const char* key, const M& member, [[maybe_unused]] Rule rule = {}) {
    if (!first) out += ' ';
    first = false;
    if (form == TextForm::kKeyed) {
      if constexpr (requires { rule.name; })
        out += rule.name;
      else
        out += key;
      out += ':';
    }
    if constexpr (requires { Rule::Text(out, member); }) {
      Rule::Text(out, member);
    } else {
      Append(out, member, form);
    }
  }
};

template <typename M>
void Append(std::string& out, const M& m, TextForm form) {
  if constexpr (std::convertible_to<const M&, std::string_view>) {
    out += std::string_view(m);
  } else if constexpr (std::same_as<M, bool>) {
    out += m ? "true" : "false";
  } else if constexpr (std::integral<M>) {
    // Widened first, so that one-byte integers print as numbers.
    if constexpr (std::is_signed_v<M>)
      out += std::to_string(static_cast<long long>(m));
    else
      out += std::to_string(static_cast<unsigned long long>(m));
  } else if constexpr (requires {
                         m.has_value();
                         *m;
                       }) {
    if (m)
      Append(out, *m, form);
    else
      out += "<nil>";
  } else if constexpr (requires { AppendValueText(out, m, form); }) {
    AppendValueText(out, m, form);
  } else if constexpr (requires {
                         m.begin();
                         m.end();
                       }) {
    out += '[';
    bool first = true;
    for (const auto& item : m) {
      if (!first) out += ' ';
      first = false;
      Append(out, item, form);
    }
    out += ']';
  } else {
    static_assert(sizeof(M) == 0, "no value text for this member type: give its field a rule with Text()");
  }
}

}  // namespace value_text

// The text of any value the printer knows: a record with VALUE_TEXT, a list,
// an optional, a text, a number or a boolean.
template <typename T>
std::string ValueText(const T& v, TextForm form = TextForm::kValues) {
  std::string out;
  value_text::Append(out, v, form);
  return out;
}

}  // namespace framework::json

// The printer of record T from its key list: its members in braces.
// NOLINTBEGIN(bugprone-macro-parentheses): T names a type
#define VALUE_TEXT(T)                                                                    \
  void AppendValueText(std::string& out, const T& v, ::framework::json::TextForm form) { \
    out += '{';                                                                          \
    Fields(v, ::framework::json::value_text::Visitor{out, form});                        \
    out += '}';                                                                          \
  }
// NOLINTEND(bugprone-macro-parentheses)
