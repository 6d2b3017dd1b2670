#pragma once
// Tokens of the watermark template language: text between actions and the
// words inside "{{ }}". Trim markers ("{{- ", " -}}") are applied to the
// neighbouring text here; comments ("{{/* */}}") produce no tokens.
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"

namespace internal::model::tmpl {

enum class Tok {
  Text,
  LeftDelim,
  RightDelim,
  Space,
  Field,       // ".Name": text is "Name"
  Variable,    // "$" or "$name": text includes the "$"
  Identifier,  // function name
  Bool,        // text "true" or "false"
  Number,      // text as written
  String,      // text is the quoted form as written, "…" or `…`
  Char,        // text is the quoted form as written, '…'
  Dot,
  Nil,
  Pipe,
  LeftParen,
  RightParen,
  Declare,  // :=
  Assign,   // =
  Comma,
  // keywords
  If,
  Else,
  End,
  With,
  Range,
  Template,
  Block,
  Define,
  Break,
  Continue,
  Eof,
};

struct Token {
  Tok type;
  std::string text;
};

// Splits the whole template; a lexical error (unclosed action or comment,
// unterminated quote, bad character or number) is an Error.
framework::errors::Result<std::vector<Token>> Lex(std::string_view input);

}  // namespace internal::model::tmpl
