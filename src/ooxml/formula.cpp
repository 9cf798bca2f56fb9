#include "ooxml/formula.h"

#include "ooxml/a1ref.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "util/utf8.h"
#include "util/ascii.h"
#include "util/numparse.h"

namespace movir::ooxml {

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_nonzero_digit(char c) { return c >= '1' && c <= '9'; }
inline bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Texts shaped like references but naming a row or column beyond the sheet
// (XFE1, A1048577) are not references: they read as names and are left as
// written. Moving a reference beyond the sheet, on the other hand, gives none.

// "$"? then a digit 1-9 and at most six more digits naming a row of the sheet.
bool is_row_part(std::string_view s) {
  if (!s.empty() && s[0] == '$') s.remove_prefix(1);
  if (s.empty() || s.size() > 7 || !is_nonzero_digit(s[0])) return false;
  std::uint32_t row = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    row = row * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return row <= kMaxRows;
}

// "$"? then one to three letters naming a column of the sheet.
bool is_column_part(std::string_view s) {
  if (!s.empty() && s[0] == '$') s.remove_prefix(1);
  if (s.empty() || s.size() > 3) return false;
  std::uint32_t column = 0;
  for (char c : s) {
    if (!is_alpha(c)) return false;
    column = column * 26 + static_cast<std::uint32_t>(ascii::upper(c) - 'A' + 1);
  }
  return column <= kMaxCols;
}

// Splits a cell token (a column part, then a row part) into its two parts;
// false when the text is not a cell of the sheet.
bool split_cell(std::string_view s, std::string_view& column, std::string_view& row) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '$') ++i;
  while (i < s.size() && is_alpha(s[i])) ++i;
  column = s.substr(0, i);
  row = s.substr(i);
  return is_column_part(column) && is_row_part(row);
}

// The new position of a part moved by `offset`; none when it leaves the sheet.
bool move_position(std::int64_t position, std::int32_t offset, std::uint32_t limit, std::int64_t& moved) {
  moved = position + offset;
  return moved >= 1 && moved <= static_cast<std::int64_t>(limit);
}

bool append_shifted_column(std::string& out, std::string_view part, std::int32_t col_offset) {
  if (part.empty()) return false;
  if (part[0] == '$') {
    out.append(part);
    return true;
  }
  if (part.size() > 3) return false;
  std::int64_t column = 0;
  for (char c : part) {
    if (!is_alpha(c)) return false;
    column = column * 26 + (ascii::upper(c) - 'A' + 1);
  }
  std::int64_t moved = 0;
  if (!move_position(column, col_offset, kMaxCols, moved)) return false;
  append_column_letters(out, static_cast<std::uint32_t>(moved));
  return true;
}

bool append_shifted_row(std::string& out, std::string_view part, std::int32_t row_offset) {
  if (part.empty()) return false;
  if (part[0] == '$') {
    out.append(part);
    return true;
  }
  // A signed 32-bit decimal: an optional sign, then digits only.
  std::size_t i = 0;
  bool negative = false;
  if (part[0] == '+' || part[0] == '-') negative = part[0] == '-', i = 1;
  if (i == part.size()) return false;
  std::int64_t row = 0;
  for (; i < part.size(); ++i) {
    if (!is_digit(part[i])) return false;
    row = row * 10 + (part[i] - '0');
    if (row > (std::int64_t{1} << 31)) return false;
  }
  if (negative) row = -row;
  if (row > INT32_MAX || row < INT32_MIN) return false;
  std::int64_t moved = 0;
  if (!move_position(row, row_offset, kMaxRows, moved)) return false;
  char digits[24];
  int n = 0;
  for (std::uint64_t v = static_cast<std::uint64_t>(moved); v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  while (n > 0) out.push_back(digits[--n]);
  return true;
}

bool append_translated(std::string& out, std::string_view token, std::int32_t row_offset, std::int32_t col_offset);

// The part after any sheet prefix; it holds no "!".
bool append_translated_rest(std::string& out, std::string_view rest, std::int32_t row_offset,
                            std::int32_t col_offset) {
  std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    std::string_view left = rest.substr(0, colon);
    std::string_view right = rest.substr(colon + 1);
    if (is_row_part(left) && is_row_part(right)) {
      if (!append_shifted_row(out, left, row_offset)) return false;
      out.push_back(':');
      return append_shifted_row(out, right, row_offset);
    }
    if (is_column_part(left) && is_column_part(right)) {
      if (!append_shifted_column(out, left, col_offset)) return false;
      out.push_back(':');
      return append_shifted_column(out, right, col_offset);
    }
    // Any other range: each piece on its own, so structured references and
    // mixed forms such as A1:C come through with only their cells moved.
    std::size_t start = 0;
    while (true) {
      std::size_t end = rest.find(':', start);
      std::string_view piece = rest.substr(start, end == std::string_view::npos ? rest.size() - start : end - start);
      if (!append_translated_rest(out, piece, row_offset, col_offset)) return false;
      if (end == std::string_view::npos) return true;
      out.push_back(':');
      start = end + 1;
    }
  }
  std::string_view column, row;
  if (split_cell(rest, column, row)) {
    if (!append_shifted_column(out, column, col_offset)) return false;
    return append_shifted_row(out, row, row_offset);
  }
  out.append(rest);  // R1C1 texts, long names, and anything else
  return true;
}

// Appends the translated token; false (with `out` possibly extended) when a
// moved part leaves the sheet.
bool append_translated(std::string& out, std::string_view token, std::int32_t row_offset, std::int32_t col_offset) {
  // The sheet prefix, through the last "!", is never changed: quoted names,
  // external-workbook brackets and sheet ranges all pass through.
  std::size_t bang = token.rfind('!');
  std::string_view rest = token;
  if (bang != std::string_view::npos) {
    out.append(token.substr(0, bang + 1));
    rest = token.substr(bang + 1);
  }
  return append_translated_rest(out, rest, row_offset, col_offset);
}

void flush_token(std::string_view token, std::string& out, std::int32_t row_offset, std::int32_t col_offset) {
  if (token.empty()) return;
  if (token[0] == '"' || token[0] == '#' || token == "TRUE" || token == "FALSE" || num::is_decimal_float(token)) {
    out.append(token);
    return;
  }
  std::size_t mark = out.size();
  if (!append_translated(out, token, row_offset, col_offset)) {
    out.resize(mark);
    out.append("#REF!");
  }
}

// A "+" or "-" right after the token belongs to it when the token is a number
// in normalised scientific form still missing its exponent digits: 1E+5,
// 1.5E-3 (but not 12E+3 or 1.E+3, where the sign is an operator).
bool awaits_exponent_sign(std::string_view token) {
  std::size_t n = token.size();
  if (n < 2 || !is_nonzero_digit(token[0]) || (token[n - 1] != 'e' && token[n - 1] != 'E')) return false;
  if (n == 2) return true;
  if (n < 4 || token[1] != '.') return false;
  for (std::size_t i = 2; i + 1 < n; ++i)
    if (!is_digit(token[i])) return false;
  return true;
}

constexpr std::array<std::string_view, 8> kErrorLiterals = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                            "#NAME?", "#NUM!",   "#N/A",    "#GETTING_DATA"};

// Length of the error literal starting at `at`, or 0.
std::size_t error_literal_at(std::string_view text, std::size_t at) {
  std::string_view tail = text.substr(at);
  for (std::string_view lit : kErrorLiterals)
    if (tail.substr(0, lit.size()) == lit) return lit.size();
  return 0;
}

// Position just past the quoted run opened at `at` by `quote`; a doubled quote
// stays inside the run; npos for a run left unterminated.
std::size_t skip_quoted(std::string_view text, std::size_t at, char quote) {
  std::size_t i = at + 1;
  while (true) {
    const void* hit = i < text.size() ? std::memchr(text.data() + i, quote, text.size() - i) : nullptr;
    if (hit == nullptr) return std::string_view::npos;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
    if (i < text.size() && text[i] == quote) {
      ++i;
      continue;
    }
    return i;
  }
}

// Position just past the "]" matching the "[" at `at`, nested groups counted;
// npos for an unmatched "[".
std::size_t skip_brackets(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] == '[') {
      ++depth;
    } else if (text[i] == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

void scan_formula_text(std::string& out, std::string_view text, std::int32_t row_offset, std::int32_t col_offset) {
  // Every collected byte is contiguous in the text (anything that is not
  // collected flushes or hands over the token first), so the token is a span
  // of the text and costs no buffer of its own.
  std::size_t token_start = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto token = [&] { return text.substr(token_start, i - token_start); };
  auto flush = [&] { flush_token(token(), out, row_offset, col_offset); };
  while (i < n) {
    const char c = text[i];
    switch (c) {
      case '+':
      case '-':
        if (awaits_exponent_sign(token())) {
          ++i;
          continue;
        }
        [[fallthrough]];
      case '\n':
      case ' ':
      case ')':
      case '}':
      case ',':
      case ';':
      case '%':
      case '&':
      case '*':
      case '/':
      case '=':
      case '^':
        flush();
        out.push_back(c);
        token_start = ++i;
        continue;
      case '<':
      case '>': {
        flush();
        std::size_t len = (i + 1 < n && (text[i + 1] == '=' || (c == '<' && text[i + 1] == '>'))) ? 2 : 1;
        out.append(text.substr(i, len));
        token_start = i += len;
        continue;
      }
      case '(':
      case '{':
        // Whatever precedes is a function name or an array opener: never a reference.
        out.append(token());
        out.push_back(c);
        token_start = ++i;
        continue;
      case '"': {
        flush();
        std::size_t end = std::min(skip_quoted(text, i, '"'), n);
        out.append(text.substr(i, end - i));
        token_start = i = end;
        continue;
      }
      case '\'':
      case '[':
        i = c == '[' ? skip_brackets(text, i) : skip_quoted(text, i, '\'');
        if (i == std::string_view::npos) {
          // An unterminated quoted name or bracket group swallows the rest of
          // the text; nothing in it is a reference, so it is copied as written.
          out.append(text.substr(token_start));
          token_start = i = n;
        }
        continue;
      case '#': {
        std::size_t len = error_literal_at(text, i);
        if (len == 0) {
          ++i;
          continue;
        }
        // The error goes out with whatever precedes it, so Sheet1!#REF! is copied whole.
        i += len;
        out.append(token());
        token_start = i;
        continue;
      }
      default:
        ++i;
        continue;
    }
  }
  flush();
}

std::string translate_formula(std::string_view formula, std::int32_t row_offset, std::int32_t col_offset) {
  std::string out;
  out.reserve(formula.size() + 8);
  scan_formula_text(out, formula, row_offset, col_offset);
  // Every split falls on an ASCII byte, so only invalid input gives invalid output.
  return utf8::valid(out) ? out : utf8::lossy(out);
}

std::optional<std::string> translate_reference(std::string_view token, std::int32_t row_offset,
                                               std::int32_t col_offset) {
  std::string out;
  if (!append_translated(out, token, row_offset, col_offset)) return std::nullopt;
  return out;
}

std::optional<std::string> shift_column_part(std::string_view part, std::int32_t col_offset) {
  std::string out;
  if (!append_shifted_column(out, part, col_offset)) return std::nullopt;
  return out;
}

std::optional<std::string> shift_row_part(std::string_view part, std::int32_t row_offset) {
  std::string out;
  if (!append_shifted_row(out, part, row_offset)) return std::nullopt;
  return out;
}

}  // namespace movir::ooxml
