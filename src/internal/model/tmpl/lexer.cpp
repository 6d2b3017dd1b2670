/*
 * Cuts a template into a flat token list in one forward pass. Lex builds a Lexer, whose Run
 * alternates between copying literal text up to the next "{{" and handing over to Comment or
 * InsideAction, which consume the input through the closing delimiter. Both answer whether that
 * delimiter carried a trim marker, and Run applies it to the text that follows. The scanners share
 * the cursor pos_, leave it just past what they took, and append to tokens_. The first error ends
 * the scan, and no tokens are returned.
 */
#include "internal/model/tmpl/lexer.h"

#include <map>

namespace internal::model::tmpl {

namespace {

using framework::errors::Fail;
using framework::errors::Result;

constexpr std::string_view kLeft = "{{";
constexpr std::string_view kRight = "}}";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Letters beyond ASCII count as letters, as identifiers may be Unicode.
bool IsAlphaNumeric(char c) {
  // Where char is signed, bytes from 0x80 up are negative, so the last test needs the unsigned
  // value.
  auto u = static_cast<unsigned char>(c);
  return c == '_' || IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || u >= 0x80;
}

std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view TrimRightSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Holds only a view of the input, which must outlive Run, while the tokens own copies of their
// text. Run moves tokens_ out and leaves pos_ at the end, so an instance serves one run.
class Lexer {
 public:
  explicit Lexer(std::string_view in) : in_(in) {}

  Result<std::vector<Token>> Run() {
    // Carries a closing " -}}" into the next round, since the text it trims has not been cut yet:
    // after "{{x -}}  b" the next text is "b".
    bool trim_next_text = false;
    while (pos_ < in_.size()) {
      size_t open = in_.find(kLeft, pos_);
      std::string_view text = in_.substr(pos_, open == std::string_view::npos ? std::string_view::npos : open - pos_);
      if (trim_next_text) text = TrimLeftSpace(text);
      trim_next_text = false;
      if (open == std::string_view::npos) {
        Emit(Tok::Text, text);
        pos_ = in_.size();
        break;
      }
      // "{{- " trims the text before the action.
      size_t after = open + kLeft.size();
      // The space after the dash is required. "{{-3}}" has none, so its dash is left to be lexed
      // as the sign of -3; in "{{- x" both dash and space are skipped.
      bool trim_before = after + 1 < in_.size() && in_[after] == '-' && IsSpace(in_[after + 1]);
      if (trim_before) {
        text = TrimRightSpace(text);
        after += 2;
      }
      Emit(Tok::Text, text);
      pos_ = after;
      if (in_.substr(pos_).starts_with("/*")) {
        auto st = Comment();
        if (!st) return std::unexpected(st.error());
        trim_next_text = *st;
        continue;
      }
      Emit(Tok::LeftDelim, "{{");
      auto st = InsideAction();
      if (!st) return std::unexpected(st.error());
      trim_next_text = *st;
    }
    tokens_.push_back({Tok::Eof, ""});
    return std::move(tokens_);
  }

 private:
  void Emit(Tok t, std::string_view text) {
    // Text that is empty or trimmed to nothing gets no token, so neighbouring actions can follow
    // each other directly.
    if (t == Tok::Text && text.empty()) return;
    tokens_.push_back({t, std::string(text)});
  }

  // Whether a closing delimiter starts at pos_; sets *len and *trim.
  bool AtRightDelim(size_t* len, bool* trim) const {
    std::string_view rest = in_.substr(pos_);
    if (rest.starts_with(kRight)) {
      *len = kRight.size();
      *trim = false;
      return true;
    }
    // The space belongs to the marker, which is therefore four characters long. Neither output is
    // written when no delimiter is found.
    if (rest.size() >= 2 + kRight.size() && IsSpace(rest[0]) && rest[1] == '-' && rest.substr(2).starts_with(kRight)) {
      *len = 2 + kRight.size();
      *trim = true;
      return true;
    }
    return false;
  }

  // A comment must close right before the action's closing delimiter.
  Result<bool> Comment() {
    size_t close = in_.find("*/", pos_ + 2);
    if (close == std::string_view::npos) return Fail("unclosed comment");
    pos_ = close + 2;
    size_t len = 0;
    bool trim = false;
    if (!AtRightDelim(&len, &trim)) return Fail("comment ends before closing delimiter");
    pos_ += len;
    return trim;
  }

  bool AtTerminator() const {
    // End of input ends a word as well. The word is emitted, and InsideAction then reports the
    // unclosed action instead of a bad character.
    if (pos_ >= in_.size()) return true;
    char c = in_[pos_];
    if (IsSpace(c)) return true;
    switch (c) {
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
        return true;
      default:
        // Only a double brace ends a word: "x}}" is fine, while "x}y" makes the caller fail.
        return in_.substr(pos_).starts_with(kRight);
    }
  }

  // Lexes one action; answers whether the closing delimiter trims.
  Result<bool> InsideAction() {
    int paren_depth = 0;
    for (;;) {
      size_t len = 0;
      bool trim = false;
      // Must come before the whitespace branch, or the space that opens " -}}" would be taken as a
      // Space token and the dash as a number.
      if (AtRightDelim(&len, &trim)) {
        if (paren_depth > 0) return Fail("unclosed left paren");
        pos_ += len;
        Emit(Tok::RightDelim, "}}");
        return trim;
      }
      if (pos_ >= in_.size()) return Fail("unclosed action");
      char c = in_[pos_];
      if (IsSpace(c)) {
        size_t start = pos_;
        // In "x  -}}" the first space becomes a Space token and the scan stops at the second,
        // which belongs to the delimiter. The test at the top of the outer loop has already failed
        // for the first space, so at least one is consumed and the loop cannot stall.
        while (pos_ < in_.size() && IsSpace(in_[pos_])) {
          // Stop before a space that starts " -}}".
          if (AtRightDelim(&len, &trim)) break;
          ++pos_;
        }
        Emit(Tok::Space, in_.substr(start, pos_ - start));
        continue;
      }
      switch (c) {
        case '=':
          ++pos_;
          Emit(Tok::Assign, "=");
          continue;
        case ':':
          if (pos_ + 1 >= in_.size() || in_[pos_ + 1] != '=') return Fail("expected :=");
          pos_ += 2;
          Emit(Tok::Declare, ":=");
          continue;
        case '|':
          ++pos_;
          Emit(Tok::Pipe, "|");
          continue;
        case ',':
          ++pos_;
          Emit(Tok::Comma, ",");
          continue;
        case '(':
          ++pos_;
          ++paren_depth;
          Emit(Tok::LeftParen, "(");
          continue;
        case ')':
          // The depth is checked as it drops, so ")(" fails at its first character although its
          // counts balance.
          if (--paren_depth < 0) return Fail("unexpected right paren");
          ++pos_;
          Emit(Tok::RightParen, ")");
          continue;
        case '"': {
          auto st = Quoted('"', Tok::String, "unterminated quoted string");
          if (!st) return std::unexpected(st.error());
          continue;
        }
        case '\'': {
          auto st = Quoted('\'', Tok::Char, "unterminated character constant");
          if (!st) return std::unexpected(st.error());
          continue;
        }
        case '`': {
          // Raw strings have no escapes and, unlike Quoted, may run over several lines; the next
          // backquote always ends them.
          size_t close = in_.find('`', pos_ + 1);
          if (close == std::string_view::npos) return Fail("unterminated raw quoted string");
          Emit(Tok::String, in_.substr(pos_, close + 1 - pos_));
          pos_ = close + 1;
          continue;
        }
        case '$': {
          auto st = FieldOrVariable(Tok::Variable);
          if (!st) return std::unexpected(st.error());
          continue;
        }
        case '.':
          // ".5" is a number; anything else a field or the dot.
          if (pos_ + 1 < in_.size() && IsDigit(in_[pos_ + 1])) break;
          {
            auto st = FieldOrVariable(Tok::Field);
            if (!st) return std::unexpected(st.error());
          }
          continue;
        default:
          break;
      }
      // The ".5" case arrives here through the break above. This test has to precede
      // IsAlphaNumeric, which accepts digits too and would turn "12" into an identifier.
      if (c == '+' || c == '-' || c == '.' || IsDigit(c)) {
        auto st = Number();
        if (!st) return std::unexpected(st.error());
        continue;
      }
      if (IsAlphaNumeric(c)) {
        auto st = Identifier();
        if (!st) return std::unexpected(st.error());
        continue;
      }
      // Bytes from 0x80 up were taken as letters above, so c is an ASCII character here.
      return Fail(std::string("unrecognized character in action: ") + c);
    }
  }

  // Finds the end of a literal without decoding it; the token keeps its quotes and escapes, and
  // pos_ moves only on success.
  framework::errors::Status Quoted(char quote, Tok type, const char* unterminated) {
    size_t i = pos_ + 1;
    for (;;) {
      if (i >= in_.size() || in_[i] == '\n') return Fail(unterminated);
      if (in_[i] == '\\') {
        if (i + 1 >= in_.size() || in_[i + 1] == '\n') return Fail(unterminated);
        // Skips the escaped character unseen, so the inner quotes of "a\"b" do not end the
        // literal.
        i += 2;
        continue;
      }
      if (in_[i] == quote) break;
      ++i;
    }
    Emit(type, in_.substr(pos_, i + 1 - pos_));
    pos_ = i + 1;
    return {};
  }

  // Takes one link of a chain at a time. Since '.' ends a word, "$x.Name" gives Variable "$x" and
  // then Field "Name", and a lone "$" or "." is a token of its own.
  framework::errors::Status FieldOrVariable(Tok type) {
    size_t start = pos_;
    ++pos_;  // the '.' or '$'
    if (AtTerminator()) {
      if (type == Tok::Field)
        Emit(Tok::Dot, ".");
      else
        Emit(Tok::Variable, "$");
      return {};
    }
    while (pos_ < in_.size() && IsAlphaNumeric(in_[pos_])) ++pos_;
    if (!AtTerminator()) return Fail("bad character in field or variable name");
    std::string_view word = in_.substr(start, pos_ - start);
    if (type == Tok::Field) word.remove_prefix(1);
    Emit(type, word);
    return {};
  }

  framework::errors::Status Identifier() {
    size_t start = pos_;
    while (pos_ < in_.size() && IsAlphaNumeric(in_[pos_])) ++pos_;
    if (!AtTerminator()) return Fail("bad character after identifier");
    // Keywords match only as whole words, so "iff" stays an identifier. The map is built once, and
    // its keys view string literals.
    static const std::map<std::string_view, Tok> kKeywords = {
        {"if", Tok::If},       {"else", Tok::Else},         {"end", Tok::End},     {"with", Tok::With},
        {"range", Tok::Range}, {"template", Tok::Template}, {"block", Tok::Block}, {"define", Tok::Define},
        {"break", Tok::Break}, {"continue", Tok::Continue}, {"nil", Tok::Nil},     {"true", Tok::Bool},
        {"false", Tok::Bool},
    };
    std::string_view word = in_.substr(start, pos_ - start);
    auto it = kKeywords.find(word);
    Emit(it == kKeywords.end() ? Tok::Identifier : it->second, word);
    return {};
  }

  // Scans the widest text that may be a number; the parser checks its form.
  framework::errors::Status Number() {
    size_t start = pos_;
    auto accept = [&](std::string_view set) {
      if (pos_ < in_.size() && set.find(in_[pos_]) != std::string_view::npos) {
        ++pos_;
        return true;
      }
      return false;
    };
    auto accept_run = [&](std::string_view set) {
      while (accept(set)) {
      }
    };
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX"))
        digits = "0123456789abcdefABCDEF_";
      else if (accept("oO"))
        digits = "01234567_";
      else if (accept("bB"))
        digits = "01_";
    }
    accept_run(digits);
    if (accept(".")) accept_run(digits);
    // The length of the digit set stands for the base: 11 characters mean decimal, 23 mean
    // hexadecimal. Changing either set means changing these numbers too. In hexadecimal an 'e' was
    // already taken as a digit.
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      accept_run("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      accept_run("0123456789_");
    }
    // The 'i' stays in the token so that ParseNumber can reject it as a complex number with its
    // own message.
    accept("i");
    // Catches letters or digits left over after the number, such as "3k" or the 2 in "0b12".
    if (pos_ < in_.size() && IsAlphaNumeric(in_[pos_])) return Fail("bad number syntax");
    Emit(Tok::Number, in_.substr(start, pos_ - start));
    return {};
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::vector<Token> tokens_;
};

}  // namespace

Result<std::vector<Token>> Lex(std::string_view input) { return Lexer(input).Run(); }

}  // namespace internal::model::tmpl
