// Opening a spreadsheet file for read_excel: the format detection that picks
// one of the format readers (xls, xlsx, xlsb, ods) by the path's extension or
// by trying each in turn, opened from a path or from bytes. Errors are values;
// nothing here touches Python.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"
#include "formats/reader.h"
#include "util/result.h"

namespace movir::reading {

// Opens one format from bytes held in memory.
Result<formats::OpenedWorkbook, formats::ReaderError> open_format(formats::FileFormat format,
                                                                  formats::SharedBytes bytes);

// By the path's extension (case-sensitive): xls/xla, xlsx/xlsm/xlam, xlsb,
// ods try that format only; anything else tries xls, xlsx, xlsb, ods in turn.
// Fails with kind Tabulo and the context "Could not open workbook at {}".
Result<formats::OpenedWorkbook, ModuleError> open_by_detected_format(const std::string& path);
// Tries the four formats in turn over one copy of the bytes.
Result<formats::OpenedWorkbook, ModuleError> open_bytes_by_detected_format(std::string_view bytes);

inline constexpr const char* kCannotDetectFormat = "Cannot detect file format";

}  // namespace movir::reading
