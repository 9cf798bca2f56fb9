// Fuzz target: the editing save's text rewriters over arbitrary parts: the
// sheet data overlay (whole and in pieces), cached-value removal, the
// workbook and styles patches, the signature strippers, the namespace prefix
// taken off and put back, and the shape check of formulas given as text. Each
// gives a result or an error value; none may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "edit/formulatext.h"
#include "edit/mutate.h"
#include "edit/patch.h"
#include "edit/prefix.h"
#include "edit/sheetxml.h"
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
  {
    ov::SheetXml x = ov::split_sheet_xml(text);
    (void)ov::rewrite_sheet_data(x, edits, &styles);
  }
  (void)ov::strip_formula_values(text);
  {
    ov::SheetXml x = ov::split_sheet_xml(text, 1 + seed % 64);
    const ov::DateStyle dates = [](std::optional<std::string_view> s, double) {
      return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
    };
    edits.cells[{3, 1}] = md::CellValue::date_time(43832.5);
    (void)ov::rewrite_sheet_data(x, edits, &styles, &dates);
    (void)ov::strip_formula_values(x);
    (void)ov::join_sheet_xml(x);
  }
  (void)ov::parse_dimension_ref(text.substr(0, 32));
  (void)ov::set_full_calc_on_load(text);

  wr::StyleEngine engine = wr::new_style_engine();
  md::StyleSpec spec;
  spec.font.emplace().bold = true;
  spec.num_fmt = "0.000%";
  (void)wr::register_cell_style(engine, spec);
  ov::StylesPatch patch{std::string(text), engine};
  (void)patch.map_cell_format(1);
  (void)patch.dated_cell_format(seed % 4, 14);
  (void)patch.text();
  (void)ov::declare_styles_content_type(text);
  (void)ov::add_styles_relationship(text);

  (void)movir::inventory::strip_signature_rels(text);
  (void)movir::inventory::strip_signature_overrides(text);

  const std::string prefix = movir::ooxml::xmlwalk::spelling_prefix(text);
  const std::string_view p = prefix.empty() ? std::string_view("x") : std::string_view(prefix);
  namespace st = movir::ooxml::sheettext;
  if (auto plain = st::plain_part(text, st::References::AsRead, st::Controls::Escaped, st::Prefixes::Dropped)) {
    std::string back;
    ov::append_prefixed(plain->view(), p, back);
  }
  (void)ov::formula_shape_error(text);
  return 0;
}
