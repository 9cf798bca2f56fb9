// The keys every dictionary of the writer input reads, in one table, and the
// warning for a key that none of them reads. Such a key is still ignored, as
// it always was; the UserWarning names it and, when one is close, the known
// key it was probably meant to be ("rowz" -> "rows"). The docs' key tables are
// checked against this table, so a key the writer reads cannot go undocumented.
// Mappings whose keys are data (the (row, col) keys of `formulas` and
// `cell_styles`, a scenario's cells, custom properties) are not checked.
#pragma once

#include "bind/core.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace movir::write::pyin {

// One kind of dictionary of the writer input.
enum class Keys : std::uint8_t {
  Sheet, Props, CustomProp, DefinedName, ExternalLink, Chartsheet,
  RowDim, ColDim, CellStyleItem, Formula, FormulaItem, ValueCell, RichCell, RichRun, RunFont,
  Style, NamedStyle, Dxf, Font, Fill, GradientStop, Border, BorderSide, Alignment, CellProtection, Color,
  AutoFilter, FilterColumn, Hyperlink, Scenario, SheetProtection,
  PrintOptions, PageMargins, PageSetup, HeaderFooter,
  CfBlock, CfRule, Cfvo, DataValidation, Table, Comment,
  Chart, Series, Marker, SeriesColor, GraphicalProperties, SolidFill,
  OneCellAnchor, TwoCellAnchor, AbsoluteAnchor, Image, Pivot, PivotDataField,
};

// What the table holds for one kind: its name in the docs' key tables, the
// words the warning uses for it, and its keys.
struct KeyGroup {
  Keys id;
  std::string_view name;
  std::string_view what;
  std::span<const std::string_view> keys;
};

const KeyGroup& key_group(Keys id);

// Warns once per key of `dict` that neither group reads (`also` may add a
// second group, for a dictionary read by two readers, such as a rule written
// inline beside its range). False with an exception set when issuing a
// warning raised (warnings turned into errors).
bool warn_unknown_keys(PyObject* dict, Keys group);
bool warn_unknown_keys(PyObject* dict, Keys group, Keys also);

// The known key closest to `word` by the ratio of matching characters
// (2 * matches / total length, the longest common runs taken first), when
// one reaches 0.6; ties go to the key that sorts last. Empty when none does.
std::string_view closest_key(std::string_view word, std::span<const std::string_view> keys,
                             std::span<const std::string_view> more = {});

}  // namespace movir::write::pyin
