// The worksheet emitter: one SheetModel to its worksheet part, the parts that
// hang off the sheet and the sheet's relationships; into a buffer, or streamed
// into a zip entry row by row. Also the dense numeric grid sheet.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "ooxml/xmlwrite.h"
#include "write/sst.h"
#include "write/zip.h"

namespace movir::write {

struct ImageTable;  // the workbook's distinct images

// Running numbers of the parts sheets create; a number is taken by adding one.
struct PartCounters {
  std::uint64_t charts = 0;
  std::uint64_t drawings = 0;
  std::uint64_t tables = 0;
  std::uint64_t comments = 0;
};

// A further part created for a sheet; no content type for rels and VML parts.
struct SheetPart {
  std::string name;
  std::string bytes;
  std::optional<std::string_view> content_type;
};

// One relationship of a sheet's relationships part; ids follow list order.
struct SheetRelationship {
  std::string type;
  std::string target;
  std::optional<std::string> target_mode;
};

// Adds an internal relationship of type kNsRel + "/" + `kind` to the sheet's
// list and writes <`element` r:id="rId{n}"/>, n being its place in the list.
inline void write_sheet_link(ooxml::XmlBuf& out, std::string_view element, std::string_view kind, std::string target,
                             std::vector<SheetRelationship>& rels) {
  rels.push_back({std::string(ooxml::kNsRel) + "/" + std::string(kind), std::move(target), std::nullopt});
  out += '<';
  out += element;
  out += " r:id=\"rId";
  ooxml::write_u64(out, rels.size());
  out += "\"/>";
}

// A pivot cache as the workbook part lists it: cache number k and cacheId.
struct PivotCacheEntry {
  std::uint64_t k = 0;
  std::uint32_t cache_id = 0;
};

struct RenderedSheet {
  std::vector<SheetPart> parts;
  std::vector<PivotCacheEntry> pivot_caches;
  std::optional<std::string> relationships;
};

// The parsed freeze cell, both 1-based.
struct PaneSpec {
  std::uint32_t row = 1;
  std::uint32_t column = 1;
};

// "C3" -> {3, 3}; absent for text that is not letters then a row of 1 or more.
std::optional<PaneSpec> parse_freeze_cell(std::string_view text);

// The XML declaration and the worksheet start tag.
void write_worksheet_root(ooxml::XmlBuf& out, bool with_relationships_namespace);

// <pageMargins> with the sheet's own margins.
void write_page_margins(ooxml::XmlBuf& out, const model::PageMarginsSpec& margins);

// The sheet's rows in ascending order, each number once: `rows` itself when
// already so, else a sorted, merged copy kept in `storage`.
const std::vector<model::RowModel>& ordered_rows(const std::vector<model::RowModel>& rows,
                                                 std::vector<model::RowModel>& storage);

// Rows of a sheet are rendered in ranges of about this many cells on the pool
// once the sheet has more than one such range; a smaller sheet is rendered
// row by row on the calling thread. The text is the same either way.
inline constexpr std::size_t kRenderRangeCells = std::size_t{1} << 13;

// Rows [first, last) of a sheet's ordered rows.
struct RowRange {
  std::size_t first = 0;
  std::size_t last = 0;
};

// Consecutive ranges covering `rows`, each closed once it holds `range_cells`
// cells (a row without cells counts as one); the last may hold fewer.
std::vector<RowRange> plan_row_ranges(const std::vector<model::RowModel>& rows, std::size_t range_cells);

// Numbers the text cells of `rows` as shared strings in row and cell order,
// as rendering them row by row would, so that ranges rendered on the pool
// afterwards only look the numbers up.
void share_row_texts(const std::vector<model::RowModel>& rows, SharedStringTable& shared_strings);

// Renders the sheet into `out` (its contents are replaced). `range_cells`
// sets the range size of the rendering on the pool (see kRenderRangeCells).
// A fed sheet is rendered too, but a failed feed leaves the text cut short:
// the package writers render fed sheets with deflate_worksheet or
// stream_worksheet, which report it.
RenderedSheet emit_worksheet(const model::SheetModel& sheet, bool use_shared_strings, bool emit_cached_values,
                             bool shared_strings_prebuilt, SharedStringTable& shared_strings, PartCounters& counters,
                             model::WriteFeatures features, const ImageTable* images,
                             const std::vector<PivotCacheEntry>& pivot_inputs, ooxml::XmlBuf& out,
                             std::size_t range_cells = kRenderRangeCells);

// Takes the compressed pieces a deflater has finished (and empties them).
using PieceDrain = std::function<IoResult(std::string& pieces)>;

// Renders the sheet into `into`, compressed as it is rendered, so that the
// whole text is never held; `scratch` holds a row or a range at a time, and
// `drain`, when given, takes the compressed pieces as they are finished.
// Fails when a fed sheet's rows do not convert, or as `drain` fails.
Result<RenderedSheet, IoError> deflate_worksheet(const model::SheetModel& sheet, bool use_shared_strings,
                                                 bool emit_cached_values, bool shared_strings_prebuilt,
                                                 SharedStringTable& shared_strings, PartCounters& counters,
                                                 model::WriteFeatures features, const ImageTable* images,
                                                 const std::vector<PivotCacheEntry>& pivot_inputs, TextDeflater& into,
                                                 ooxml::XmlBuf& scratch, std::size_t range_cells = kRenderRangeCells,
                                                 const PieceDrain& drain = {});

// Renders the sheet into a new DEFLATE entry `part_name`, row by row or range
// by range.
Result<RenderedSheet, IoError> stream_worksheet(ZipStreamWriter& stream, std::string_view part_name,
                                                const model::SheetModel& sheet, bool use_shared_strings,
                                                bool emit_cached_values, SharedStringTable& shared_strings,
                                                PartCounters& counters, model::WriteFeatures features,
                                                const ImageTable* images,
                                                const std::vector<PivotCacheEntry>& pivot_inputs,
                                                ooxml::XmlBuf& scratch, std::size_t range_cells = kRenderRangeCells);

// The dense grid's worksheet into `out`; NaN cells are left out.
void write_grid_sheet(ooxml::XmlBuf& out, const model::DenseGrid& grid);
// The same into the stream's open entry, row by row.
IoResult stream_grid_sheet(ZipStreamWriter& stream, const model::DenseGrid& grid, ooxml::XmlBuf& scratch);

}  // namespace movir::write
