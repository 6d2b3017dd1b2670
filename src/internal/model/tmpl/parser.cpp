/*
 * Turns watermark template text into a tree of nodes by recursive descent over the tokens from
 * Lex. Parse runs a Parser and turns a ParseError thrown inside it into an error result. List
 * collects text and actions and hands if and with to Control, which calls List again for its
 * branches. Pipelines go down through ParsePipeline, ParseCommand and ParseOperand, and a
 * parenthesis leads back to ParsePipeline. The methods share the read position, the declared
 * variables and the nesting depth, so each must leave the position where its caller expects it.
 */
#include "internal/model/tmpl/parser.h"

#include <array>
#include <optional>
#include <stdexcept>

#include "internal/model/tmpl/lexer.h"
#include "internal/model/tmpl/literal.h"

namespace internal::model::tmpl {

namespace {

constexpr std::array<std::string_view, 12> kFunctions = {"and", "or", "not", "len", "print", "printf",
                                                         "eq",  "ne", "lt",  "le",  "gt",    "ge"};
// Deep nesting is refused rather than risking the stack.
constexpr int kMaxDepth = 200;

// Unwinds the recursive calls in one step; only Parse catches it, so the methods between need not
// pass failures upward.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Needs a token list that ends with Eof: Peek reads without a bounds check, and Next never moves
// past Eof. The list does not change after construction, so the token references handed out stay
// valid during parsing.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : toks_(std::move(tokens)) {}

  std::vector<Node> Run() {
    std::vector<Node> list;
    Stop stop = List(list);
    if (stop.kind == StopKind::End) throw ParseError("unexpected {{end}}");
    if (stop.kind == StopKind::Else) throw ParseError("unexpected {{else}}");
    return list;
  }

 private:
  enum class StopKind { Eof, End, Else };
  // Tells the caller of List what ended the list, since only the caller knows whether an end or
  // else is allowed there.
  struct Stop {
    StopKind kind;
    Tok chained = Tok::Eof;  // If or With after "else"
  };

  const Token& Peek() const { return toks_[pos_]; }
  const Token& Next() {
    const Token& t = toks_[pos_];
    if (t.type != Tok::Eof) ++pos_;
    return t;
  }
  void SkipSpace() {
    while (Peek().type == Tok::Space) ++pos_;
  }
  const Token& PeekNonSpace() {
    SkipSpace();
    return Peek();
  }
  const Token& NextNonSpace() {
    SkipSpace();
    return Next();
  }
  void Expect(Tok t, const char* context) {
    if (NextNonSpace().type != t) throw ParseError(std::string("unexpected token in ") + context);
  }

  // Parses nodes until EOF, {{end}} or {{else}}.
  Stop List(std::vector<Node>& out) {
    for (;;) {
      const Token& t = Next();
      switch (t.type) {
        case Tok::Eof:
          return {StopKind::Eof};
        case Tok::Text: {
          Node n;
          n.kind = Node::Kind::Text;
          n.text = t.text;
          out.push_back(std::move(n));
          continue;
        }
        case Tok::LeftDelim:
          break;
        default:
          throw ParseError("unexpected token in input");
      }
      switch (PeekNonSpace().type) {
        case Tok::End:
          Next();
          Expect(Tok::RightDelim, "end");
          return {StopKind::End};
        case Tok::Else: {
          Next();
          Tok after = PeekNonSpace().type;
          if (after == Tok::If || after == Tok::With) {
            Next();
            // The right delimiter is still unread here, because the condition comes first and
            // ParsePipeline, called by Control, consumes both.
            return {StopKind::Else, after};
          }
          Expect(Tok::RightDelim, "else");
          return {StopKind::Else};
        }
        case Tok::If:
          Next();
          out.push_back(Control(Node::Kind::If));
          continue;
        case Tok::With:
          Next();
          out.push_back(Control(Node::Kind::With));
          continue;
        case Tok::Range:
        case Tok::Template:
        case Tok::Block:
        case Tok::Define:
        case Tok::Break:
        case Tok::Continue:
          throw ParseError("unsupported action: " + Peek().text);
        default: {
          Node n;
          n.kind = Node::Kind::Action;
          n.pipe = ParsePipeline("command", Tok::RightDelim);
          out.push_back(std::move(n));
        }
      }
    }
  }

  // "if" or "with" after its keyword, up to and including its {{end}}.
  Node Control(Node::Kind kind) {
    // A chained else branch recurses while this guard is held, so it counts toward kMaxDepth: at
    // top level, one if with 199 chained branches reaches 200, and one more is refused.
    Deeper guard(this);
    // Taken before the condition is parsed, so a variable declared in the condition is visible in
    // both branches and dropped at the end.
    size_t mark = vars_.size();
    Node n;
    n.kind = kind;
    n.pipe = ParsePipeline(kind == Node::Kind::If ? "if" : "with", Tok::RightDelim);
    Stop stop = List(n.list);
    if (stop.kind == StopKind::Eof) throw ParseError("unexpected EOF");
    if (stop.kind == StopKind::Else) {
      if (stop.chained != Tok::Eof) {
        Tok own = kind == Node::Kind::If ? Tok::If : Tok::With;
        if (stop.chained != own) throw ParseError("unexpected keyword after else");
        // "else if" / "else with" is a nested control that takes the one {{end}}.
        n.else_list.push_back(Control(kind));
      } else {
        Stop last = List(n.else_list);
        if (last.kind == StopKind::Eof) throw ParseError("unexpected EOF");
        if (last.kind == StopKind::Else) throw ParseError("expected end; found {{else}}");
      }
    }
    vars_.resize(mark);
    return n;
  }

  // Nil is let through so that ParseOperand can refuse it with its own message. A pipe is not, so
  // "1 | | 2" fails before an empty command is built.
  static bool StartsOperand(Tok t) {
    switch (t) {
      case Tok::Bool:
      case Tok::Char:
      case Tok::Dot:
      case Tok::Field:
      case Tok::Identifier:
      case Tok::Number:
      case Tok::Nil:
      case Tok::String:
      case Tok::Variable:
      case Tok::LeftParen:
        return true;
      default:
        return false;
    }
  }

  // Consumes the closing token given by end: the right delimiter for actions and controls, ")" for
  // a nested pipeline. The wrong closer is refused because it cannot start an operand.
  Pipeline ParsePipeline(const std::string& context, Tok end) {
    Pipeline p;
    // "$x := …" or "$x = …"
    if (PeekNonSpace().type == Tok::Variable) {
      // Only the token after the name tells a declaration from a use such as "$x 1". Rewinding
      // also brings back the space, which ParseCommand needs as the separator between operands.
      size_t save = pos_;
      std::string name = Next().text;
      Tok after = PeekNonSpace().type;
      if (after == Tok::Declare || after == Tok::Assign) {
        Next();
        p.decl = name;
        p.is_assign = after == Tok::Assign;
        if (p.is_assign && !Declared(name)) throw ParseError("undefined variable " + name);
      } else if (after == Tok::Comma) {
        throw ParseError("too many declarations in " + context);
      } else {
        pos_ = save;
      }
    }
    for (;;) {
      const Token& t = PeekNonSpace();
      if (t.type == end) {
        Next();
        break;
      }
      if (!StartsOperand(t.type)) throw ParseError("unexpected token in " + context);
      bool piped = ParseCommand(p);
      // After "1 |" the next round would take the closing token as a normal end, so the dangling
      // pipe has to be caught here.
      if (piped && PeekNonSpace().type == end) throw ParseError("missing command after |");
    }
    if (p.cmds.empty()) throw ParseError("missing value for " + context);
    // Only the first stage may be a bare value.
    for (size_t i = 1; i < p.cmds.size(); ++i) {
      // front() is valid because ParseCommand refuses a command without operands. "1 | print"
      // passes, while "print 1 | 2" fails because its second stage is a literal.
      const Operand& first = p.cmds[i].args.front();
      if ((first.kind == Operand::Kind::Literal || first.kind == Operand::Kind::Dot) && first.fields.empty())
        throw ParseError("non executable command in pipeline stage");
    }
    // The variable is visible after its declaration, up to the enclosing {{end}}.
    if (!p.decl.empty() && !p.is_assign) vars_.push_back(p.decl);
    return p;
  }

  // Parses one command; answers whether it ended with a '|'.
  bool ParseCommand(Pipeline& p) {
    Command cmd;
    bool piped = false;
    // Each round takes at most one operand and then one separator, so two operands with no space
    // between them end in the error below.
    for (;;) {
      SkipSpace();
      if (auto op = ParseOperand()) cmd.args.push_back(std::move(*op));
      const Token& t = Next();
      if (t.type == Tok::Space) continue;
      if (t.type == Tok::RightDelim || t.type == Tok::RightParen) {
        // Next did move past this token, since it is not Eof, so stepping back lands on it and
        // ParsePipeline can check it against its own end.
        --pos_;
        break;
      }
      if (t.type == Tok::Pipe) {
        piped = true;
        break;
      }
      throw ParseError("unexpected token in operand");
    }
    if (cmd.args.empty()) throw ParseError("empty command");
    p.cmds.push_back(std::move(cmd));
    return piped;
  }

  // Returns nothing and leaves the position unchanged when the token does not start an operand;
  // ParseCommand then judges that token itself.
  std::optional<Operand> ParseOperand() {
    Operand op;
    const Token& t = Peek();
    switch (t.type) {
      case Tok::Identifier:
        if (!IsFunction(t.text)) throw ParseError("function \"" + t.text + "\" not defined");
        op.kind = Operand::Kind::Function;
        op.name = t.text;
        break;
      case Tok::Dot:
        op.kind = Operand::Kind::Dot;
        break;
      case Tok::Nil:
        throw ParseError("nil is not a command");
      case Tok::Variable:
        if (!Declared(t.text)) throw ParseError("undefined variable " + t.text);
        op.kind = Operand::Kind::Variable;
        op.name = t.text;
        break;
      case Tok::Field:
        op.kind = Operand::Kind::Field;
        op.fields.push_back(t.text);
        break;
      case Tok::Bool:
        op.kind = Operand::Kind::Literal;
        op.literal = Value::Bool(t.text == "true");
        break;
      case Tok::Char:
      case Tok::Number:
      case Tok::String: {
        framework::errors::Result<Value> v = Value();
        if (t.type == Tok::Char) {
          v = UnquoteChar(t.text);
        } else if (t.type == Tok::Number) {
          v = ParseNumber(t.text);
        } else {
          auto s = UnquoteString(t.text);
          if (!s) throw ParseError(s.error().Text());
          v = Value::Str(std::move(*s));
        }
        if (!v) throw ParseError(v.error().Text());
        op.kind = Operand::Kind::Literal;
        op.literal = std::move(*v);
        break;
      }
      case Tok::LeftParen: {
        Next();
        Deeper guard(this);
        op.kind = Operand::Kind::Paren;
        op.pipe = std::make_shared<Pipeline>(ParsePipeline("parenthesized pipeline", Tok::RightParen));
        --pos_;  // so the shared Next() below consumes the ')'
        break;
      }
      default:
        return std::nullopt;
    }
    Next();
    // Field names written right after the operand: ".A.B", "$x.A", "(…).A".
    while (Peek().type == Tok::Field) {
      if (op.kind == Operand::Kind::Literal || op.kind == Operand::Kind::Dot)
        throw ParseError("unexpected . after term");
      // Spaces are not skipped here: ".A.B" becomes one operand with two field names in written
      // order, ".A .B" becomes two operands.
      op.fields.push_back(Next().text);
    }
    return op;
  }

  bool Declared(const std::string& name) const {
    if (name == "$") return true;
    for (const auto& v : vars_)
      if (v == name) return true;
    return false;
  }

  struct Deeper {
    explicit Deeper(Parser* p) : p_(p) {
      if (++p_->depth_ > kMaxDepth) throw ParseError("template nested too deeply");
    }
    ~Deeper() { --p_->depth_; }
    Parser* p_;
  };

  std::vector<Token> toks_;
  size_t pos_ = 0;
  std::vector<std::string> vars_;
  int depth_ = 0;
};

}  // namespace

bool IsFunction(std::string_view name) {
  for (auto f : kFunctions)
    if (f == name) return true;
  return false;
}

// Lexer errors are returned unchanged. Only ParseError becomes a result here; other exceptions
// pass through to the caller.
framework::errors::Result<std::vector<Node>> Parse(std::string_view text) {
  auto tokens = Lex(text);
  if (!tokens) return std::unexpected(tokens.error());
  try {
    return Parser(std::move(*tokens)).Run();
  } catch (const ParseError& e) {
    return framework::errors::Fail(e.what());
  }
}

}  // namespace internal::model::tmpl
