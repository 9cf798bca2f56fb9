// Opening a workbook for the turbo reader: the whole-file read with the
// encrypted-container refusal, and the sheet list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/arrow.h"
#include "ooxml/error.h"
#include "turbo/loadslots.h"
#include "turbo/meta/props.h"
#include "package/fileimage.h"
#include "turbo/meta/rowdims.h"
#include "turbo/scan/scan.h"
#include "turbo/styles/styles.h"
#include "turbo/structural/tables.h"
#include "turbo/meta/workbook.h"
#include "util/mem.h"
#include "util/result.h"

namespace movir::turbo {

// The refusal of an encrypted (OLE/CFB) workbook.
inline constexpr const char* kEncryptedWorkbook =
    "encrypted workbook (OLE/CFB): this build has no `encryption` feature";

// The whole file, read once; Io with the operating system's text on failure.
Result<mem::ByteVec, ooxml::TurboError> read_file_bytes(const std::string& path);
Result<mem::ByteVec, ooxml::TurboError> read_file_bytes(const package::OpenFile& file);

// The whole file, refusing an encrypted compound file with Format.
Result<package::FileImage, ooxml::TurboError> read_package_image(const std::string& path);

// What a file that is refused looks like, for the error's context: "{path}:
// an OLE compound file (a legacy .xls workbook, not an Office Open XML
// package)", "…: a zip archive holding xl/workbook.bin: an .xlsb workbook",
// "…: not a zip archive", and so on; empty for an encrypted workbook, whose
// refusal names it.
std::string describe_workbook_bytes(const std::string& path, std::string_view file);

// "{path}: the file could not be read", the same context for a file that
// cannot be read at all.
std::string describe_unreadable_file(const std::string& path);

// The whole file, for the calls that read a package by path and raise its
// reader's errors. When the file cannot be read, or is no zip archive (it
// has no end-of-central-directory record), `what_it_is` receives what the
// file looks like (the two descriptions above) for the context of the error
// the call then raises; a file that is no zip archive is still handed over,
// for the call's own reading to refuse with its own text. A path holding a
// NUL byte is refused (Io, EINVAL).
Result<mem::ByteVec, ooxml::TurboError> read_package_file(const std::string& path, std::string& what_it_is);

// Sheet names in workbook order (hidden, very hidden and chartsheets
// included); MissingPart "xl/workbook.xml" when the package has none.
// When it fails and `what_it_is` is given, that receives what the file looks
// like (describe_workbook_bytes). The file is read once, so pipes and special
// files are described too.
Result<std::vector<std::string>, ooxml::TurboError> open_sheet_names(const std::string& path,
                                                                     std::string* what_it_is = nullptr);

// One loaded sheet. Fields of features that were not requested stay absent;
// the feature slots (merges to conditional formats) come from the base.
struct TurboSheet : SheetFeatureSlots {
  std::string name;
  SheetKind sheet_kind = SheetKind::Worksheet;
  SheetState sheet_state = SheetState::Visible;
  std::vector<SharedText> column_names;  // a name several columns carry is held once
  std::vector<arrow::ArrayPtr> columns;
  std::uint64_t nrows = 0;
  std::uint64_t ncols = 0;
  std::vector<TypedCellError> cell_errors;
  std::optional<std::vector<arrow::ArrayPtr>> style_indices;  // styles
  std::optional<FormulaSet> formulas;                         // formulas
  std::optional<std::vector<RowDims>> row_dimensions;         // sheet_meta
  Features features = features::kValues;
};

// The result of one load: the selected sheet and the workbook-level results
// (styles, persons, workbook_meta and vba come from the base).
struct TurboWorkbook : WorkbookFeatureSlots {
  std::vector<TurboSheet> sheets;  // exactly the selected sheet
  std::optional<std::vector<NameDefinition>> defined_names;
  bool date1904 = false;
};

// A new sheet record with no values and its feature slots empty.
TurboSheet init_sheet_features(std::string name, SheetState state, SheetKind kind, Features features);

// The turbo load: reads the file again, the workbook-level parts the features
// need and the one selected sheet (0-based over every sheet element).
// `chunk_count` 0 means one piece per logical processor.
Result<TurboWorkbook, ooxml::TurboError> build_turbo_workbook(const std::string& path, Features features,
                                                              std::uint64_t sheet_index, std::uint64_t chunk_count = 0);

}  // namespace movir::turbo
