#include "validate/chartsheet.h"

#include <set>
#include <string>

#include "ooxml/sheettext.h"
#include "package/rels.h"
#include "util/cancel.h"
#include "validate/parts.h"
#include "validate/sheet.h"

namespace movir::validate {

using namespace movir::package;

void check_chartsheet_parts(const LoadedParts& parts, ValidationReport& report) {
  // Sorted, so that the findings come in one order.
  std::set<std::string> names;
  for (const auto& [id, rel] : relationships_of(parts, "xl/_rels/workbook.xml.rels"))
    if (rel.kind == RelKind::Chartsheet && !rel.external) names.insert(resolve_part_path("xl/", rel.target));
  for (const auto& [name, bytes] : parts)
    if (name.starts_with("xl/chartsheets/") && name.ends_with(".xml")) names.insert(name);
  for (const std::string& name : names) {
    const mem::ByteVec* bytes = loaded_part(parts, name);
    if (bytes == nullptr) continue;
    cancel::checkpoint();
    // Found as the cell data of a worksheet is: a child of the root in
    // SpreadsheetML's namespace, under any prefix.
    const auto start = ooxml::sheettext::cell_data_start(as_text(*bytes));
    if (!start || !*start) continue;
    push_finding(report, new_finding(FindingCode::ChartsheetCellData, Severity::Error, name, std::nullopt,
                                     "a chart sheet holds no cells, but this part holds cell data at byte " +
                                         std::to_string((*start)->lt),
                                     false));
  }
}

}  // namespace movir::validate
