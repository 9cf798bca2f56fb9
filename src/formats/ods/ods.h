// The OpenDocument spreadsheet (.ods) reader of the reading API: content.xml
// read by byte-level search, each table:table a sheet, cells typed by their
// office:value-type, named ranges given in the A1 form of the other formats.
#pragma once

#include <string>
#include <string_view>

#include "formats/reader.h"

namespace movir::formats::ods {

// Opens the package; fails when it is no zip archive, has no content.xml, or
// its content.xml is not an OpenDocument content document.
Result<formats::OpenedWorkbook, formats::ReaderError> open_ods(formats::SharedBytes bytes);

// A cell-range address as OpenDocument writes it ("$Sheet1.$A$1:.$B$2", a
// list separated by blanks) in the A1 form of the other formats
// ("Sheet1!$A$1:$B$2", a list joined by ",").
std::string range_address_to_a1(std::string_view address);

}  // namespace movir::formats::ods
