#pragma once
// Parse tree of the watermark template language. Only the constructs the
// watermark needs are accepted; anything else (range, template, block,
// define, unknown functions or undeclared variables) is a parse error.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "internal/model/tmpl/value.h"

namespace internal::model::tmpl {

struct Pipeline;

// One word of a command, possibly followed by field names (".A.B").
struct Operand {
  enum class Kind { Dot, Field, Variable, Function, Literal, Paren };
  Kind kind = Kind::Dot;
  std::string name;                 // variable ("$x") or function name
  Value literal;                    // Literal
  std::shared_ptr<Pipeline> pipe;   // Paren
  std::vector<std::string> fields;  // applied in order to the base value
};

struct Command {
  std::vector<Operand> args;
};

struct Pipeline {
  std::string decl;  // "$x" when the pipeline declares or assigns a variable
  bool is_assign = false;
  std::vector<Command> cmds;
};

struct Node {
  enum class Kind { Text, Action, If, With };
  Kind kind = Kind::Text;
  std::string text;
  Pipeline pipe;
  std::vector<Node> list;
  std::vector<Node> else_list;
};

// Parses the template into its top-level list.
framework::errors::Result<std::vector<Node>> Parse(std::string_view text);

// The functions the language knows.
bool IsFunction(std::string_view name);

}  // namespace internal::model::tmpl
