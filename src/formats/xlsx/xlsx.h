// The xlsx, xlsm and xlam reader of the reading API, over the package's own
// zip reader: the workbook part for sheets and names, the styles part for
// date and duration formats, shared strings scanned once on the first read,
// and table parts loaded on request.
#pragma once

#include "types/excelreader.h"

namespace movir::formats::xlsx {

// Opens the package; fails when it is no zip archive or has no workbook part.
Result<types::OpenedWorkbook, types::ReaderError> open_xlsx(types::SharedBytes bytes);

}  // namespace movir::formats::xlsx
