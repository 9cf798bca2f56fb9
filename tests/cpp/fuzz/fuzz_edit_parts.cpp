// Fuzz target: the structural fix-ups of parts that follow a sheet, row and
// column shifts and range moves, over arbitrary text: table parts, pivot
// tables, pivot caches, the workbook's defined names and worksheet parts
// (whole and in pieces, with cell data placed where there is none), and the
// notes parts (comments, threaded comments, VML drawings), drawing anchors,
// objects' own anchors, form controls' links, table column formulas and
// chart formulas. Each keeps the part, rewrites
// it or refuses; none may crash or read out of bounds, whatever the numbers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "edit/controlfix.h"
#include "edit/drawingfix.h"
#include "edit/fixup.h"
#include "edit/moverange.h"
#include "edit/namefix.h"
#include "edit/notesfix.h"
#include "edit/sheetxml.h"
#include "edit/shiftxml.h"
#include "edit/tablefix.h"

namespace ov = movir::edit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::uint32_t seed = size > 0 ? data[0] : 0;
  const std::int64_t edges[] = {1, -1, 3, -3, INT32_MAX, -static_cast<std::int64_t>(UINT32_MAX)};
  for (std::int64_t amount : edges) {
    for (bool column : {false, true}) {
      const ov::ShiftEdit e{column, 1 + seed % 12, amount};
      (void)ov::fix_table_part(text, e);
      (void)ov::fix_pivot_location(text, e);
      (void)ov::fix_pivot_cache(text, "Data", e).part;
      (void)ov::fix_defined_names(text, "Data", e);
      ov::SheetXml x = ov::split_sheet_xml(text, 1 + seed % 64);
      ov::place_cell_data(x);
      (void)(column ? ov::shift_columns(x, e, "Data") : ov::shift_rows(x, e, "Data"));
      (void)ov::fix_sheet_refs(x, e, "Data");
      (void)ov::shift_foreign_refs(x, "Other", e, "Data");
      const ov::NoteEdit notes(e);
      (void)ov::fix_comments_part(text, notes);
      (void)ov::fix_threaded_comments(text, notes);
      (void)ov::fix_vml_drawing(text, notes);
      (void)ov::fix_drawing_anchors(text, e);
      (void)ov::fix_chart_formulas(text, e, "Data");
      (void)ov::fix_control_links(text, e, "Data", "Data");
      (void)ov::fix_control_properties(text, e, "Data", "Other");
      (void)ov::fix_object_anchors(x, e);
      (void)ov::shift_table_formulas(text, e, "Data", "Data");
    }
  }
  const std::int64_t offsets[] = {0, 1, -1, 10, 1'048'575, INT64_MAX, INT64_MIN};
  for (std::int64_t dr : offsets) {
    ov::RangeMove m{{1 + seed % 4, 1, 3 + seed % 7, 2 + seed % 3}, dr, static_cast<std::int64_t>(seed % 3) - 1,
                    (seed & 1) != 0};
    ov::SheetXml x = ov::split_sheet_xml(text);
    (void)ov::move_range(x, m);
    (void)ov::move_sheet_refs(text, m.source, dr, 1);
    const ov::NoteEdit notes(m);
    (void)ov::fix_comments_part(text, notes);
    (void)ov::fix_threaded_comments(text, notes);
    (void)ov::fix_vml_drawing(text, notes);
  }
  return 0;
}
