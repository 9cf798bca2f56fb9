// Fuzz target: the editing save's text rewriters over arbitrary parts: the
// sheet data overlay, cached-value removal, the workbook and styles patches
// and the signature strippers. Each gives a result or an error value; none may
// crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "edit/mutate.h"
#include "edit/patch.h"
#include "inventory/signatures.h"
#include "write/style_engine.h"

namespace ov = movir::edit;
namespace md = movir::model;
namespace wr = movir::write;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::uint32_t seed = size > 0 ? data[0] : 0;

  ov::SheetEdits edits;
  edits.touched = true;
  edits.cells[{1 + seed % 5, 1 + seed % 3}] = md::CellValue::num(seed);
  edits.cells[{2, 2}] = md::CellValue::str("x");
  edits.styles[{1 + seed % 7, 2}] = {};
  const ov::StyleIndexMap styles{{{1 + seed % 7, 2}, 4}};
  (void)ov::rewrite_sheet_data(text, edits, &styles);
  (void)ov::strip_formula_values(text);
  (void)ov::parse_dimension_ref(text.substr(0, 32));
  (void)ov::set_full_calc_on_load(text);

  wr::StyleEngine engine = wr::new_style_engine();
  md::StyleSpec spec;
  spec.font.emplace().bold = true;
  spec.num_fmt = "0.000%";
  (void)wr::register_cell_style(engine, spec);
  ov::StylesPatch patch{std::string(text), engine};
  (void)patch.map_cell_format(1);
  (void)patch.text();
  (void)ov::declare_styles_content_type(text);
  (void)ov::add_styles_relationship(text);

  (void)movir::inventory::strip_signature_rels(text);
  (void)movir::inventory::strip_signature_overrides(text);
  return 0;
}
