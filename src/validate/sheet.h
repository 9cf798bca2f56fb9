// Checks inside the workbook's worksheets: cell references (missing,
// malformed, outside the grid, repeated), row order, the declared dimension,
// style, shared-string and differential-format indexes, formulas naming
// sheets that do not exist, inverted column ranges, data validations without
// a range, and overlapping merges. Byte-level search over the part's text:
// its cells as the cell walk reads them, its other elements as the readers
// of a sheet's features read them (SheetElements); the checks only read, and
// record a repair edit beside each finding that can be repaired
// conservatively.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ooxml/a1ref.h"
#include "ooxml/cellwalk.h"
#include "ooxml/sheettext.h"
#include "turbo/meta/workbook.h"
#include "util/cancel.h"
#include "validate/mod.h"

namespace movir::validate {

// A cell position, 1-based.
struct RefCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

// A rectangle, 1-based, first corner not after the last.
struct RefRange {
  std::uint32_t first_row = 0;
  std::uint32_t first_col = 0;
  std::uint32_t last_row = 0;
  std::uint32_t last_col = 0;
  bool operator==(const RefRange&) const = default;
};

// The rectangle as the sweep for overlapping ranges takes it.
inline ooxml::A1Area as_area(const RefRange& r) { return {r.first_row, r.first_col, r.last_row, r.last_col}; }

// "$"s, letters, "$"s, then a decimal row of at least 1; no upper bound.
std::optional<RefCell> parse_ref_cell(std::string_view text);
// "A1" or "A1:B2" with every "$" removed, corners ordered.
std::optional<RefRange> parse_ref_range(std::string_view text);
std::string format_ref_cell(RefCell cell);
// One corner when both are equal, else "A1:B2".
std::string format_ref_range(const RefRange& range);

// The "<" of the next element at or after `from` whose local name (after an
// optional "prefix:") is `local`; close tags never match. npos when none.
std::size_t find_local_element(std::string_view text, std::size_t from, std::string_view local);
// The same for an element written without a prefix: in the plain spelling
// with SpreadsheetML's prefix taken off, the sheet's own.
std::size_t find_unprefixed_element(std::string_view text, std::size_t from, std::string_view local);

// An unsigned 32-bit decimal with an optional single leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Literal markers the sheet checks test for before walking a part. One pass
// over the part's "<" and ":" bytes finds them all, where a search per marker
// would read a large sheet once for each.
enum Marker : std::uint32_t {
  kPrefixedCell = 1u << 0,  // ":c ", ":c>" or ":c/"
  kDrawingUse = 1u << 7,    // "<drawing " or ":drawing "
  kHyperlinkUse = 1u << 8,  // "<hyperlink " or ":hyperlink "
  kTablePartUse = 1u << 9,  // "<tablePart " or ":tablePart "
  kPivotTableUse = 1u << 10 // "<pivotTable " or ":pivotTable "
};
std::uint32_t scan_markers(std::string_view text);

// The markers of every loaded worksheet and chartsheet part, by name, so
// that the checks that need them read each sheet once for all.
using PartMarkers = std::map<std::string, std::uint32_t, std::less<>>;
// `respelled`: the worksheets read in their plain spelling (check_xml_well_formed).
PartMarkers scan_sheet_markers(const LoadedParts& parts, const LoadedParts* respelled = nullptr);

// A range attribute: what it reads as, and its text as written.
struct WrittenRange {
  RefRange range;
  std::string text;
};

// The start tag whose "<" is at `lt`: up to its ">", or the rest of the text
// when it has none.
std::string_view start_tag_at(std::string_view text, std::size_t lt);

// The attribute `name` of a start tag read with parse_ref_range; nothing when
// it is absent or does not read as a range.
std::optional<WrittenRange> range_attribute(std::string_view tag, std::string_view name);

// A worksheet's elements outside its cell data, found as the readers of a
// sheet's features find them: in the text before and after the cell data
// as they read it (sheettext::plain_around), where the sheet's own elements
// are those written without a prefix, whatever prefix and root the file
// writes them under, and where an element of another namespace keeps one and
// a comment holds none. The checks search it by local name, as they search
// every part. A text that walk refuses is searched as stored, whole, under
// any prefix.
class SheetElements {
 public:
  // `data_end`, when known, is where the cell data ends (npos: it has none).
  explicit SheetElements(std::string_view text, std::optional<std::size_t> data_end = std::nullopt);
  // The spans may view the walk's copy it holds.
  SheetElements(const SheetElements&) = delete;
  SheetElements& operator=(const SheetElements&) = delete;
  // The texts searched, in document order.
  const std::vector<std::string_view>& spans() const { return spans_; }
  // Calls fn(span, lt) for every element of the sheet's own with the local
  // name, in document order: `lt` its "<" in `span`.
  template <class Fn>
  void each(std::string_view local, Fn&& fn) const {
    cancel::Every look(16384);
    for (const std::string_view span : spans_)
      for (std::size_t lt = find(span, 0, local); lt != std::string_view::npos; lt = find(span, lt + 1, local)) {
        look.step();
        fn(span, lt);
      }
  }
  // The same, and also for the elements of the namespace `ns` with that name.
  void each_also_in(std::string_view local, std::string_view ns,
                    const std::function<void(std::string_view, std::size_t)>& fn) const;

 private:
  std::size_t find(std::string_view span, std::size_t from, std::string_view local) const {
    return around_ ? find_unprefixed_element(span, from, local) : find_local_element(span, from, local);
  }
  std::optional<ooxml::sheettext::Around> around_;
  std::vector<std::string_view> spans_;
};

// The elements of every worksheet a check asks for, each read once for all
// of them: the sheet checks, the tables and the relationship ids read the
// same text around the cell data.
class SheetElementsCache {
 public:
  explicit SheetElementsCache(const CellDataEnds* ends = nullptr) : ends_(ends) {}
  // The elements of the part `name`, whose text the checks read is `text`.
  const SheetElements& of(const std::string& name, std::string_view text);

 private:
  const CellDataEnds* ends_;
  std::map<std::string, std::unique_ptr<SheetElements>, std::less<>> read_;
};

// The merged ranges whose ref parses, in document order.
std::vector<WrittenRange> collect_merges(const SheetElements& elements);

// The markers of the part `name`: those `markers` holds for it, else those
// of `text`.
std::uint32_t markers_of(const PartMarkers* markers, const std::string& name, std::string_view text);

// Walks the rows and cells of a worksheet's cell data as the cell walk reads
// them: in the plain spelling when the part is well-formed, else as stored,
// up to where the walk stops (the part is reported as not well-formed, and
// nothing past or inside what stopped it is taken for a cell). `on_row(row)`
// is called at each row and returns false to end the walk there;
// `on_cell(row, cell, body)` is called at each cell of a row.
template <class OnRow, class OnCell>
void walk_cells(std::string_view text, bool well_formed, OnRow&& on_row, OnCell&& on_cell) {
  using ooxml::cellwalk::Step;
  auto data = ooxml::cellwalk::cell_data_at(text);
  if (!data || !*data) return;
  // The walk ends at the cell data's own end tag, or where it stops.
  ooxml::cellwalk::Walk walk(text, text.size(), well_formed);
  std::size_t at = 0, pos = 0;
  cancel::Every look(65536);
  for (Step step = walk.first_row((*data)->begin, at); step == Step::Item; step = walk.next_row(pos, at)) {
    look.step();
    ooxml::cellwalk::Tag row;
    if (walk.row(at, row) != Step::Item || !on_row(std::as_const(row))) return;
    pos = row.gt + 1;
    if (row.self_closing) continue;
    while (true) {
      ooxml::cellwalk::Tag c;
      if (const Step got = walk.cell(pos, c); got != Step::Item) {
        if (got == Step::End) break;
        return;
      }
      ooxml::cellwalk::Body body;
      if (!c.self_closing) {
        if (walk.body(c, body) != Step::Item) return;
        pos = body.after;
      }
      on_cell(std::as_const(row), std::as_const(c), std::as_const(body));
    }
  }
}

// The three table sizes the index checks compare with; 0 switches a check off.
struct TableCounts {
  std::uint64_t shared_strings = 0;
  std::uint64_t cell_formats = 0;
  std::uint64_t dxfs = 0;
};

// The loaded part named `name`, or null.
const mem::ByteVec* loaded_part(const LoadedParts& parts, std::string_view name);

// The loaded workbook part as the workbook reader reads it (one written
// under a SpreadsheetML prefix through an unprefixed copy); empty when the
// part was not loaded.
turbo::WorkbookXml loaded_workbook(const LoadedParts& parts);

// Runs the worksheet checks over every loaded "xl/worksheets/*.xml" part in
// byte order of the names; a worksheet in `respelled` is checked in that
// spelling, and where `ends` holds its cell data's end it is not walked for it.
void check_workbook_parts(const LoadedParts& parts, ValidationReport& report, std::vector<RepairEdit>* edits,
                          const LoadedParts* respelled = nullptr, const CellDataEnds* ends = nullptr,
                          SheetElementsCache* elements = nullptr);

// The checks of one worksheet part; `well_formed`: an XML parser reads it
// (its cells are then walked in the plain spelling, else as far as the walk
// reads them as stored); `data_end` where the cell data ends, when known.
void check_worksheet_xml(std::string_view part_name, std::string_view text, bool well_formed, const TableCounts& counts,
                         const std::vector<std::string>& sheet_names, ValidationReport& report,
                         std::vector<RepairEdit>* edits, std::optional<std::size_t> data_end = std::nullopt);
// The same with the sheet's elements read already.
void check_worksheet_xml(std::string_view part_name, std::string_view text, bool well_formed, const TableCounts& counts,
                         const std::vector<std::string>& sheet_names, ValidationReport& report,
                         std::vector<RepairEdit>* edits, const SheetElements& elements);

// True when the element whose "<" is at `lt` holds a non-blank `name`: as an
// attribute or, as the extension form of a data validation keeps its range,
// as a child element of that local name. Check and repair share this test.
bool has_nonblank_value(std::string_view text, std::size_t lt, std::string_view name);

}  // namespace movir::validate
