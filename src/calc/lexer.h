// Formula lexer: one forward pass over the bytes into a flat token list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calc/value.h"
#include "util/result.h"

namespace movir::calc {

enum class TokenKind : std::uint8_t {
  Number = 0,
  String = 1,
  Boolean = 2,
  Error = 3,
  Word = 4,
  At = 5,
  Plus = 6,
  Minus = 7,
  Star = 8,
  Slash = 9,
  Caret = 10,
  Ampersand = 11,
  Percent = 12,
  Equal = 13,
  NotEqual = 14,
  Greater = 15,
  GreaterEqual = 16,
  Less = 17,
  LessEqual = 18,
  LeftParen = 19,
  RightParen = 20,
  LeftBrace = 21,
  RightBrace = 22,
  Comma = 23,
  Semicolon = 24,
  Colon = 25,
  Intersection = 26,
};

// A token holds offsets into the lexed text, never text of its own.
struct Token {
  std::uint32_t start;
  std::uint32_t end;
  TokenKind kind;
  std::uint8_t payload;  // ErrorCode of an Error, 1/0 of a Boolean
};

struct LexError {
  ErrorCode code;
  std::size_t start;
  std::size_t end;
};

// Tokens of `text` from `start` on (1 skips a leading "=").
Result<std::vector<Token>, LexError> tokenize_formula(std::string_view text, std::size_t start);

// Length of the number literal at `pos`.
std::size_t lex_number(std::string_view text, std::size_t pos);

// Pushes one Word or Boolean token for the word at `pos`; gives its end.
Result<std::size_t, LexError> lex_word(std::string_view text, std::size_t pos, std::vector<Token>& tokens);

// Value of a String token: the quotes dropped, doubled quotes made single.
std::string string_token_text(std::string_view text, const Token& token);

}  // namespace movir::calc
