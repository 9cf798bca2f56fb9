#include "edit/formulatext.h"

#include <vector>

#include "edit/formulawalk.h"

namespace movir::edit {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Operators that need an operand on both sides. "+", "-" and "@" may also
// stand before an operand; "%" follows one.
bool is_binary(char c) {
  switch (c) {
    case '*': case '/': case '^': case '&': case '=': case '<': case '>': case ':': case ',': case ';':
    case '+': case '-':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> formula_shape_error(std::string_view text) {
  std::vector<char> open;  // the closers expected, innermost last
  char first = 0, last = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_blank(c)) continue;
    if (c == '"' || c == '\'') {
      // A text literal or a quoted sheet name; a doubled quote stays inside.
      std::size_t j = i + 1;
      while (true) {
        j = text.find(c, j);
        if (j == std::string_view::npos)
          return c == '"' ? "a text in double quotes is not closed" : "a name in single quotes is not closed";
        if (j + 1 < text.size() && text[j + 1] == c) {
          j += 2;
          continue;
        }
        break;
      }
      if (!first) first = c;
      last = c;
      i = j;
      continue;
    }
    if (c == '[') {
      // A structured or external reference: brackets nest, nothing inside
      // counts, and a "'" takes the next character as written ("T[a'[b]"),
      // by the quoting rules every formula rewrite of the editor reads.
      const auto close = formulawalk::bracket_end(text, i);
      if (!close) return "a bracket is not closed";
      if (!first) first = c;
      last = ']';
      i = *close;
      continue;
    }
    if (c == '(' || c == '{') {
      open.push_back(c == '(' ? ')' : '}');
    } else if (c == ')' || c == '}') {
      if (open.empty() || open.back() != c) return std::string("a \"") + c + "\" closes nothing";
      open.pop_back();
    } else if (c == ']') {
      return "a \"]\" closes nothing";
    }
    if (!first) first = c;
    last = c;
  }
  if (!first) return "there is nothing after the \"=\"";
  if (!open.empty()) return open.back() == ')' ? "a parenthesis is not closed" : "a brace is not closed";
  if (is_binary(first) && first != '+' && first != '-') return std::string("it begins with the operator \"") + first + "\"";
  if (is_binary(last) || last == '@') return std::string("it ends with the operator \"") + last + "\"";
  return std::nullopt;
}

}  // namespace movir::edit
