// The xlsx, xlsm and xlam reader of the reading API, over the package's own
// zip reader: the workbook part for sheets and names, the styles part for
// date and duration formats, shared strings scanned once on the first read,
// and table parts loaded on request.
#pragma once

#include "formats/reader.h"

namespace movir::formats::xlsx {

// Opens the package; fails when it is no zip archive or has no workbook part.
Result<formats::OpenedWorkbook, formats::ReaderError> open_xlsx(formats::SharedBytes bytes);

}  // namespace movir::formats::xlsx
