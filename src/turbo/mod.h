// Opening a workbook for the turbo reader: the whole-file read with the
// encrypted-container refusal, and the sheet list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/arrow.h"
#include "turbo/error.h"
#include "turbo/props.h"
#include "turbo/rowdims.h"
#include "turbo/scan.h"
#include "turbo/styles.h"
#include "turbo/tables.h"
#include "turbo/workbook.h"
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

// What a load extracts: a bit set; "values" is always included.
namespace features {
inline constexpr std::uint32_t kValues = 0x1;
inline constexpr std::uint32_t kStyles = 0x2;
inline constexpr std::uint32_t kFormulas = 0x4;
inline constexpr std::uint32_t kMerges = 0x8;
inline constexpr std::uint32_t kDefinedNames = 0x10;
inline constexpr std::uint32_t kTables = 0x20;
inline constexpr std::uint32_t kHyperlinks = 0x40;
inline constexpr std::uint32_t kComments = 0x80;
inline constexpr std::uint32_t kSheetMeta = 0x100;
inline constexpr std::uint32_t kPageSetup = 0x200;
inline constexpr std::uint32_t kWorkbookMeta = 0x400;
inline constexpr std::uint32_t kValidations = 0x800;
inline constexpr std::uint32_t kCondFormat = 0x1000;
inline constexpr std::uint32_t kCharts = 0x2000;
inline constexpr std::uint32_t kPivots = 0x4000;
inline constexpr std::uint32_t kVba = 0x8000;
inline constexpr std::uint32_t kImages = 0x10000;
inline constexpr std::uint32_t kAll = 0x1FFFF;
}  // namespace features
using Features = std::uint32_t;

// Workbook and document properties of a load that asked for workbook_meta.
struct WorkbookMeta {
  WorkbookProps workbook;
  CoreProps core;
  AppProps app;
};

// One loaded sheet. Fields of features that were not requested stay absent.
struct TurboSheet {
  std::string name;
  SheetKind sheet_kind = SheetKind::Worksheet;
  SheetState sheet_state = SheetState::Visible;
  std::vector<std::string> column_names;
  std::vector<arrow::ArrayPtr> columns;
  std::uint64_t nrows = 0;
  std::uint64_t ncols = 0;
  std::vector<TypedCellError> cell_errors;
  std::optional<std::vector<arrow::ArrayPtr>> style_indices;  // styles
  std::optional<FormulaSet> formulas;                         // formulas
  std::optional<std::vector<RowDims>> row_dimensions;         // sheet_meta
  std::optional<std::vector<TableInfo>> tables;               // tables
  Features features = features::kValues;
};

// The result of one load: the selected sheet and the workbook-level results.
struct TurboWorkbook {
  std::vector<TurboSheet> sheets;  // exactly the selected sheet
  std::optional<std::vector<NameDefinition>> defined_names;
  std::optional<StyleSheet> styles;            // styles or cond_format
  std::optional<WorkbookMeta> workbook_meta;   // workbook_meta
  bool date1904 = false;
};

// A new sheet record with no values and its feature slots empty.
TurboSheet init_sheet_features(std::string name, SheetState state, SheetKind kind, Features features);

// The turbo load: reads the file again, the workbook-level parts the features
// need and the one selected sheet (0-based over every sheet element).
// `chunk_count` 0 means one piece per logical processor.
Result<TurboWorkbook, TurboError> build_turbo_workbook(const std::string& path, Features features,
                                                       std::uint64_t sheet_index, std::uint64_t chunk_count = 0);

}  // namespace movir::turbo
