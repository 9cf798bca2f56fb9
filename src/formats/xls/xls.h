// The .xls and .xla reader of the reading API: BIFF8 workbooks (Excel 97 and
// later) in an OLE compound file. The workbook globals (sheets, shared
// strings, number formats, defined names) are read once when the file is
// opened; each sheet's cells are read from its substream on request. Older
// BIFF versions and encrypted workbooks are refused.
#pragma once

#include "formats/reader.h"

namespace movir::formats::xls {

// Opens the compound file and reads the workbook globals; the file's bytes
// are not kept, only its workbook stream.
Result<formats::OpenedWorkbook, formats::ReaderError> open_xls(formats::SharedBytes bytes);

}  // namespace movir::formats::xls
