/*
 * Turns the text of a reference into typed cells, areas, table references and names, and writes a
 * cell back as A1 text. Parsing is layered: the qualified parser cuts off a sheet or book prefix
 * at "!", then tries the rest as an area, then as a table reference or a name, while the area
 * parser splits at ":" and hands each side to the cell-part parser. Text that fits no form and
 * text of the right form that lies outside the sheet are reported as different results, and
 * callers must keep them apart. Rows and columns are 1-based in text and 0-based in the results.
 */
#include "calc/refs.h"

#include "calc/chars.h"
#include "ooxml/a1ref.h"
#include "util/utf8.h"

namespace movir::calc {

namespace {

// These tests cover ASCII only, so a byte of a multi-byte UTF-8 character is neither letter nor
// digit and ends the scan of a cell.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Letters in bijective base 26; at most three letters, so no overflow.
std::uint32_t letters_to_column(std::string_view letters) {
  std::uint32_t col = 0;
  // "A" counts as 1, not 0, so the result is 1-based: "AB" gives 1 * 26 + 2 = 28.
  for (char c : letters) col = col * 26 + std::uint32_t(ascii_upper(c) - 'A' + 1);
  return col;
}

// Decimal digits, none when the value overflows 64 bits.
std::optional<std::uint64_t> digits_value(std::string_view digits) {
  std::uint64_t v = 0;
  for (char c : digits) {
    std::uint64_t d = std::uint64_t(c - '0');
    // Tests before multiplying: v * 10 + d fits exactly when v <= (UINT64_MAX - d) / 10. Testing
    // afterwards would see a value that has already wrapped.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Removes one enclosing pair of brackets from a text longer than one byte.
std::string_view strip_brackets(std::string_view s) {
  s = trim_white_space(s);
  // The size check keeps a lone bracket from serving as both ends, which would make the substr
  // length wrap.
  if (s.size() > 1 && s.front() == '[' && s.back() == ']') s = trim_white_space(s.substr(1, s.size() - 2));
  return s;
}

// Takes off the outer single quotes and turns each doubled quote inside into one, so 'It''s'
// becomes It's. Text without both outer quotes comes back unchanged.
std::string unquote_sheet(std::string_view q) {
  if (q.size() >= 2 && q.front() == '\'' && q.back() == '\'') {
    std::string out;
    std::string_view inner = q.substr(1, q.size() - 2);
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
      out.push_back(inner[i]);
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  return std::string(q);
}

// Position of the first "!" outside quoted parts at bracket depth <= 0.
std::optional<std::size_t> find_bang(std::string_view t) {
  long depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '\'') {
      // Skips a quoted part so that a "!" or bracket in a sheet name is not counted. A doubled
      // quote stays inside the part. The scan stops on the closing quote and the outer loop steps
      // past it; an unclosed quote runs to the end, so no "!" is found.
      ++i;
      while (i < t.size()) {
        if (t[i] == '\'') {
          if (i + 1 < t.size() && t[i + 1] == '\'') {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
    } else if (c == '!' && depth <= 0) {
      return i;
    }
  }
  return std::nullopt;
}

// Splits at a byte found at bracket depth 0 (the first one), or none.
std::optional<std::size_t> find_at_depth0(std::string_view s, char what) {
  long depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '[')
      ++depth;
    else if (s[i] == ']')
      --depth;
    else if (s[i] == what && depth == 0)
      return i;
  }
  return std::nullopt;
}

}  // namespace

// Reads one side of an area as optional "$", letters, optional "$", digits, and picks the kind by
// which of the two runs are present. Every early return of the untouched result means malformed
// text.
CellPart parse_cell_part(std::string_view text) {
  CellPart out;
  std::size_t i = 0, n = text.size();
  bool col_abs = false, row_abs = false;
  if (i < n && text[i] == '$') {
    col_abs = true;
    ++i;
  }
  std::size_t letters_start = i;
  while (i < n && is_letter(text[i])) ++i;
  std::string_view letters = text.substr(letters_start, i - letters_start);
  if (i < n && text[i] == '$') {
    row_abs = true;
    ++i;
  }
  std::size_t digits_start = i;
  while (i < n && is_digit(text[i])) ++i;
  std::string_view digits = text.substr(digits_start, i - digits_start);
  if (i != n) return out;  // Malformed

  if (!letters.empty() && !digits.empty()) {
    // Refusing a leading zero also refuses row 0, so the row is at least 1 and the subtraction
    // below cannot wrap.
    if (letters.size() > 3 || digits[0] == '0') return out;
    auto row = digits_value(digits);
    if (!row) return out;
    std::uint32_t col = letters_to_column(letters);
    // This check must come before the casts below, which would otherwise cut a large row down to a
    // wrong but plausible one.
    if (col > kSheetCols || *row > kSheetRows) {
      out.kind = CellPart::Kind::OutOfRange;
      return out;
    }
    out.kind = CellPart::Kind::Cell;
    // "$C7" becomes row 6, column 2, with only the column marked absolute.
    out.cell = CellRef{std::uint32_t(*row - 1), std::uint16_t(col - 1), col_abs, row_abs};
    return out;
  }
  if (!letters.empty()) {
    // Without digits, a second "$" has nothing to mark, so "A$" is malformed.
    if (letters.size() > 3 || row_abs) return out;
    std::uint32_t col = letters_to_column(letters);
    if (col > kSheetCols) {
      out.kind = CellPart::Kind::OutOfRange;
      return out;
    }
    out.kind = CellPart::Kind::Column;
    out.index = col - 1;
    return out;
  }
  if (!digits.empty()) {
    if (digits[0] == '0') return out;
    auto row = digits_value(digits);
    if (!row) return out;
    if (*row > kSheetRows) {
      out.kind = CellPart::Kind::OutOfRange;
      return out;
    }
    out.kind = CellPart::Kind::Row;
    out.index = std::uint32_t(*row - 1);
    return out;
  }
  return out;
}

AreaParse parse_area(std::string_view text) {
  text = trim_white_space(text);
  std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    CellPart a = parse_cell_part(trim_white_space(text.substr(0, colon)));
    CellPart b = parse_cell_part(trim_white_space(text.substr(colon + 1)));
    using K = CellPart::Kind;
    // Tested before the shapes are compared, so one side outside the sheet makes the whole text a
    // reference error, whatever the other side is.
    if (a.kind == K::OutOfRange || b.kind == K::OutOfRange) return RefError{};
    if (a.kind == K::Cell && b.kind == K::Cell) {
      CellRef first, last;
      // Each "$" flag travels with its coordinate; on a tie the left side's
      // flag goes to the first corner.
      if (a.cell.row <= b.cell.row) {
        first.row = a.cell.row, first.row_absolute = a.cell.row_absolute;
        last.row = b.cell.row, last.row_absolute = b.cell.row_absolute;
      } else {
        first.row = b.cell.row, first.row_absolute = b.cell.row_absolute;
        last.row = a.cell.row, last.row_absolute = a.cell.row_absolute;
      }
      // Columns are ordered independently of rows, so a corner can take its row from one side and
      // its column from the other: "$C2:A$5" becomes A2 to $C$5.
      if (a.cell.col <= b.cell.col) {
        first.col = a.cell.col, first.col_absolute = a.cell.col_absolute;
        last.col = b.cell.col, last.col_absolute = b.cell.col_absolute;
      } else {
        first.col = b.cell.col, first.col_absolute = b.cell.col_absolute;
        last.col = a.cell.col, last.col_absolute = a.cell.col_absolute;
      }
      return Area::cells(first, last);
    }
    if (a.kind == K::Row && b.kind == K::Row)
      return Area::rows(std::min(a.index, b.index), std::max(a.index, b.index));
    if (a.kind == K::Column && b.kind == K::Column)
      return Area::columns(std::min(a.index, b.index), std::max(a.index, b.index));
    // Mixed shapes such as "A1:C" end here, as does a second colon, which makes the right side
    // malformed.
    return NotArea{};
  }
  CellPart p = parse_cell_part(text);
  // A lone cell must have letters and digits: whole rows and columns and
  // malformed texts are not areas; "$" may only precede letters and digits.
  if (p.kind == CellPart::Kind::Cell) return Area::cell(p.cell);
  // The out-of-range kind also covers letters alone and digits alone, so the shape is scanned
  // again to tell them apart.
  if (p.kind == CellPart::Kind::OutOfRange) {
    // Only the letters-and-digits shape counts as an out-of-range cell here.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '$') ++i;
    std::size_t l = i;
    while (i < text.size() && is_letter(text[i])) ++i;
    if (i == l) return NotArea{};
    if (i < text.size() && text[i] == '$') ++i;
    // Letters without digits may be an ordinary word that reads as a column past the last one.
    // Reporting no area lets the caller still try it as a name.
    if (i == text.size()) return NotArea{};
    return RefError{};
  }
  return NotArea{};
}

// Splits the text between the first "[" and the final "]" at top-level commas and sorts the pieces
// into columns and special parts. "Sales[[#Headers],[Qty]]" gives table Sales, the headers part
// and column Qty; "Sales[]" gives the table with both lists empty.
std::optional<TableRef> parse_table_reference(std::string_view text) {
  std::size_t open = text.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view table = trim_white_space(text.substr(0, open));
  if (table.empty() || text.empty() || text.back() != ']' || text.size() - 1 < open + 1) return std::nullopt;
  std::string_view spec = text.substr(open + 1, text.size() - 1 - (open + 1));
  TableRef out;
  out.table = std::string(table);

  std::size_t piece_start = 0;
  long depth = 0;
  // Runs one step past the end so that the last piece, which no comma follows, is handled too.
  for (std::size_t i = 0; i <= spec.size(); ++i) {
    bool at_end = i == spec.size();
    if (!at_end) {
      if (spec[i] == '[') ++depth;
      else if (spec[i] == ']') --depth;
      if (spec[i] != ',' || depth != 0) continue;
    }
    std::string_view piece = trim_white_space(spec.substr(piece_start, i - piece_start));
    piece_start = i + 1;
    if (piece.empty()) continue;
    // Only a colon outside brackets makes a span: "[Jan]:[Mar]" runs from Jan to Mar, while
    // "[a:b]" is one column with a colon in its name.
    if (auto colon = find_at_depth0(piece, ':')) {
      TableColumnSelector sel;
      sel.span = true;
      sel.first = std::string(strip_brackets(piece.substr(0, *colon)));
      sel.last = std::string(strip_brackets(piece.substr(*colon + 1)));
      out.columns.push_back(std::move(sel));
      continue;
    }
    // "@" alone selects this row; in "@Qty" or "@[Qty]" the rest goes on to be read as a column as
    // well.
    if (piece.front() == '@') {
      out.specials.push_back(TableSpecial::ThisRow);
      piece = trim_white_space(piece.substr(1));
      if (piece.empty()) continue;
    }
    piece = strip_brackets(piece);
    if (piece.empty()) continue;
    if (piece.front() == '#') {
      std::string_view kw = trim_white_space(piece.substr(1));
      std::string lower;
      // Keywords match in any ASCII case, and an unknown one rejects the whole reference.
      for (char c : kw) lower.push_back(ascii_lower(c));
      if (lower == "all") out.specials.push_back(TableSpecial::All);
      else if (lower == "data") out.specials.push_back(TableSpecial::Data);
      else if (lower == "headers") out.specials.push_back(TableSpecial::Headers);
      else if (lower == "totals") out.specials.push_back(TableSpecial::Totals);
      else if (lower == "this row") out.specials.push_back(TableSpecial::ThisRow);
      else return std::nullopt;
      continue;
    }
    out.columns.push_back(TableColumnSelector{false, std::string(piece), {}});
  }
  return out;
}

// Gives a reference, a reference error for cells outside the sheet, or the empty alternative when
// the text is no reference at all. The order of the tests matters because the forms overlap.
QualifiedParse parse_qualified_reference(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::monostate{};
  if (auto bang = find_bang(text)) {
    std::string_view qualifier = trim_white_space(text.substr(0, *bang));
    std::string_view target = trim_white_space(text.substr(*bang + 1));
    // Quotes come off before the book and sheet-span tests, so '[Book]Sheet1'!A1 and
    // [Book]Sheet1!A1 take the same path.
    std::string sheet = unquote_sheet(qualifier);
    if (sheet.empty() || target.empty()) return std::monostate{};
    if (sheet.front() == '[') {
      std::size_t close = sheet.find(']', 1);
      if (close == std::string::npos) return std::monostate{};
      std::string book = sheet.substr(1, close - 1);
      std::string_view rest = trim_white_space(std::string_view(sheet).substr(close + 1));
      // The target of another book is kept as text and not parsed: "[Book]Sheet1!A1" stores
      // "Sheet1!A1", and "[Book]!Total" stores just "Total".
      std::string full = rest.empty() ? std::string(target) : std::string(rest) + "!" + std::string(target);
      return Reference{ExternalRef{std::move(book), std::move(full)}};
    }
    AreaParse area = parse_area(target);
    std::size_t colon = sheet.find(':');
    if (colon != std::string::npos) {
      // A span of sheets such as Jan:Mar!B2 accepts only an area, so a name or table after it is
      // no reference.
      if (std::holds_alternative<NotArea>(area)) return std::monostate{};
      if (std::holds_alternative<RefError>(area)) return RefError{};
      std::string_view sv(sheet);
      return Reference{ThreeDRef{std::string(trim_white_space(sv.substr(0, colon))),
                                 std::string(trim_white_space(sv.substr(colon + 1))), std::get<Area>(area)}};
    }
    if (auto* a = std::get_if<Area>(&area)) return Reference{SheetAreaRef{std::move(sheet), *a}};
    if (std::holds_alternative<RefError>(area)) return RefError{};
    if (target.find('[') != std::string_view::npos) {
      // The result holds the table reference alone; the sheet before "!" is not carried over.
      if (auto t = parse_table_reference(target)) return Reference{std::move(*t)};
      return std::monostate{};
    }
    if (is_valid_name(target)) return Reference{NameRef{std::string(target), std::move(sheet)}};
    return std::monostate{};
  }
  if (text.front() == '[') return std::monostate{};
  if (text.find('[') != std::string_view::npos) {
    if (auto t = parse_table_reference(text)) return Reference{std::move(*t)};
    return std::monostate{};
  }
  // Areas go before names because "AB12" also passes the name test. A cell outside the sheet
  // likewise gives an error here and never becomes a name.
  AreaParse area = parse_area(text);
  if (auto* a = std::get_if<Area>(&area)) return Reference{LocalRef{*a}};
  if (std::holds_alternative<RefError>(area)) return RefError{};
  if (is_valid_name(text)) return Reference{NameRef{std::string(text), std::nullopt}};
  return std::monostate{};
}

// Checks characters only: digits, "." and "?" are allowed after the first one. It does not refuse
// text that looks like a cell, so callers must try areas first.
bool is_valid_name(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    // Decoding moves pos past the whole character, which is what advances the loop.
    char32_t cp = utf8::decode_next(text, pos);
    bool ascii_letter = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    bool ok;
    if (first) {
      ok = ascii_letter || cp == '_' || cp == '\\' || (cp >= 0x80 && is_alphabetic(cp));
    } else {
      ok = ascii_letter || (cp >= '0' && cp <= '9') || cp == '.' || cp == '?' || cp == '\\' || cp == '_' ||
           (cp >= 0x80 && (is_alphabetic(cp) || is_numeric(cp)));
    }
    if (!ok) return false;
    first = false;
  }
  return true;
}

// Reverses the cell parse, adding 1 to both coordinates: row 6, column 2 with an absolute column
// gives "$C7".
std::string cell_ref_to_a1(const CellRef& cell) {
  std::string out;
  if (cell.col_absolute) out.push_back('$');
  out += ooxml::column_to_letters(std::uint32_t(cell.col) + 1);
  if (cell.row_absolute) out.push_back('$');
  out += std::to_string(std::uint64_t(cell.row) + 1);
  return out;
}

}  // namespace movir::calc
