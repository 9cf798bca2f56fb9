// The interface every spreadsheet-file reader implements (xls, xlsx, xlsb,
// ods): a reader lists sheets and defined names and reads one sheet at a time
// into a Range; the xlsx reader also knows tables. Errors are values; nothing
// here touches Python. Which reader opens a file is decided above the
// readers, by the reading API.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/cell.h"
#include "util/mem.h"
#include "util/result.h"

namespace movir::formats {

enum class FileFormat : std::uint8_t { Xls, Xlsx, Xlsb, Ods };

// A reader's own failure; its text becomes the {} of "tabulo error: {}".
struct ReaderError {
  std::string text;
};

enum class SheetVisible : std::uint8_t { Visible = 0, Hidden = 1, VeryHidden = 2 };
enum class SheetKind : std::uint8_t { Worksheet = 0, ChartSheet = 1, DialogSheet = 2, MacroSheet = 3 };

struct SheetInfo {
  std::string name;
  SheetVisible visible = SheetVisible::Visible;
  SheetKind kind = SheetKind::Worksheet;
};

struct DefinedNameText {
  std::string name;
  std::string formula;
};

// Where a sheet's range begins: the used area (the first row holding a cell),
// or exactly at a given sheet row (0-based), filled or not.
struct HeaderSetting {
  std::optional<std::uint32_t> exact_row;
};

struct TableEntry {
  std::string name;
  std::string sheet_name;
};

// One table: its declared column names and its data area (the rows between
// its header row and its totals row).
struct TableData {
  std::string name;
  std::string sheet_name;
  std::vector<std::string> columns;
  Range data;
};

class WorkbookReader {
 public:
  virtual ~WorkbookReader() = default;
  virtual FileFormat format() const = 0;
  virtual const std::vector<SheetInfo>& sheets() const = 0;
  virtual std::vector<DefinedNameText> defined_names() const = 0;

  // Stays in force for every later read until set again.
  void set_header(HeaderSetting h) { header_ = h; }
  const HeaderSetting& header() const { return header_; }

  // A sheet's range by name, its texts copied into the range.
  virtual Result<Range, ReaderError> read_range(std::string_view sheet) = 0;
  // A sheet's range whose texts may borrow the reader's shared strings; the
  // formats without shared strings copy as read_range does.
  virtual Result<Range, ReaderError> read_range_by_ref(std::string_view sheet) { return read_range(sheet); }

  // Tables exist for xlsx only; the others refuse every table operation.
  virtual bool has_tables_support() const { return false; }
  // Loads the table definitions once; later calls do nothing.
  virtual Result<Unit, ReaderError> load_tables() { return err(ReaderError{"tables are not supported"}); }
  virtual bool tables_loaded() const { return false; }
  // The tables in workbook order, then in the order their sheet lists them.
  virtual std::vector<TableEntry> tables() const { return {}; }
  virtual Result<TableData, ReaderError> table(std::string_view name) {
    return err(ReaderError{"tables are not supported"});
  }

 protected:
  // The position of the first sheet with this name, or the reader error
  // naming it.
  Result<std::size_t, ReaderError> sheet_index(std::string_view name) const;

  HeaderSetting header_;
};

// Reader texts every format uses for a cell outside the sheet limits; the
// numbers are 1-based.
std::string row_limit_text(std::uint64_t row_number);
std::string col_limit_text(std::uint64_t col_number);

using OpenedWorkbook = std::unique_ptr<WorkbookReader>;

// The file's bytes, shared by the attempts of one detection.
using SharedBytes = std::shared_ptr<const mem::ByteVec>;

}  // namespace movir::formats
