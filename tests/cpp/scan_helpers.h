// What the scanner's native tests compare: a scan written out whole.
#pragma once

#include <sstream>
#include <string>

#include "turbo/scan/scan.h"

namespace movir::turbo::test_support {

// Everything a scan holds, strings resolved, in one comparable text.
inline std::string describe(const SheetScan& s) {
  std::ostringstream o;
  // Seventeen significant digits are enough to tell any two doubles apart, so a last-bit
  // difference between two scans shows in the text.
  o.precision(17);
  o << "rows " << s.row_count << " cols " << s.col_count << " first " << s.first_data_row << "\nheader";
  for (const auto& h : s.header_names) o << " [" << h.view() << "]";
  for (std::size_t c = 0; c < s.columns.size(); ++c) {
    const ColumnBuffer& col = s.columns[c];
    o << "\ncol " << c << " state " << int(col.state) << " size " << col.size() << ":";
    for (std::uint64_t i = 0; i < col.size(); ++i) {
      // The state picks which of the column's arrays is read. Every row prints one token, with a
      // dash for a missing value, so rows stay aligned.
      switch (col.state) {
        case ColumnBuffer::State::Number:
          if (col.valid_at(i)) o << " " << col.numbers[i];
          else o << " -";
          break;
        case ColumnBuffer::State::Text:
          // A negative id marks a row without text, so it must be tested before the cast to
          // unsigned.
          if (col.ids[i] < 0) o << " -";
          else o << " '" << s.strings.get(static_cast<std::uint32_t>(col.ids[i])) << "'";
          break;
        case ColumnBuffer::State::Mixed: {
          const MixedCell& m = col.cells[i];
          if (m.tag == MixedCell::Number) o << " " << m.value;
          else if (m.tag == MixedCell::Text) o << " '" << s.strings.get(m.text_id) << "'";
          else o << " -";
          break;
        }
        case ColumnBuffer::State::Empty: o << " -"; break;
      }
    }
  }
  for (std::size_t c = 0; c < s.style_ids.size(); ++c) {
    o << "\nstyles " << c << ":";
    for (auto v : s.style_ids[c]) o << " " << v;
  }
  for (const auto& f : s.formulas) {
    o << "\nformula " << int(f.kind) << " " << f.row << "," << f.col << " si " << f.si;
    // A shared formula prints only its si number. The text for that number is in the anchor lines
    // below.
    if (f.kind != FormulaKind::Shared) o << " '" << s.formula_texts.get(f.text) << "'";
  }
  for (const auto& a : s.shared_anchors)
    o << "\nanchor " << a.si << " " << a.row << "," << a.col << " '" << s.formula_texts.get(a.text) << "'";
  for (const auto& e : s.cell_errors) o << "\nerror " << e.row << "," << e.col << " " << e.text;
  // An absent height or style prints as -1. The cast keeps the conditional signed, so -1 is not
  // turned into a large unsigned number.
  for (const auto& d : s.row_dims)
    o << "\ndims " << d.row << " " << d.height.value_or(-1) << " " << d.hidden << " " << int(d.outline_level) << " "
      << d.collapsed << " " << (d.style ? int64_t(*d.style) : -1);
  return o.str();
}

}  // namespace movir::turbo::test_support
