#include "write/worksheet.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "util/cancel.h"
#include "util/pool.h"
#include "write/cells.h"
#include "write/comments.h"
#include "write/drawing.h"
#include "write/pivot.h"
#include "write/sheetfeatures.h"
#include "write/tables.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

constexpr std::string_view kDefaultMargins =
    "<pageMargins left=\"0.75\" right=\"0.75\" top=\"1\" bottom=\"1\" header=\"0.5\" footer=\"0.5\"/>";

bool needs_relationships_namespace(const SheetModel& s) {
  for (const HyperlinkSpec& h : s.hyperlinks)
    if (h.target) return true;
  return !s.charts.empty() || !s.images.empty() || !s.comments.empty() || !s.tables.empty();
}

void write_sheet_pr(XmlBuf& out, const SheetModel& s) {
  if (s.code_name) {
    out += "<sheetPr codeName=\"";
    escape_xml(out, *s.code_name, true);
    out += "\">";
  } else {
    out += "<sheetPr>";
  }
  if (s.tab_color) {
    out += "<tabColor rgb=\"";
    if (s.tab_color->size() == 6) out += "00";
    escape_xml(out, *s.tab_color, true);
    out += "\"/>";
  }
  out += "<outlinePr summaryBelow=\"1\" summaryRight=\"1\"/>";
  out += (s.page_setup && s.page_setup->fit_to_page) ? "<pageSetUpPr fitToPage=\"1\"/>" : "<pageSetUpPr/>";
  out += "</sheetPr>";
}

// The rectangle the sheet's cells cover, 1-based; none without a cell.
struct Extent {
  bool any = false;
  std::uint32_t r1 = 0, r2 = 0, c1 = 0, c2 = 0;
};

Extent rows_extent(const std::vector<RowModel>& rows) {
  Extent e;
  for (const RowModel& r : rows) {
    if (r.cells.empty() && !r.height && !r.style && !r.hidden) continue;
    // Cells are in ascending column order here (see ordered_rows).
    const std::uint32_t lo = r.cells.empty() ? 1 : r.cells.front().column;
    const std::uint32_t hi = r.cells.empty() ? 1 : r.cells.back().column;
    if (!e.any) {
      e = {true, r.row, r.row, lo, hi};
    } else {
      e.r1 = std::min(e.r1, r.row);
      e.r2 = std::max(e.r2, r.row);
      e.c1 = std::min(e.c1, lo);
      e.c2 = std::max(e.c2, hi);
    }
  }
  return e;
}

Extent fed_extent(const RowFeedFacts& f) { return {f.any, f.first_row, f.last_row, f.first_column, f.last_column}; }

void write_dimension(XmlBuf& out, const SheetModel& s, const Extent& e) {
  out += "<dimension ref=\"";
  if (s.dimension_ref) {
    out += *s.dimension_ref;
  } else if (e.any) {
    write_cell_ref(out, e.r1, e.c1);
    out += ':';
    write_cell_ref(out, e.r2, e.c2);
  } else {
    out += "A1";
  }
  out += "\"/>";
}

void write_sheet_view(XmlBuf& out, const SheetModel& s) {
  out += "<sheetViews><sheetView workbookViewId=\"0\"";
  std::optional<PaneSpec> pane = s.freeze_cell ? parse_freeze_cell(*s.freeze_cell) : std::nullopt;
  if (!pane || (pane->row == 1 && pane->column == 1)) {
    out += "><selection activeCell=\"A1\" sqref=\"A1\"/></sheetView></sheetViews>";
    return;
  }
  const std::uint64_t xs = pane->column - 1, ys = pane->row - 1;
  out += "><pane";
  if (xs > 0) {
    out += " xSplit=\"";
    write_u64(out, xs);
    out += '"';
  }
  if (ys > 0) {
    out += " ySplit=\"";
    write_u64(out, ys);
    out += '"';
  }
  out += " topLeftCell=\"";
  escape_xml(out, *s.freeze_cell, true);
  out += "\" activePane=\"";
  out += (xs > 0 && ys > 0) ? "bottomRight" : (xs > 0 ? "topRight" : "bottomLeft");
  out += "\" state=\"frozen\"/>";
  if (xs > 0 && ys > 0)
    out += "<selection pane=\"topRight\"/><selection pane=\"bottomLeft\"/>"
           "<selection pane=\"bottomRight\" activeCell=\"A1\" sqref=\"A1\"/>";
  else if (ys > 0)
    out += "<selection pane=\"bottomLeft\" activeCell=\"A1\" sqref=\"A1\"/>";
  else
    out += "<selection pane=\"topRight\" activeCell=\"A1\" sqref=\"A1\"/>";
  out += "</sheetView></sheetViews>";
}

void write_format_and_cols(XmlBuf& out, const SheetModel& s) {
  out += "<sheetFormatPr baseColWidth=\"";
  write_u64(out, s.base_col_width);
  out += "\" defaultRowHeight=\"";
  write_float_text(out, s.default_row_height);
  out += '"';
  if (s.default_col_width) {
    out += " defaultColWidth=\"";
    write_float_text(out, *s.default_col_width);
    out += '"';
  }
  out += "/>";
  if (s.col_dims.empty()) return;
  out += "<cols>";
  for (const ColumnDimSpec& c : s.col_dims) {
    out += "<col min=\"";
    write_u64(out, c.min);
    out += "\" max=\"";
    write_u64(out, c.max);
    out += '"';
    if (c.width) {
      out += " width=\"";
      write_float_text(out, *c.width);
      out += '"';
      if (c.custom_width) out += " customWidth=\"1\"";
    }
    if (c.hidden) out += " hidden=\"1\"";
    if (c.style && *c.style != 0) {
      out += " style=\"";
      write_u64(out, *c.style);
      out += '"';
    }
    if (c.best_fit) out += " bestFit=\"1\"";
    if (c.outline_level != 0) {
      out += " outlineLevel=\"";
      write_u64(out, c.outline_level);
      out += '"';
    }
    out += "/>";
  }
  out += "</cols>";
}

// The elements after <sheetData>. Each sheet feature's element writer fills its
// place in this fixed order; the sheet-level relationships are numbered here.
void write_tail(XmlBuf& out, const SheetModel& s, PartCounters& counters, WriteFeatures features,
                const ImageTable* images, const std::vector<PivotCacheEntry>& pivot_inputs, RenderedSheet& result) {
  std::vector<SheetRelationship> rels;
  std::uint64_t rel_counter = 0;
  if (s.protection) write_sheet_protection(out, *s.protection);
  if (!s.scenarios.empty()) write_scenarios(out, s.scenarios);
  if (s.auto_filter) write_auto_filter(out, *s.auto_filter, features);
  write_merge_cells(out, s.merges);
  for (const ConditionalFormatSpec& cf : s.conditional_formats) write_conditional_formats(out, cf);
  write_data_validations(out, s.data_validations);
  for (SheetRelationship& r : write_hyperlinks(out, s.hyperlinks, rel_counter)) rels.push_back(std::move(r));
  if (s.print_options) write_print_options(out, *s.print_options);
  if (s.page_margins)
    write_page_margins(out, *s.page_margins);
  else
    out += kDefaultMargins;
  if (s.page_setup) write_page_setup(out, *s.page_setup);
  if (s.header_footer) write_header_footer(out, *s.header_footer);
  write_page_breaks(out, s.row_breaks, s.col_breaks);
  write_sheet_drawing(out, s, counters, features, images, rels, result);
  std::uint64_t comments_number = 0;  // 0: no legacy drawing
  if (!s.comments.empty() && (features & feature::kComments) != 0)
    comments_number = write_legacy_drawing(out, s.comments, counters, result.parts);
  if (!s.tables.empty() && (features & feature::kTables) != 0)
    write_table_parts(out, s.tables, counters, rels, result.parts);
  if (!s.pivots.empty() && (features & feature::kPivots) != 0) write_sheet_pivots(s, pivot_inputs, rels, result);
  out += "</worksheet>";
  if (rels.empty() && comments_number == 0) return;
  std::string r;
  r += kXmlDecl;
  write_rels_start(r);
  for (std::size_t i = 0; i < rels.size(); ++i)
    write_relationship_with_id(r, numbered("rId", i + 1, ""), rels[i].type, rels[i].target,
                               rels[i].target_mode.value_or(std::string()));
  if (comments_number != 0) write_comment_relationships(r, comments_number);
  r += "</Relationships>";
  result.relationships = std::move(r);
}

// Ranges of rows rendered on the pool into their own buffers and handed over
// in row order, range j into buffer j % window (see pool::OrderedWindow).
class RangeRenderer {
 public:
  template <class Render>
  RangeRenderer(std::size_t window, Render&& render)
      : bufs_(std::max<std::size_t>(window, 1)),
        work_(bufs_.size(), [this, render = std::forward<Render>(render)](std::size_t j, std::size_t slot) {
          bufs_[slot].clear();
          render(j, bufs_[slot]);
        }) {}

  std::size_t window() const { return bufs_.size(); }
  void launch(std::size_t j) { work_.launch(j); }
  bool done(std::size_t j) const { return work_.done(j); }
  // The text of range j once rendered; valid until range j + window launches.
  const XmlBuf& take(std::size_t j) {
    work_.wait(j);
    return bufs_[j % bufs_.size()];
  }

 private:
  std::vector<XmlBuf> bufs_;
  pool::OrderedWindow work_;  // last: waited for before the buffers go
};

// Where a sheet's text goes as it is rendered: `flush(buf)` takes what the
// buffer holds (and empties it, unless the buffer is the destination), `put`
// takes a finished range's text as it is.
struct BufferSink {
  XmlBuf& out;
  IoResult flush(XmlBuf&) { return Unit{}; }
  IoResult put(std::string_view text) {
    out += text;
    return Unit{};
  }
};

struct DeflaterSink {
  TextDeflater& into;
  const PieceDrain& drain;
  IoResult flush(XmlBuf& buf) {
    auto r = put(buf);
    buf.clear();
    return r;
  }
  IoResult put(std::string_view text) {
    text_deflater_write(into, text);
    if (drain && !into.out.empty()) return drain(into.out);
    return Unit{};
  }
};

struct StreamSink {
  ZipStreamWriter& stream;
  IoResult flush(XmlBuf& buf) {
    auto r = zip_stream_write(stream, buf);
    buf.clear();
    return r;
  }
  IoResult put(std::string_view text) { return zip_stream_write(stream, text); }
};

std::size_t range_window() { return 2 * pool::concurrency(); }

// Fed batches in flight: a few beyond one per core, since each holds its
// converted cells and its text until joined.
std::size_t fed_window() { return pool::concurrency() + 2; }

// The fewest bytes a written cell takes: <c r="A1"><v>0</v></c>.
constexpr std::uint64_t kLeastCellText = 22;

// A lower bound of a fed sheet's text, known before any row is converted.
std::uint64_t fed_text_at_least(const SheetModel& s) {
  return s.fed ? s.fed->feed->facts().written * kLeastCellText : 0;
}

// The error of a sheet whose feed failed; the feed keeps the cause for its caller.
constexpr std::string_view kRowsNotConverted = "the rows of a sheet were not converted";

// The rows of <sheetData>, handed to the sink after each row, or after each
// range when the sheet is rendered in ranges on the pool. Joined in row order,
// the ranges give the text row-by-row rendering gives, with at most a window
// of ranges held beyond it. Shared-string numbers depend on first use, so the
// texts are numbered in row order before any range starts; the ranges only
// look them up.
template <class Sink>
IoResult render_rows(const std::vector<RowModel>& rows, bool use_sst, bool emit_cached, bool prebuilt,
                     SharedStringTable& sst, std::size_t range_cells, XmlBuf& out, Sink& sink) {
  const std::vector<RowRange> ranges = plan_row_ranges(rows, range_cells);
  if (ranges.size() < 2) {
    cancel::Every look(4096);
    for (const RowModel& row : rows) {
      look.step();
      write_rows(out, row, use_sst, emit_cached, prebuilt, sst);
      if (auto r = sink.flush(out); !r) return r;
    }
    return Unit{};
  }
  if (use_sst && !prebuilt) share_row_texts(rows, sst);
  RangeRenderer renderer(std::min(ranges.size(), range_window()), [&](std::size_t j, XmlBuf& b) {
    // Lookups only: the table is complete and no range changes it.
    for (std::size_t i = ranges[j].first; i < ranges[j].last; ++i)
      write_rows(b, rows[i], use_sst, emit_cached, true, sst);
  });
  for (std::size_t j = 0; j < renderer.window(); ++j) renderer.launch(j);
  for (std::size_t j = 0; j < ranges.size(); ++j) {
    const XmlBuf& text = renderer.take(j);
    if (auto r = sink.put(text); !r) return r;
    if (j + renderer.window() < ranges.size()) renderer.launch(j + renderer.window());
  }
  return Unit{};
}

// Text cells of a fed batch numbered as shared strings, in row order.
void share_texts(RowBatch& batch, bool prebuilt, SharedStringTable& sst) {
  for (BatchCell& c : batch.cells) {
    if (c.kind != BatchKind::Text) continue;
    const std::string_view text = truncate_cell_text(batch.text(c));
    c.offset = prebuilt ? sst_lookup(sst, text) : sst_intern(sst, text);
    c.kind = BatchKind::Shared;
  }
}

// The rows of a fed sheet. The calling thread converts a batch of rows (the
// feed takes the interpreter for it), numbers its shared texts and hands it to
// the pool, then converts the next while earlier batches render; the ranges
// are joined in row order, a finished one as soon as it is its turn, so the
// converting thread waits only when a window of batches is in flight.
template <class Sink>
IoResult render_fed_rows(const FedRows& fed, bool use_sst, bool prebuilt, SharedStringTable& sst,
                         std::size_t range_cells, XmlBuf& out, Sink& sink) {
  RowFeed& feed = *fed.feed;
  const std::size_t window = fed_window();
  std::vector<RowBatch> batches(window);
  FeedStatus status = feed.next(batches[0], std::max<std::size_t>(range_cells, 1));
  if (status == FeedStatus::Failed) return err(IoError{0, std::string(kRowsNotConverted)});
  if (use_sst) share_texts(batches[0], prebuilt, sst);
  if (status == FeedStatus::End) {
    // One batch: rendered here, as a small sheet is.
    write_batch_rows(out, batches[0], fed);
    return sink.flush(out);
  }
  RangeRenderer renderer(window, [&](std::size_t j, XmlBuf& b) { write_batch_rows(b, batches[j % window], fed); });
  renderer.launch(0);
  std::size_t converted = 1, joined = 0;
  auto join = [&]() -> IoResult { return sink.put(renderer.take(joined++)); };
  while (status == FeedStatus::More) {
    while (joined < converted && renderer.done(joined))
      if (auto r = join(); !r) return r;
    if (converted - joined == window) {
      if (auto r = join(); !r) return r;
      continue;
    }
    RowBatch& batch = batches[converted % window];
    status = feed.next(batch, std::max<std::size_t>(range_cells, 1));
    if (status == FeedStatus::Failed) return err(IoError{0, std::string(kRowsNotConverted)});
    if (batch.rows.empty()) break;
    if (use_sst) share_texts(batch, prebuilt, sst);
    renderer.launch(converted++);
  }
  while (joined < converted)
    if (auto r = join(); !r) return r;
  return Unit{};
}

// Renders the sheet, handing the buffer to the sink after the head, after each
// row (or range of rows) and at the end, so the streaming form holds little
// more than a row (or a window of ranges) at a time.
template <class Sink>
IoResult render(const SheetModel& s, bool use_sst, bool emit_cached, bool prebuilt, SharedStringTable& sst,
                PartCounters& counters, WriteFeatures features, const ImageTable* images,
                const std::vector<PivotCacheEntry>& pivot_inputs, std::size_t range_cells, XmlBuf& out,
                RenderedSheet& result, Sink&& sink) {
  std::vector<RowModel> storage;
  const std::vector<RowModel>& rows = s.fed ? s.rows : ordered_rows(s.rows, storage);
  write_worksheet_root(out, needs_relationships_namespace(s));
  write_sheet_pr(out, s);
  write_dimension(out, s, s.fed ? fed_extent(s.fed->feed->facts()) : rows_extent(rows));
  write_sheet_view(out, s);
  write_format_and_cols(out, s);
  out += "<sheetData>";
  if (auto r = sink.flush(out); !r) return r;
  if (s.fed) {
    if (auto r = render_fed_rows(*s.fed, use_sst, prebuilt, sst, range_cells, out, sink); !r) return r;
  } else if (auto r = render_rows(rows, use_sst, emit_cached, prebuilt, sst, range_cells, out, sink); !r) {
    return r;
  }
  out += "</sheetData>";
  write_tail(out, s, counters, features, images, pivot_inputs, result);
  return sink.flush(out);
}

void merge_row_into(RowModel& into, RowModel&& later) {
  if (later.height) {
    into.height = later.height;
    into.custom_height = later.custom_height;
  }
  if (later.hidden) into.hidden = true;
  if (later.style) into.style = later.style;
  for (CellModel& c : later.cells) into.cells.push_back(std::move(c));
}

void sort_and_dedupe_cells(std::vector<CellModel>& cells) {
  bool sorted = true;
  for (std::size_t i = 1; i < cells.size() && sorted; ++i) sorted = cells[i - 1].column < cells[i].column;
  if (sorted) return;
  std::stable_sort(cells.begin(), cells.end(), [](const CellModel& a, const CellModel& b) { return a.column < b.column; });
  std::vector<CellModel> kept;
  kept.reserve(cells.size());
  for (CellModel& c : cells) {
    if (!kept.empty() && kept.back().column == c.column)
      kept.back() = std::move(c);  // a repeated column keeps the later cell
    else
      kept.push_back(std::move(c));
  }
  cells = std::move(kept);
}

}  // namespace

void share_row_texts(const std::vector<RowModel>& rows, SharedStringTable& sst) {
  cancel::Every look(4096);
  for (const RowModel& row : rows) {
    look.step();
    for (const CellModel& c : row.cells)
      if (c.value.kind == CellValue::Kind::Text) sst_intern(sst, truncate_cell_text(c.value.text));
  }
}

std::vector<RowRange> plan_row_ranges(const std::vector<RowModel>& rows, std::size_t range_cells) {
  std::vector<RowRange> ranges;
  if (range_cells == 0) range_cells = 1;
  std::size_t start = 0;
  std::size_t cells = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row of no cells still costs its element, so it counts as one.
    cells += std::max<std::size_t>(rows[i].cells.size(), 1);
    if (cells >= range_cells) {
      ranges.push_back({start, i + 1});
      start = i + 1;
      cells = 0;
    }
  }
  if (start < rows.size()) ranges.push_back({start, rows.size()});
  return ranges;
}

void write_page_margins(XmlBuf& out, const PageMarginsSpec& m) {
  const std::pair<const char*, double> sides[] = {{"<pageMargins left=\"", m.left}, {"\" right=\"", m.right},
                                                  {"\" top=\"", m.top},            {"\" bottom=\"", m.bottom},
                                                  {"\" header=\"", m.header},      {"\" footer=\"", m.footer}};
  for (const auto& [lead, v] : sides) {
    out += lead;
    write_float_text(out, v);
  }
  out += "\"/>";
}

std::optional<PaneSpec> parse_freeze_cell(std::string_view t) {
  std::size_t i = 0;
  std::uint32_t col = 0;
  while (i < t.size() && ((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z'))) {
    col = col * 26 + static_cast<std::uint32_t>((t[i] | 0x20) - 'a' + 1);
    ++i;
  }
  if (i == 0 || i == t.size()) return std::nullopt;
  if (t[i] == '+') ++i;
  if (i == t.size()) return std::nullopt;
  std::uint64_t row = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(t[i] - '0');
    if (row > 0xFFFFFFFFull) return std::nullopt;
  }
  if (row == 0) return std::nullopt;
  return PaneSpec{static_cast<std::uint32_t>(row), col};
}

void write_worksheet_root(XmlBuf& out, bool with_rels) {
  out += kXmlDecl;
  out += "\n<worksheet xmlns=\"";
  out += kNsMain;
  if (with_rels) {
    out += "\" xmlns:r=\"";
    out += kNsRel;
  }
  out += "\">";
}

const std::vector<RowModel>& ordered_rows(const std::vector<RowModel>& rows, std::vector<RowModel>& storage) {
  // A sheet of a million rows takes a while even to look at: every loop here
  // looks for a stop now and then.
  cancel::Every look(4096);
  bool ordered = true;
  for (std::size_t i = 0; i < rows.size() && ordered; ++i) {
    look.step();
    ordered = i == 0 || rows[i - 1].row < rows[i].row;
    const auto& cells = rows[i].cells;
    for (std::size_t j = 1; j < cells.size() && ordered; ++j) ordered = cells[j - 1].column < cells[j].column;
  }
  if (ordered) return rows;
  std::vector<const RowModel*> order;
  order.reserve(rows.size());
  for (const RowModel& r : rows) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(), [](const RowModel* a, const RowModel* b) { return a->row < b->row; });
  storage.clear();
  storage.reserve(rows.size());
  for (const RowModel* r : order) {
    look.step();
    if (!storage.empty() && storage.back().row == r->row)
      merge_row_into(storage.back(), RowModel(*r));
    else
      storage.push_back(*r);
  }
  for (RowModel& r : storage) {
    look.step();
    sort_and_dedupe_cells(r.cells);
  }
  return storage;
}

RenderedSheet emit_worksheet(const SheetModel& sheet, bool use_sst, bool emit_cached, bool prebuilt,
                             SharedStringTable& sst, PartCounters& counters, WriteFeatures features,
                             const ImageTable* images, const std::vector<PivotCacheEntry>& pivot_inputs, XmlBuf& out,
                             std::size_t range_cells) {
  out.clear();
  std::uint64_t cells = 0;
  for (const RowModel& r : sheet.rows) cells += r.cells.size();
  const std::uint64_t estimate = cells > (UINT64_MAX - 1024) / 48 ? UINT64_MAX : cells * 48 + 1024;
  if (estimate < (std::uint64_t{1} << 32)) out.reserve(static_cast<std::size_t>(estimate));
  RenderedSheet result;
  (void)render(sheet, use_sst, emit_cached, prebuilt, sst, counters, features, images, pivot_inputs, range_cells, out,
               result, BufferSink{out});
  return result;
}

Result<RenderedSheet, IoError> deflate_worksheet(const SheetModel& sheet, bool use_sst, bool emit_cached,
                                                 bool prebuilt, SharedStringTable& sst, PartCounters& counters,
                                                 WriteFeatures features, const ImageTable* images,
                                                 const std::vector<PivotCacheEntry>& pivot_inputs, TextDeflater& into,
                                                 XmlBuf& scratch, std::size_t range_cells, const PieceDrain& drain) {
  scratch.clear();
  into.known_size = std::max(into.known_size, fed_text_at_least(sheet));
  RenderedSheet result;
  if (auto r = render(sheet, use_sst, emit_cached, prebuilt, sst, counters, features, images, pivot_inputs,
                      range_cells, scratch, result, DeflaterSink{into, drain});
      !r)
    return err(std::move(r.error()));
  return result;
}

Result<RenderedSheet, IoError> stream_worksheet(ZipStreamWriter& stream, std::string_view part_name,
                                                const SheetModel& sheet, bool use_sst, bool emit_cached,
                                                SharedStringTable& sst, PartCounters& counters,
                                                WriteFeatures features, const ImageTable* images,
                                                const std::vector<PivotCacheEntry>& pivot_inputs, XmlBuf& scratch,
                                                std::size_t range_cells) {
  if (auto r = zip_stream_start_entry(stream, part_name, 8); !r) return err(std::move(r.error()));
  if (stream.open && stream.open->text) stream.open->text->known_size = fed_text_at_least(sheet);
  scratch.clear();
  RenderedSheet result;
  if (auto r = render(sheet, use_sst, emit_cached, false, sst, counters, features, images, pivot_inputs, range_cells,
                      scratch, result, StreamSink{stream});
      !r)
    return err(std::move(r.error()));
  if (auto r = zip_stream_finish_entry(stream); !r) return err(std::move(r.error()));
  return result;
}

namespace {

void grid_head(XmlBuf& out, const DenseGrid& g) {
  out += kXmlDecl;
  out += "\n<worksheet xmlns=\"";
  out += kNsMain;
  out += "\"><sheetPr><outlinePr summaryBelow=\"1\" summaryRight=\"1\"/><pageSetUpPr/></sheetPr><dimension ref=\"";
  if (g.rows > 0 && g.cols > 0) {
    out += "A1:";
    write_cell_ref(out, g.rows, g.cols);
  } else {
    out += "A1";
  }
  out += "\"/><sheetViews><sheetView workbookViewId=\"0\"><selection activeCell=\"A1\" sqref=\"A1\"/></sheetView>"
         "</sheetViews><sheetFormatPr baseColWidth=\"8\" defaultRowHeight=\"15\"/><sheetData>";
}

void grid_row(XmlBuf& out, const DenseGrid& g, std::uint32_t r) {
  out += "<row r=\"";
  write_u64(out, std::uint64_t{r} + 1);
  out += "\">";
  const std::vector<double>* values = g.values.get();
  const std::uint64_t base = std::uint64_t{r} * g.cols;
  const std::uint64_t have = values ? values->size() : 0;
  for (std::uint32_t c = 0; c < g.cols; ++c) {
    const std::uint64_t at = base + c;
    if (at >= have) break;  // a short value list is never read past
    const double v = (*values)[at];
    if (std::isnan(v)) continue;
    out += "<c r=\"";
    write_cell_ref(out, r + 1, c + 1);
    if (std::isinf(v)) {
      out += "\" t=\"e\"><v>#NUM!</v></c>";
      continue;
    }
    out += "\"><v>";
    write_float_text(out, v);
    out += "</v></c>";
  }
  out += "</row>";
}

constexpr std::string_view kGridTail =
    "</sheetData><pageMargins left=\"0.75\" right=\"0.75\" top=\"1\" bottom=\"1\" header=\"0.5\" footer=\"0.5\"/>"
    "</worksheet>";

}  // namespace

void write_grid_sheet(XmlBuf& out, const DenseGrid& g) {
  grid_head(out, g);
  cancel::Every look(4096);
  for (std::uint32_t r = 0; r < g.rows; ++r) {
    look.step();
    grid_row(out, g, r);
  }
  out += kGridTail;
}

IoResult stream_grid_sheet(ZipStreamWriter& stream, const DenseGrid& g, XmlBuf& scratch) {
  scratch.clear();
  grid_head(scratch, g);
  auto flush = [&]() -> IoResult {
    auto r = zip_stream_write(stream, scratch);
    scratch.clear();
    return r;
  };
  if (auto r = flush(); !r) return r;
  cancel::Every look(4096);
  for (std::uint32_t r = 0; r < g.rows; ++r) {
    look.step();
    grid_row(scratch, g, r);
    if (auto res = flush(); !res) return res;
  }
  scratch += kGridTail;
  return flush();
}

}  // namespace movir::write
