// Opening a workbook for the turbo reader: the whole-file read with the
// encrypted-container refusal, and the sheet list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "turbo/error.h"
#include "util/mem.h"
#include "util/result.h"

namespace movir::turbo {

// The refusal of an encrypted (OLE/CFB) workbook.
inline constexpr const char* kEncryptedWorkbook =
    "encrypted workbook (OLE/CFB): this build has no `encryption` feature";

// The whole file, read once; Io with the operating system's text on failure.
Result<mem::ByteVec, TurboError> read_file_bytes(const std::string& path);

// The whole file, refusing an encrypted compound file with Format.
Result<mem::ByteVec, TurboError> read_package_bytes(const std::string& path);

// Sheet names in workbook order (hidden, very hidden and chartsheets
// included); MissingPart "xl/workbook.xml" when the package has none.
Result<std::vector<std::string>, TurboError> open_sheet_names(const std::string& path);

}  // namespace movir::turbo
