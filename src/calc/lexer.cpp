/*
 * Splits formula text into tokens that carry byte offsets into that text instead of copies of it.
 * tokenize_formula makes one left-to-right pass: it recognises whitespace, strings, error
 * literals, operators, brackets and numbers itself and hands what remains to lex_word, which
 * appends one token and returns where scanning resumes. A failure ends the pass with a LexError
 * holding the offending range. String tokens still include their quotes, so string_token_text
 * needs the same text to decode them.
 */
#include "calc/lexer.h"

#include <cstring>

#include "util/ascii.h"

namespace movir::calc {

namespace {

constexpr bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Characters that end a word. '$', '!' and '.' are not among them, so Sheet1!$A$1 stays one word.
// tokenize_formula handles each of these before it reaches lex_word, which therefore starts on a
// character it can consume.
constexpr bool is_delimiter(char c) {
  switch (c) {
    case '\t': case '\n': case '\f': case '\r': case ' ':
    case '"': case '@': case '%': case '&': case '(': case ')': case '*': case '+':
    case ',': case '-': case '/': case ':': case ';': case '<': case '=': case '>':
    case '^': case '{': case '}':
      return true;
    default:
      return false;
  }
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Decides, together with ends_operand, whether whitespace is an operator: it is one only between
// the end of one operand and a character listed here.
constexpr bool is_operand_starter(char c) {
  return is_digit(c) || is_ascii_letter(c) || c == '"' || c == '#' || c == '$' || c == '\'' || c == '.' ||
         c == '[' || c == '{';
}

bool ends_operand(TokenKind k) {
  switch (k) {
    case TokenKind::Number: case TokenKind::String: case TokenKind::Boolean: case TokenKind::Error:
    case TokenKind::Word: case TokenKind::RightParen: case TokenKind::RightBrace:
      return true;
    default:
      return false;
  }
}

// Only `text` is folded, so `lit` must hold no lower-case ASCII letters. `pos` must not exceed
// text.size(), or the unsigned subtraction wraps.
bool starts_with_folded(std::string_view text, std::size_t pos, std::string_view lit) {
  if (text.size() - pos < lit.size()) return false;
  for (std::size_t i = 0; i < lit.size(); ++i) {
    char c = text[pos + i];
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (c != lit[i]) return false;
  }
  return true;
}

// The narrowing to 32 bits loses nothing because tokenize_formula refuses longer texts first.
Token make(std::size_t start, std::size_t end, TokenKind kind, std::uint8_t payload = 0) {
  return Token{std::uint32_t(start), std::uint32_t(end), kind, payload};
}

LexError lex_error(std::size_t start, std::size_t end) { return LexError{ErrorCode::Value, start, end}; }

}  // namespace

// Returns the length of the number at `pos`, not its end. A sign is not part of it: -5 becomes a
// Minus and a Number.
std::size_t lex_number(std::string_view text, std::size_t pos) {
  std::size_t i = pos, n = text.size();
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i;
  } else {
    while (i < n && is_digit(text[i])) ++i;
    if (i < n && text[i] == '.') {
      ++i;
      while (i < n && is_digit(text[i])) ++i;
    }
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    // The exponent is taken only once a digit is seen, so 1e+5 has length 4 while 1e+ has length 1
    // and leaves "e+" to be scanned next.
    if (j < n && is_digit(text[j])) {
      while (j < n && is_digit(text[j])) ++j;
      i = j;
    }
  }
  return i - pos;
}

Result<std::size_t, LexError> lex_word(std::string_view text, std::size_t pos, std::vector<Token>& tokens) {
  std::size_t i = pos, n = text.size();
  while (i < n) {
    char c = text[i];
    // Delimiters inside single quotes belong to the word, so 'My Sheet'!A1 is one token. A doubled
    // quote stands for a quote in the name and does not close it.
    if (c == '\'') {
      std::size_t open = i++;
      for (;;) {
        if (i >= n) return err(lex_error(open, n));
        if (text[i] == '\'') {
          if (i + 1 < n && text[i + 1] == '\'') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      continue;
    }
    if (c == '[') {
      std::size_t open = i++;
      // Brackets nest, so the word goes on until the outermost one closes; quotes inside them have
      // no special meaning here.
      std::size_t depth = 1;
      while (depth > 0) {
        if (i >= n) return err(lex_error(open, n));
        if (text[i] == '[') ++depth;
        else if (text[i] == ']') --depth;
        ++i;
      }
      continue;
    }
    if (is_delimiter(c)) break;
    ++i;
  }
  std::string_view word = text.substr(pos, i - pos);
  // TRUE directly before '(' stays a Word, so that it can be read as a function name.
  bool paren_follows = i < n && text[i] == '(';
  if (!paren_follows && ascii::iequals(word, "TRUE"))
    tokens.push_back(make(pos, i, TokenKind::Boolean, 1));
  else if (!paren_follows && ascii::iequals(word, "FALSE"))
    tokens.push_back(make(pos, i, TokenKind::Boolean, 0));
  else
    tokens.push_back(make(pos, i, TokenKind::Word));
  return i;
}

// Scanning begins at `start`, but token offsets still count from the beginning of `text`.
Result<std::vector<Token>, LexError> tokenize_formula(std::string_view text, std::size_t start) {
  std::vector<Token> tokens;
  const std::size_t n = text.size();
  // Token offsets are 32-bit; a longer text is refused as a whole.
  if (n > UINT32_MAX) return err(lex_error(0, n));
  tokens.reserve(n / 2 + 1);
  long parens = 0, braces = 0;
  std::size_t last_open = n;
  std::size_t i = start;
  while (i < n) {
    char c = text[i];
    if (is_space(c)) {
      std::size_t run = i;
      while (i < n && is_space(text[i])) ++i;
      // "A1 B1" gives Word, Intersection, Word, the middle token covering the whitespace run; in
      // "A1 + B1" the spaces give no token.
      if (!tokens.empty() && ends_operand(tokens.back().kind) && i < n && is_operand_starter(text[i]))
        tokens.push_back(make(run, i, TokenKind::Intersection));
      continue;
    }
    // Within this switch `continue` means the token is complete, while a `break` out of it falls
    // through to lex_word below.
    switch (c) {
      case '"': {
        std::size_t open = i++;
        for (;;) {
          if (i >= n) return err(lex_error(open, n));
          if (text[i] == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          ++i;
        }
        tokens.push_back(make(open, i, TokenKind::String));
        continue;
      }
      case '#': {
        bool matched = false;
        for (int k = 0; k < kErrorCodeCount; ++k) {
          std::string_view literal = error_code_text(static_cast<ErrorCode>(k));
          if (!starts_with_folded(text, i, literal)) continue;
          std::size_t end = i + literal.size();
          // A literal counts as an error only when a delimiter or the end follows: "#REF!+1"
          // starts with an Error token whose payload is the code's index, "#REF!A1" is a single
          // Word.
          if (end >= n || is_delimiter(text[end])) {
            tokens.push_back(make(i, end, TokenKind::Error, std::uint8_t(k)));
          } else {
            // An error text glued to more characters is one word, up to the
            // next delimiter, quotes and brackets not treated specially.
            while (end < n && !is_delimiter(text[end])) ++end;
            tokens.push_back(make(i, end, TokenKind::Word));
          }
          i = end;
          matched = true;
          break;
        }
        if (matched) continue;
        break;  // a word
      }
      case '@': tokens.push_back(make(i, i + 1, TokenKind::At)); ++i; continue;
      case '+': tokens.push_back(make(i, i + 1, TokenKind::Plus)); ++i; continue;
      case '-': tokens.push_back(make(i, i + 1, TokenKind::Minus)); ++i; continue;
      case '*': tokens.push_back(make(i, i + 1, TokenKind::Star)); ++i; continue;
      case '/': tokens.push_back(make(i, i + 1, TokenKind::Slash)); ++i; continue;
      case '^': tokens.push_back(make(i, i + 1, TokenKind::Caret)); ++i; continue;
      case '&': tokens.push_back(make(i, i + 1, TokenKind::Ampersand)); ++i; continue;
      case '%': tokens.push_back(make(i, i + 1, TokenKind::Percent)); ++i; continue;
      case '=': tokens.push_back(make(i, i + 1, TokenKind::Equal)); ++i; continue;
      case ',': tokens.push_back(make(i, i + 1, TokenKind::Comma)); ++i; continue;
      case ';': tokens.push_back(make(i, i + 1, TokenKind::Semicolon)); ++i; continue;
      case ':': tokens.push_back(make(i, i + 1, TokenKind::Colon)); ++i; continue;
      case '<':
        if (i + 1 < n && text[i + 1] == '>') {
          tokens.push_back(make(i, i + 2, TokenKind::NotEqual));
          i += 2;
        } else if (i + 1 < n && text[i + 1] == '=') {
          tokens.push_back(make(i, i + 2, TokenKind::LessEqual));
          i += 2;
        } else {
          tokens.push_back(make(i, i + 1, TokenKind::Less));
          ++i;
        }
        continue;
      case '>':
        if (i + 1 < n && text[i + 1] == '=') {
          tokens.push_back(make(i, i + 2, TokenKind::GreaterEqual));
          i += 2;
        } else {
          tokens.push_back(make(i, i + 1, TokenKind::Greater));
          ++i;
        }
        continue;
      case '(':
        tokens.push_back(make(i, i + 1, TokenKind::LeftParen));
        ++parens;
        last_open = i++;
        continue;
      case '{':
        tokens.push_back(make(i, i + 1, TokenKind::LeftBrace));
        ++braces;
        last_open = i++;
        continue;
      case ')':
        // Checked at each closing bracket, so "1)+(2" fails at its ')' although the totals
        // balance.
        if (--parens < 0) return err(lex_error(i, i + 1));
        tokens.push_back(make(i, i + 1, TokenKind::RightParen));
        ++i;
        continue;
      case '}':
        if (--braces < 0) return err(lex_error(i, i + 1));
        tokens.push_back(make(i, i + 1, TokenKind::RightBrace));
        ++i;
        continue;
      default:
        // A '.' starts a number only with a digit after it: .5 is a Number, any other leading '.'
        // begins a word.
        if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(text[i + 1]))) {
          std::size_t len = lex_number(text, i);
          tokens.push_back(make(i, i + len, TokenKind::Number));
          i += len;
          continue;
        }
        break;
    }
    auto end = lex_word(text, i, tokens);
    if (!end) return err(end.error());
    i = *end;
  }
  // Something was left open; the range runs from the most recently opened bracket to the end of
  // the text.
  if (parens != 0 || braces != 0) return err(lex_error(last_open, n));
  return tokens;
}

// `token` must be a String token of this `text`: its first and last characters are dropped as the
// enclosing quotes.
std::string string_token_text(std::string_view text, const Token& token) {
  std::string_view inner = text.substr(token.start + 1, token.end - token.start - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out.push_back(inner[i]);
    // Skips the second quote of a pair after the first was copied: "a""b" has the inner text a""b
    // and yields a"b.
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return out;
}

}  // namespace movir::calc
