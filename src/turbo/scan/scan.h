// The worksheet scanner: <sheetData> cut into row-aligned pieces, scanned in
// parallel into typed column buffers, and merged into one SheetScan. Data
// rows are numbered by their data-row index: sheet row 2 is index 0 (the
// first row element of the sheet data is the header row).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "data/arrow.h"
#include "ooxml/a1ref.h"
#include "ooxml/cellwalk.h"
#include "ooxml/error.h"
#include "ooxml/sheettext.h"
#include "package/sst.h"
#include "turbo/meta/rowdims.h"
#include "util/result.h"
#include "util/sharedtext.h"

namespace movir::turbo {

struct ScanOptions {
  bool want_styles = false;
  bool want_formulas = false;
  bool want_row_dims = false;
  // The text around the cell data as the feature readers read it
  // (SheetScan::plain_around, StreamedSheet's head and tail). Without it
  // that text is walked for its first fault alone and not spelled: a load
  // of values reads no more of it than its verdict needs.
  bool want_around = false;
  bool date1904 = false;  // date system for t="d" cells
  // The part's name in the error of a row or cell left open; it must
  // outlive the scan.
  std::string_view part_name = "worksheet";
  // Set: every cell is placed at its own position (its reference's, else its
  // row element's row), a later cell at a taken position replacing the
  // earlier one, and the cells on the header row's number (this one) naming
  // the columns, a later row of them renaming them. The slower way, for a
  // sheet whose rows or cells are out of order (see PieceRows).
  std::optional<std::uint64_t> placed_header;
  // The namespace declarations around the cell data, for a piece read
  // through the tokenizer; none: only the SpreadsheetML namespace is the
  // sheet's own. They must outlive the scan.
  const ooxml::sheettext::Namespaces* namespaces = nullptr;
  // The part's text up to and including the cell data's start tag, for the
  // fault of a last piece that runs to the part's end: its text is walked
  // after it as a whole part is (last_piece_fault). It must outlive the
  // scan.
  std::string_view data_head;
};

struct ChunkSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool is_first = false;
  // Offset in the part of the scanned text's first byte: a piece of a
  // streamed part is a copy of its own.
  std::uint64_t origin = 0;
  // The sheet's last piece: it runs to the part's end, and its walk ends at
  // the cell data's own end tag (SheetScan::data_end), wherever that stands;
  // a fault at its end is the part cut short.
  bool last = false;
};

// Distinct byte strings numbered in order of first appearance, all bytes in
// one buffer.
class StringInterner {
 public:
  std::vector<std::uint64_t> offsets{0};
  std::string bytes;

  std::uint32_t size() const { return static_cast<std::uint32_t>(offsets.size() - 1); }
  std::string_view get(std::uint32_t n) const {
    return std::string_view(bytes).substr(offsets[n], offsets[n + 1] - offsets[n]);
  }
  // The string's number, adding it when new.
  std::uint32_t intern(std::string_view s);

 private:
  void grow();
  std::vector<std::uint32_t> slots_;  // id + 1, 0 for empty
  std::vector<std::uint64_t> hashes_;
};

inline std::uint32_t intern_bytes(StringInterner& in, std::string_view s) { return in.intern(s); }

struct MixedCell {
  enum Tag : std::uint32_t { Null = 0, Number = 1, Text = 2 };
  std::uint32_t tag = Null;
  std::uint32_t text_id = 0;
  double value = 0;
};

// One column's values, one entry per data row.
class ColumnBuffer {
 public:
  enum class State : std::uint8_t { Empty, Number, Text, Mixed };

  State state = State::Empty;
  // Number and Text columns are kept in Arrow's own buffers, so that the
  // loaded sheet's columns are handed out without a copy.
  arrow::BufferVec<double> numbers;          // Number
  arrow::BufferVec<std::uint64_t> validity;  // Number: bit i set when row i holds a value
  std::uint64_t bit_count = 0;               // Number: rows recorded
  arrow::BufferVec<std::int32_t> ids;        // Text: -1 for null
  std::vector<MixedCell> cells;         // Mixed

  std::uint64_t size() const;
  void pad_to(std::uint64_t n);
  // Room for n rows in the storage of the column's state.
  void reserve(std::uint64_t n);
  void push_null(std::uint64_t row);
  void push_number(std::uint64_t row, double v);
  void push_text_id(std::uint64_t row, std::int32_t id);
  // Entry `row` becomes `cell` (its text a string number), whether the
  // column already holds that row or not.
  void set(std::uint64_t row, const MixedCell& cell);
  // Back to Empty, the storage kept.
  void clear();
  // The state its entries call for: Mixed only when they hold both numbers
  // and texts, Empty when they hold neither.
  void settle();
  bool valid_at(std::uint64_t i) const { return (validity[i >> 6] >> (i & 63)) & 1; }
  // Converts a Number or Text column to Mixed.
  void to_mixed();
  // Appends one entry of a Number column.
  void append_number_entry(double v, bool valid);
};

struct TypedCellError {
  std::string text;  // entities decoded, lossy UTF-8
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

enum class FormulaKind : std::uint32_t { Plain = 0, Shared = 1, Array = 2, DataTable = 3 };

// One formula cell. `text` is the formula text's number in formula_texts
// (plain, array) or the data-table start tag's attribute text (dataTable).
struct FormulaRecord {
  FormulaKind kind = FormulaKind::Plain;
  std::uint32_t text = 0;
  std::uint32_t si = 0;  // shared
  std::int32_t row_shift = 0, col_shift = 0;  // shared: distance from the master
  ooxml::CellRange range;  // array
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

struct SharedFormulaAnchor {
  std::uint32_t si = 0;
  std::uint32_t text = 0;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

// The formulas of one loaded sheet.
struct FormulaSet {
  std::vector<FormulaRecord> records;  // sheet order
  StringInterner formula_texts;
  std::vector<SharedFormulaAnchor> shared_anchors;
};

// How the data rows of a piece are numbered, for the merge to tell whether
// the sheet's rows and cells are in order: every row after the one before
// it, every cell of a row right of the one before it and on that row (a
// cell's reference gives its row), and the rows either all numbered or
// none. A sheet that is not is scanned again with its cells placed one by
// one (ScanOptions::placed_header).
struct PieceRows {
  bool out_of_order = false;  // the piece's scan stopped where it found them out of order
  bool numbered = false;      // some data row has a number
  bool unnumbered = false;    // some data row has none
  std::optional<std::uint64_t> first_number;  // the first numbered data row's number
  std::optional<std::uint64_t> header;        // the header row's number (1 without one), in the first piece
  // Rows without numbers whose cells give references: how far the rows the
  // references say lie past the piece's own rows, the same for every such
  // cell, which holds only if the rows before the piece number exactly that.
  std::optional<std::uint64_t> ref_shift;
};

// One data cell of a piece scanned with its cells placed.
struct PlacedCell {
  MixedCell value;         // its text a string number of the piece
  std::uint32_t row = 0;   // data-row index, or with `follows` its row's index among the piece's leading rows without a number
  std::uint32_t col = 0;
  std::uint32_t style = 0;
  // The cell's formula record, shared-formula anchor and cell error in the piece's lists, -1 for none.
  std::int32_t formula = -1, anchor = -1, error = -1;
  bool follows = false;
};

// One cell of a row with the header row's number, scanned with the cells
// placed.
struct HeaderCell {
  std::uint32_t col = 0;
  SharedText text;
  bool blank = false;  // a cell without content
};

// What a piece scanned with its cells placed hands the merge.
struct PlacedPiece {
  std::vector<PlacedCell> cells;  // in document order
  // The cells of the rows with the header row's number, in document order;
  // header_rows[k] is where the k-th such row's cells begin.
  std::vector<HeaderCell> header_cells;
  std::vector<std::size_t> header_rows;
  // The lowest number of a row that can be the header row: a cell's own
  // reference, or the row element of a cell without one (or of no cell)
  // when it gives its number or is the sheet's first row (1 without one).
  std::optional<std::uint64_t> top;
  // Leading rows without a number: they follow the previous piece's last row.
  std::uint64_t follow_rows = 0;
  // One past the last of them that holds a cell of its own, or none.
  std::uint64_t follow_span = 0;
  // The number of the piece's last row, when the piece itself tells it.
  std::optional<std::uint64_t> last_number;
  // One past the highest data-row index of the rows the piece itself places.
  std::uint64_t rows_end = 0;
};

struct SheetScan {
  // The header row's texts; a text several header cells show is held once.
  std::vector<SharedText> header_names;
  std::vector<ColumnBuffer> columns;
  StringInterner strings;
  // Cell format indices per column, up to the column's last non-zero one:
  // rows past a list's end read as 0.
  std::vector<std::vector<std::uint32_t>> style_ids;
  std::vector<FormulaRecord> formulas;
  StringInterner formula_texts;
  std::vector<SharedFormulaAnchor> shared_anchors;
  std::vector<TypedCellError> cell_errors;
  std::vector<RowDims> row_dims;
  // A piece's row dimensions of its leading rows without a number, each
  // numbered from the row before the piece (1 for the first), which only the
  // merge knows; the merge moves them into row_dims.
  std::vector<RowDims> follow_dims;
  std::uint64_t row_count = 0;
  std::uint64_t col_count = 0;
  std::uint64_t first_data_row = 0;
  PieceRows rows;      // a piece's
  PlacedPiece placed;  // a piece scanned with its cells placed
  // Where the walk met the cell data's end tag (its '<', an offset in the
  // part): a piece's when it ended there, the whole sheet's once merged.
  std::optional<std::uint64_t> data_end;
  // The whole sheet's: the text before the cell data's start tag and from
  // its end tag on, as the feature readers read it (sheettext::Around);
  // only with ScanOptions::want_around.
  std::optional<ooxml::sheettext::Around> plain_around;
};

// "plain", "shared", "array", "dataTable".
std::string_view formula_kind_name(FormulaKind kind);

// Where the cell data of a worksheet part begins, found by the tokenizer
// over the text before it (its first fault refused there); its end (`end`,
// `after`) is the part's end: the walk of the cell data's last piece finds
// its own end tag, wherever that stands (scan_sheet, check_around). None
// for a part without cell data whose root closes.
Result<std::optional<ooxml::cellwalk::CellData>, ooxml::TurboError> locate_sheet_data(
    std::string_view part, std::string_view part_name = "worksheet");
// The same, Format "missing <sheetData> in worksheet" when the part has none.
Result<ooxml::cellwalk::CellData, ooxml::TurboError> find_sheet_data(std::string_view part,
                                                                    std::string_view part_name = "worksheet");

// The text around a worksheet's cell data, once its pieces are read: the
// cell data must have closed (`data_end`, the '<' of its end tag where the
// walk of its last piece met it), and the text before it and after it is
// walked as a parser reads it (Walked with skip_data_to: the head, the
// tail, markup or text after the root), giving its first fault as the
// part's format error. With `plain`, the same walk also gives the head and
// the tail as the feature readers read them (SheetScan::plain_around).
std::optional<ooxml::TurboError> check_around(std::string_view part, const ooxml::cellwalk::CellData& data,
                                              std::optional<std::uint64_t> data_end, std::string_view part_name,
                                              std::optional<ooxml::sheettext::Around>* plain = nullptr);

// The first fault of the text `head` (a worksheet part's, up to and
// including its cell data's start tag) followed by `rest` (the part's text
// from a row start between rows to its end), walked as a whole part is, at
// its offset in the part (`rest` standing at byte `rest_at`): what a walk
// of the whole part gives for a fault among `rest`, the cut at its end
// included, which a walk of `rest` alone as a piece does not tell.
std::optional<ooxml::PartFault> last_piece_fault(std::string_view head, std::string_view rest, std::uint64_t rest_at);

// Scans one piece. Fails on a row or column beyond the sheet limits, and on
// the piece's first fault as the tokenizer walking the whole part would give
// it: a row or cell element left open, text that is not UTF-8, and any
// other damage, read through the tokenizer wherever the fast walk stops.
Result<SheetScan, ooxml::TurboError> scan_rows_chunk(std::string_view part, const ChunkSpan& span,
                                                     const package::SharedStrings* shared, const ScanOptions& opts);

// The whole sheet data, scanned in `chunk_count` pieces on the pool and
// merged, and the text around it checked (check_around); the result does
// not depend on the number of pieces. A sheet whose rows or cells are out
// of order is scanned again with its cells placed.
Result<SheetScan, ooxml::TurboError> scan_sheet(std::string_view part, std::uint64_t chunk_count,
                                                const package::SharedStrings* shared, const ScanOptions& opts);
// The same over the part's cell data, already located (find_sheet_data), so
// that the text is not searched for it again.
Result<SheetScan, ooxml::TurboError> scan_sheet(std::string_view part, const ooxml::cellwalk::CellData& data,
                                                std::uint64_t chunk_count, const package::SharedStrings* shared,
                                                const ScanOptions& opts);

// The pieces scan_sheet would cut in [f, e) at row starts under `prefix`
// (exposed for tests and benchmarks); the caller runs the last one on.
std::vector<ChunkSpan> cut_pieces(std::string_view part, std::uint64_t f, std::uint64_t e, std::uint64_t chunk_count,
                                  std::string_view prefix = {});

// Merges piece scans taken in piece order, whose rows and cells are in order.
Result<SheetScan, ooxml::TurboError> merge_scans(std::vector<SheetScan>&& pieces, const ScanOptions& opts);

// Follows the pieces of a sheet in piece order and tells whether its rows
// and cells are in order so far (see PieceRows).
class RowOrder {
 public:
  // False from the first piece out of order on.
  bool add(const SheetScan& piece);
  bool in_order() const { return in_order_; }
  // The header row's number, for a scan with placed cells.
  std::uint64_t header() const { return header_.value_or(1); }

 private:
  bool in_order_ = true, first_ = true, numbered_ = false, unnumbered_ = false;
  std::optional<std::uint64_t> header_;
  std::optional<std::uint64_t> last_;  // the last data row's index so far
  std::uint64_t rows_ = 0;             // the data rows of the pieces so far
};

// Merges the pieces of a scan with placed cells, in piece order: each cell
// goes to its position, a later one replacing an earlier one there, with its
// cell format, formula and cell error. A shared formula's text stays for the
// cells that share it, though its first cell be replaced.
class PlacedMerger {
 public:
  explicit PlacedMerger(const ScanOptions& opts) : opts_(opts) {}
  void add(SheetScan&& piece);
  // Rows without a number passed the sheet's limit: later pieces are not merged.
  bool failed() const { return error_.has_value(); }
  // The sheet's top row, when the pieces merged show that it is not the row
  // taken for the header (ScanOptions::placed_header): the sheet is then to
  // be scanned again with that row as its header row.
  std::optional<std::uint64_t> top_header() const;
  // The merged scan; fails when rows without a number pass the sheet's limit.
  Result<SheetScan, ooxml::TurboError> finish();

 private:
  struct Held {  // the records at one position, indexes into out_'s lists
    std::int64_t formula = -1, error = -1;
  };
  ScanOptions opts_;
  SheetScan out_;
  std::uint64_t ncols_ = 0, nrows_ = 0;
  std::uint64_t last_number_ = 1;  // the last row's number: a row without one follows it
  std::optional<std::uint64_t> top_;  // the pieces' lowest top
  bool first_ = true;
  bool named_ = false;  // a row with the header row's number was merged
  std::optional<ooxml::TurboError> error_;
  std::unordered_set<std::uint32_t> dims_seen_;
  std::vector<std::uint64_t> column_end_;  // per column, one past the highest row a cell was placed at
  std::unordered_map<std::uint64_t, Held> held_;  // by row << 32 | column
  std::vector<char> formula_gone_, error_gone_;  // replaced by a later cell
};

// Merges piece scans one at a time in piece order, as they come in (a
// streamed scan merges each piece while later ones are still read). For a
// sheet whose rows and cells are in order the result is merge_scans's for
// the same pieces; from the first piece that shows them out of order on,
// nothing is merged (see in_order()).
class ScanMerger {
 public:
  // `text_bytes`: the size of the part's text when known (0: not), from which
  // the rows still to come are judged, so that merged columns are not grown
  // (and copied) piece after piece.
  explicit ScanMerger(const ScanOptions& opts, std::uint64_t text_bytes = 0) : opts_(opts), text_bytes_(text_bytes) {}
  // `reached`: the part's text up to the end of this piece (0: not known).
  void add(SheetScan&& piece, std::uint64_t reached = 0);
  // The merged scan; fails when rows placed by position alone pass the
  // sheet's limit. Not for a sheet out of order.
  Result<SheetScan, ooxml::TurboError> finish();
  // False once a piece shows the sheet's rows or cells out of order: later
  // pieces are then not merged, and the sheet is to be scanned again with
  // its cells placed, the header row's number given by header().
  bool in_order() const { return order_.in_order(); }
  std::uint64_t header() const { return order_.header(); }

 private:
  ScanOptions opts_;
  std::uint64_t text_bytes_ = 0;
  SheetScan out_;
  std::uint64_t ncols_ = 0, nrows_ = 0;
  std::uint64_t placed_ = 0;  // rows of the pieces so far, for rows without numbers
  bool first_ = true;
  bool numbered_ = false;  // some piece's rows carry numbers
  std::unordered_set<std::uint32_t> dims_seen_;
  RowOrder order_;
};

// Date serial of an ISO 8601 date, date-time or time of day in the given date
// system; nullopt when malformed or before the epoch.
std::optional<double> iso_date_serial(std::string_view text, bool date1904);

}  // namespace movir::turbo
