// One walk of a formula text, as a parser reads it from the element holding
// it (storedtext.h), for every rewrite the editor makes of formulas: the
// references a row or column edit shifts and the structured references a
// table's renamed or deleted columns change are found by the same quoting
// rules. A string literal and a quoted sheet name
// are passed over whole (a doubled quote stands for one); a bracket group
// ends at its matching "]", a "'" inside it taking the next character
// literally as structured references escape "[", "]", "#" and "'"; an
// external workbook's "[1]" before a sheet name qualifies what follows. No
// formula parser: the text is read byte by byte and what the walk does not
// recognise is passed over.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace movir::edit::formulawalk {

// A byte that belongs to a word: a name, a number or a cell reference.
inline bool is_word(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '\\' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Just after the quoted text that begins at `at` (its quote is f[at]); the
// end of the text when it does not close.
std::size_t skip_quoted(std::string_view f, std::size_t at);

// The position of the "]" that closes the bracket at `open`; none when it
// does not close.
std::optional<std::size_t> bracket_end(std::string_view f, std::size_t open);

// What stands before a reference's "!".
struct Qualifier {
  enum class Kind : unsigned char {
    None,   // no "!": the formula's own sheet, or a table's name
    Sheet,  // one sheet of this workbook
    Other,  // another workbook, or several sheets ("Sheet1:Sheet3!")
  };
  Kind kind = Kind::None;
  std::string_view written;  // the sheet name as written, without its quotes
  bool quoted = false;       // written in single quotes ("''" standing for "'")

  // The sheet name, a doubled quote of a quoted name read as one.
  std::string sheet() const;
};

// Walks `f` and tells `v` what it meets, left to right:
// - `std::size_t reference(std::size_t at, const Qualifier& q)`: where a cell
//   reference may begin; gives the position just past the reference it read,
//   or `at` when there is none;
// - `void structured(std::size_t name, std::size_t open, std::size_t close,
//   const Qualifier& q)`: a table name f[name, open) and its bracket group
//   f[open, close];
// - `void brackets(std::size_t open, std::size_t close)`: a bracket group
//   after no name ("[v]" in a table's own formulas).
template <class Visitor>
void walk(std::string_view f, Visitor& v) {
  const auto word_end = [&](std::size_t from) {
    while (from < f.size() && is_word(f[from])) ++from;
    return from;
  };
  // After a qualifier's "!": a table's reference, or a cell reference.
  const auto qualified = [&](std::size_t at, const Qualifier& q) -> std::optional<std::size_t> {
    const std::size_t w = word_end(at);
    if (w > at && w < f.size() && f[w] == '[') {
      const auto close = bracket_end(f, w);
      if (!close) return std::nullopt;
      v.structured(at, w, *close, q);
      return *close + 1;
    }
    const std::size_t after = v.reference(at, q);
    return after > at ? after : w;
  };
  std::size_t pos = 0;
  while (pos < f.size()) {
    const char c = f[pos];
    std::optional<std::size_t> next;
    if (c == '"') {
      next = skip_quoted(f, pos);
    } else if (c == '\'') {
      const std::size_t close = skip_quoted(f, pos);
      next = close;
      if (close < f.size() && f[close] == '!' && close >= pos + 2) {
        const std::string_view name = f.substr(pos + 1, close - pos - 2);
        // A name holding ":" spans sheets; one holding "[" is another workbook's.
        const bool one_sheet = name.find(':') == std::string_view::npos && name.find('[') == std::string_view::npos;
        next = qualified(close + 1, Qualifier{one_sheet ? Qualifier::Kind::Sheet : Qualifier::Kind::Other, name, true});
      }
    } else if (c == '[') {
      const auto close = bracket_end(f, pos);
      if (!close) return;
      const std::size_t w = word_end(*close + 1);
      if (w < f.size() && f[w] == '!') {
        next = qualified(w + 1, Qualifier{Qualifier::Kind::Other, f.substr(*close + 1, w - *close - 1), false});
      } else {
        v.brackets(pos, *close);
        next = *close + 1;
      }
    } else if (is_word(c)) {
      const std::size_t w = word_end(pos);
      if (w < f.size() && f[w] == '!') {
        next = qualified(w + 1, Qualifier{Qualifier::Kind::Sheet, f.substr(pos, w - pos), false});
      } else if (const std::size_t w2 = w < f.size() && f[w] == ':' ? word_end(w + 1) : w;
                 w2 > w + 1 && w2 < f.size() && f[w2] == '!') {
        next = qualified(w2 + 1, Qualifier{Qualifier::Kind::Other, f.substr(pos, w2 - pos), false});
      } else if (w < f.size() && f[w] == '[') {
        const auto close = bracket_end(f, w);
        if (!close) return;
        v.structured(pos, w, *close, Qualifier{});
        next = *close + 1;
      } else {
        const std::size_t after = v.reference(pos, Qualifier{});
        next = after > pos ? after : w;
      }
    } else {
      next = pos + 1;
    }
    if (!next) return;
    pos = *next;
  }
}

}  // namespace movir::edit::formulawalk
