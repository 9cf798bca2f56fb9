/*
 * Rebuilds row and cell markup as text, appending to a caller's string and copying unchanged bytes
 * straight from the source. Row and cell writers both go through one tag routine that replaces or
 * inserts the r attribute.
 */
#include "edit/sheetrows.h"

#include <limits>

#include "ooxml/a1ref.h"
#include "ooxml/xml.h"

namespace movir::edit {

void append_tag_with_r(std::string& out, std::string_view text, std::size_t begin, std::size_t tag_end,
                       ooxml::cellwalk::Span r, std::string_view value) {
  if (r) {
    out.append(text.substr(begin, r.begin - begin));
    out.append(value);
    out.append(text.substr(r.end, tag_end - r.end));
    return;
  }
  // Starts past the "<", so the new attribute lands right after the element name: `<c s="1">` with
  // B3 becomes `<c r="B3" s="1">`. The value goes in unescaped.
  std::size_t name_end = begin + 1;
  while (name_end < tag_end && !ooxml::xml::is_name_end(text[name_end])) ++name_end;
  out.append(text.substr(begin, name_end - begin));
  out += " r=\"";
  out.append(value);
  out += '"';
  out.append(text.substr(name_end, tag_end - name_end));
}

void append_cell_ref(std::string& out, std::uint64_t row, std::uint64_t col) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Clamps, because a plain narrowing cast would wrap a huge column round to a small, wrong one.
  ooxml::append_column_letters(out, static_cast<std::uint32_t>(col < kMax ? col : kMax));
  out += std::to_string(row);
}

void append_cell_numbered(std::string& out, std::string_view text, const ooxml::cellwalk::PlainCell& cell,
                          std::uint64_t row) {
  // A cell with its own reference is copied verbatim, and `row` is ignored.
  if (cell.r) {
    out.append(text.substr(cell.begin, cell.end - cell.begin));
    return;
  }
  std::string ref;
  append_cell_ref(ref, row, cell.column);
  append_tag_with_r(out, text, cell.begin, cell.tag_end, cell.r, ref);
  out.append(text.substr(cell.tag_end, cell.end - cell.tag_end));
}

void append_row_tag(std::string& out, std::string_view text, const ooxml::cellwalk::PlainRow& row,
                    std::uint64_t number) {
  append_tag_with_r(out, text, row.begin, row.tag_end, row.r, std::to_string(number));
}

bool holds_rows(const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    ooxml::cellwalk::PlainRows rows(piece);
    ooxml::cellwalk::PlainRow row;
    if (rows.next(row)) return true;
  }
  return false;
}

}  // namespace movir::edit
