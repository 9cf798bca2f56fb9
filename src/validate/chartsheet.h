// Chart sheets checked for cells. A chart sheet shows one chart and holds no
// cells: its part has no place for cell data, and no reader reads any there.
#pragma once

#include "validate/mod.h"

namespace movir::validate {

// One chartsheet_cell_data error for each chart sheet part (one the
// workbook's relationships call a chart sheet, or one in xl/chartsheets/)
// holding cell data, its message giving the byte where it begins. A part a
// parser refuses before it is left to its xml_not_wellformed finding.
void check_chartsheet_parts(const LoadedParts& parts, ValidationReport& report);

}  // namespace movir::validate
