/*
 * Parses a template and walks its nodes, building the output text. Walk handles the nodes and asks
 * EvalPipeline for values; that runs the commands in order, and each command resolves operands or
 * calls a built-in function, which may lead back into a nested pipeline. The variables and the
 * output belong to one Executor and live for one run. An error at any depth is thrown as ExecError
 * and becomes an Error in Execute, so partial output is dropped.
 */
#include "internal/model/tmpl/exec.h"

#include <optional>
#include <stdexcept>

#include "internal/model/tmpl/format.h"
#include "internal/model/tmpl/parser.h"

namespace internal::model::tmpl {

namespace {

// Lets deeply nested evaluation stop at once without passing a Result through each level.
struct ExecError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Throw(const std::string& what) { throw ExecError(what); }

void CheckSize(const std::string& s) {
  if (s.size() > kMaxText) Throw("text too long");
}

// Serves a single run, since Run moves the output away. It keeps a pointer to the data, which must
// outlive it.
class Executor {
 public:
  explicit Executor(const Data& data) : root_(Value::Record(&data)) {}

  std::string Run(const std::vector<Node>& list) {
    Walk(list, root_);
    return std::move(out_);
  }

 private:
  void Walk(const std::vector<Node>& list, const Value& dot) {
    for (const Node& n : list) {
      switch (n.kind) {
        case Node::Kind::Text:
          out_ += n.text;
          break;
        case Node::Kind::Action: {
          Value v = EvalPipeline(dot, n.pipe);
          // A pipeline that declares or assigns a variable prints nothing.
          if (n.pipe.decl.empty()) out_ += Plain(v);
          break;
        }
        case Node::Kind::If:
        case Node::Kind::With: {
          // Taken before the pipeline runs, so a variable declared in the condition is dropped
          // with those of the body. Assignments to outer variables stay, as only the tail is cut.
          size_t mark = vars_.size();
          Value v = EvalPipeline(dot, n.pipe);
          if (Truth(v))
            Walk(n.list, n.kind == Node::Kind::With ? v : dot);
          else
            Walk(n.else_list, dot);
          vars_.resize(mark);
          break;
        }
      }
      // Checked after each node, nested ones included, so output cannot grow far past the limit
      // before it stops.
      CheckSize(out_);
    }
  }

  // Needs at least one command. The variable is stored only after the value is ready, so a
  // declaration that uses its own name on the right reads the earlier variable.
  Value EvalPipeline(const Value& dot, const Pipeline& p) {
    std::optional<Value> value;
    for (const Command& c : p.cmds) value = EvalCommand(dot, c, value);
    if (!p.decl.empty()) {
      if (p.is_assign)
        SetVar(p.decl, *value);
      else
        vars_.emplace_back(p.decl, *value);
    }
    return std::move(*value);
  }

  // `final` is the previous stage's value, passed as the last argument.
  Value EvalCommand(const Value& dot, const Command& c, const std::optional<Value>& final) {
    const Operand& first = c.args.front();
    // Arguments start at index 1 because index 0 is the function itself.
    if (first.kind == Operand::Kind::Function && first.fields.empty()) return Call(dot, first.name, c.args, 1, final);
    // Anything but a function takes neither arguments nor a piped value.
    if (c.args.size() > 1 || final) Throw("can't give argument to non-function");
    return EvalOperand(dot, first);
  }

  Value EvalOperand(const Value& dot, const Operand& op) {
    Value v;
    switch (op.kind) {
      case Operand::Kind::Dot:
      case Operand::Kind::Field:
        v = dot;
        break;
      case Operand::Kind::Variable:
        v = GetVar(op.name);
        break;
      case Operand::Kind::Function:
        v = Call(dot, op.name, {}, 0, std::nullopt);
        break;
      case Operand::Kind::Literal:
        v = op.literal;
        break;
      case Operand::Kind::Paren:
        v = EvalPipeline(dot, *op.pipe);
        break;
    }
    // Fields are applied from left to right. A field's value is a string, which has no fields, so
    // a second step fails in FieldOf.
    for (const auto& name : op.fields) v = FieldOf(v, name);
    return v;
  }

  static Value FieldOf(const Value& v, const std::string& name) {
    if (v.kind != Value::Kind::Data) Throw("can't evaluate field " + name + " in type " + TypeName(v));
    for (const auto& [field, text] : v.data->fields)
      if (field == name) return Value::Str(text);
    Throw("can't evaluate field " + name + " in type " + v.data->type_name);
  }

  // Searches from the newest entry, so an inner declaration hides an outer one of the same name.
  // "$" is the root record even where With has changed the dot.
  Value GetVar(const std::string& name) const {
    if (name == "$") return root_;
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
      if (it->first == name) return it->second;
    Throw("undefined variable: " + name);
  }

  // Changes the nearest variable of that name and never creates one.
  void SetVar(const std::string& name, Value v) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) {
        it->second = std::move(v);
        return;
      }
    }
    Throw("undefined variable: " + name);
  }

  // Calls a function with args[from..] and the piped value.
  Value Call(const Value& dot, const std::string& name, const std::vector<Operand>& args, size_t from,
             const std::optional<Value>& final) {
    // For printf with two written arguments, args has 3 entries and from is 1, so count is 2, or 3
    // with a piped value.
    size_t count = args.size() - std::min(from, args.size()) + (final ? 1 : 0);
    auto want = [&](size_t n) {
      if (count != n) Throw("wrong number of args for " + name);
    };
    if (name == "and" || name == "or") {
      // Evaluates left to right and stops at the operand that decides.
      if (count < 1) Throw("wrong number of args for " + name);
      bool is_or = name == "or";
      Value v;
      for (size_t k = from; k < args.size(); ++k) {
        v = EvalOperand(dot, args[k]);
        // "or" stops at the first true operand and "and" at the first false one. The operand
        // itself is returned, not a Bool.
        if (Truth(v) == is_or) return v;
      }
      // With no deciding operand the last one is the result, and the piped value counts as last.
      return final ? *final : v;
    }
    std::vector<Value> vals;
    for (size_t k = from; k < args.size(); ++k) vals.push_back(EvalOperand(dot, args[k]));
    if (final) vals.push_back(*final);

    if (name == "not") {
      want(1);
      return Value::Bool(!Truth(vals[0]));
    }
    if (name == "len") {
      want(1);
      if (vals[0].kind != Value::Kind::String) Throw("len of type " + TypeName(vals[0]));
      // Counts bytes, not characters: "é" in UTF-8 gives 2.
      return Value::Int(static_cast<std::int64_t>(vals[0].str.size()));
    }
    if (name == "print") {
      std::string s = Sprint(vals);
      // The text may go into a variable instead of the output, where Walk's check would not see
      // it.
      CheckSize(s);
      return Value::Str(std::move(s));
    }
    if (name == "printf") {
      if (count < 1) Throw("wrong number of args for printf");
      if (vals[0].kind != Value::Kind::String) Throw("wrong type for value; expected string; got " + TypeName(vals[0]));
      auto s = Sprintf(vals[0].str, std::vector<Value>(vals.begin() + 1, vals.end()));
      if (!s) Throw(s.error().Text());
      return Value::Str(std::move(*s));
    }
    if (name == "eq") {
      if (count < 2) Throw("missing argument for comparison");
      // True if the first value equals at least one of the others; later ones are not compared
      // after a match.
      for (size_t k = 1; k < vals.size(); ++k)
        if (Equal(vals[0], vals[k])) return Value::Bool(true);
      return Value::Bool(false);
    }
    // The comparisons below take exactly two values.
    want(2);
    if (name == "ne") return Value::Bool(!Equal(vals[0], vals[1]));
    int c = Compare(vals[0], vals[1]);
    if (name == "lt") return Value::Bool(c < 0);
    if (name == "le") return Value::Bool(c <= 0);
    if (name == "gt") return Value::Bool(c > 0);
    if (name == "ge") return Value::Bool(c >= 0);
    Throw("function " + name + " not defined");
  }

  // Values of different kinds are an error, not unequal: the Int 1 and the Float 1.0 cannot be
  // compared.
  static bool Equal(const Value& a, const Value& b) {
    if (a.kind != b.kind) Throw("incompatible types for comparison");
    switch (a.kind) {
      case Value::Kind::String:
        return a.str == b.str;
      case Value::Kind::Int:
        return a.i == b.i;
      case Value::Kind::Float:
        return a.f == b.f;
      case Value::Kind::Bool:
        return a.b == b.b;
      case Value::Kind::Data:
        return a.data->fields == b.data->fields;
    }
    return false;
  }

  // Returns -1, 0 or 1. Strings are ordered by their bytes; Bool and Data have no order and throw.
  static int Compare(const Value& a, const Value& b) {
    if (a.kind != b.kind) Throw("incompatible types for comparison");
    switch (a.kind) {
      case Value::Kind::String:
        return a.str.compare(b.str) < 0 ? -1 : a.str == b.str ? 0 : 1;
      case Value::Kind::Int:
        return a.i < b.i ? -1 : a.i == b.i ? 0 : 1;
      case Value::Kind::Float:
        return a.f < b.f ? -1 : a.f == b.f ? 0 : 1;
      default:
        Throw("invalid type for comparison");
    }
  }

  Value root_;
  std::vector<std::pair<std::string, Value>> vars_;
  std::string out_;
};

}  // namespace

framework::errors::Result<std::string> Execute(std::string_view text, const Data& data) {
  auto tree = Parse(text);
  if (!tree) return std::unexpected(tree.error());
  try {
    // The tree and the data stay alive for the whole call, and the result is an own string that
    // refers to neither.
    return Executor(data).Run(*tree);
  } catch (const ExecError& e) {
    return framework::errors::Fail(e.what());
  } catch (const std::bad_alloc&) {
    return framework::errors::Fail("out of memory");
  }
}

}  // namespace internal::model::tmpl
