// The worksheet scanner: locating <sheetData>, cutting it into pieces,
// scanning them on the pool and merging the piece scans.
#include "turbo/scan/scan.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <unordered_set>

#include "ooxml/cellwalk.h"
#include "ooxml/closure.h"
#include "ooxml/xml.h"
#include "ooxml/markup.h"
#include "util/pool.h"

namespace movir::turbo {

using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::uint64_t kMaxDataRows = 1'048'575;  // sheet rows 2 .. 1,048,576


// Appends entries [0, cnt) of piece column `src` to `dst` (same state), string
// ids renumbered through `table`; entries past src's end are null.
void append_same_state(ColumnBuffer& dst, const ColumnBuffer& src, std::uint64_t cnt,
                       const std::vector<std::uint32_t>& table) {
  const std::uint64_t have = std::min<std::uint64_t>(src.size(), cnt);
  switch (src.state) {
    case ColumnBuffer::State::Number:
      if (dst.bit_count % 64 == 0) {
        // Word-aligned: values and validity words are copied whole.
        dst.numbers.append(src.numbers.data(), have);
        const std::uint64_t words = (have + 63) / 64;
        dst.validity.append(src.validity.data(), words);
        if (have % 64) dst.validity.back() &= (std::uint64_t{1} << (have % 64)) - 1;
        dst.bit_count += have;
      } else {
        // Values copied whole, validity words shifted into place: bits past
        // a column's count are always clear, so or-ing them in is enough.
        dst.numbers.append(src.numbers.data(), have);
        const std::uint64_t at = dst.bit_count;
        const unsigned shift = static_cast<unsigned>(at % 64);
        dst.bit_count += have;
        dst.validity.resize((dst.bit_count + 63) / 64, 0);
        const std::uint64_t words = (have + 63) / 64;
        for (std::uint64_t k = 0; k < words; ++k) {
          std::uint64_t w = src.validity[k];
          if (k + 1 == words && have % 64) w &= (std::uint64_t{1} << (have % 64)) - 1;
          const std::uint64_t d = at / 64 + k;
          dst.validity[d] |= w << shift;
          if (d + 1 < dst.validity.size()) dst.validity[d + 1] |= w >> (64 - shift);
        }
      }
      break;
    case ColumnBuffer::State::Text:
      dst.ids.reserve(dst.ids.size() + cnt);
      for (std::uint64_t i = 0; i < have; ++i) {
        const std::int32_t id = src.ids[i];
        dst.ids.push_back(id < 0 ? -1 : static_cast<std::int32_t>(table[static_cast<std::size_t>(id)]));
      }
      break;
    case ColumnBuffer::State::Mixed:
      dst.cells.reserve(dst.cells.size() + cnt);
      for (std::uint64_t i = 0; i < have; ++i) {
        MixedCell cell = src.cells[i];
        if (cell.tag == MixedCell::Text) cell.text_id = table[cell.text_id];
        dst.cells.push_back(cell);
      }
      break;
    case ColumnBuffer::State::Empty: break;
  }
  dst.pad_to(dst.size() + (cnt - have));
}

// The entries of a piece column as mixed cells, renumbered.
void append_as_mixed(ColumnBuffer& dst, const ColumnBuffer& src, std::uint64_t cnt,
                     const std::vector<std::uint32_t>& table) {
  const std::uint64_t have = std::min<std::uint64_t>(src.size(), cnt);
  for (std::uint64_t i = 0; i < have; ++i) {
    MixedCell cell;
    switch (src.state) {
      case ColumnBuffer::State::Number:
        if (src.valid_at(i)) cell = MixedCell{MixedCell::Number, 0, src.numbers[i]};
        break;
      case ColumnBuffer::State::Text:
        if (src.ids[i] >= 0) cell = MixedCell{MixedCell::Text, table[static_cast<std::size_t>(src.ids[i])], 0};
        break;
      case ColumnBuffer::State::Mixed:
        cell = src.cells[i];
        if (cell.tag == MixedCell::Text) cell.text_id = table[cell.text_id];
        break;
      default: break;
    }
    dst.cells.push_back(cell);
  }
  dst.pad_to(dst.size() + (cnt - have));
}

// Rows a merged column has room for.
std::uint64_t rows_room(const ColumnBuffer& g) {
  switch (g.state) {
    case ColumnBuffer::State::Number: return g.numbers.capacity();
    case ColumnBuffer::State::Text: return g.ids.capacity();
    case ColumnBuffer::State::Mixed: return g.cells.capacity();
    case ColumnBuffer::State::Empty: break;
  }
  return 0;
}

// Appends the piece column `s` (null: the piece has no such column), its
// rows placed from `off` on, to the merged column `g`. `first`: the piece
// is the first to be merged, whose column is taken over whole at row 0.
// `rows`: the rows `g` will hold in the end, or, when not known yet (pieces
// merged as they come), 0, and room grows fourfold, or at once to `expect`
// (the rows the sheet seems to hold) when that is more.
void merge_column(ColumnBuffer& g, ColumnBuffer* s, bool first, std::uint64_t off, std::uint64_t cnt,
                  const std::vector<std::uint32_t>& table, std::uint64_t rows, std::uint64_t expect = 0) {
  const auto make_room = [&] {
    // Every merged column ends padded to the sheet's row count: its storage
    // is taken at that size once, instead of growing (and being copied) with
    // every piece appended.
    if (rows) return g.reserve(rows);
    const std::uint64_t need = std::max(off, g.size()) + cnt;
    // Four times the room at each step: a column of a long sheet is copied
    // a third of its length in all instead of once, and room never filled
    // is never touched.
    if (rows_room(g) < need) g.reserve(std::max({need, 4 * rows_room(g), expect}));
  };
  if (!s || s->state == ColumnBuffer::State::Empty) {
    g.pad_to(off + cnt);
    if (s) *s = ColumnBuffer{};
    return;
  }
  if (g.state == ColumnBuffer::State::Empty) {
    if (first && off == 0) {
      g = std::move(*s);
      if (g.size() > cnt) {  // a malformed piece: keep its first cnt entries
        ColumnBuffer trimmed;
        trimmed.state = g.state;
        append_same_state(trimmed, g, cnt, table);
        g = std::move(trimmed);
      }
      if (rows || expect) g.reserve(rows ? rows : expect);
      return;
    }
    g.state = s->state;
  }
  if (g.state == s->state) {
    make_room();
    g.pad_to(off);
    append_same_state(g, *s, cnt, table);
  } else {
    if (g.state != ColumnBuffer::State::Mixed) g.to_mixed();
    make_room();
    g.pad_to(off);
    append_as_mixed(g, *s, cnt, table);
  }
  *s = ColumnBuffer{};
}

// Renumbering of a piece interner into the merged one (identity when the
// merged interner is taken over whole).
std::vector<std::uint32_t> renumber(StringInterner& merged, const StringInterner& piece) {
  std::vector<std::uint32_t> table(piece.size());
  for (std::uint32_t n = 0; n < piece.size(); ++n) table[n] = merged.intern(piece.get(n));
  return table;
}

// A piece's row dimensions into `out`, the first of a row winning: those of
// its leading rows without a number each numbered past `before`, the
// number of the row before the piece, then the rest as numbered.
void add_row_dims(SheetScan& out, SheetScan& p, std::uint64_t before, std::unordered_set<std::uint32_t>& seen) {
  for (RowDims d : p.follow_dims) {
    d.row = static_cast<std::uint32_t>(std::min<std::uint64_t>(before + d.row, UINT32_MAX));
    if (seen.insert(d.row).second) out.row_dims.push_back(d);
  }
  p.follow_dims.clear();
  for (const auto& d : p.row_dims)
    if (seen.insert(d.row).second) out.row_dims.push_back(d);
}

// Merges everything of piece `p` but its value columns into `out`: strings
// (the first piece's interner is taken over whole), cell formats, formulas,
// cell errors and row dimensions (the first of a row wins), rows placed from
// `off` and records shifted by `roff`. Gives the renumbering of the piece's
// strings, and leaves the piece its value columns and row count alone.
std::vector<std::uint32_t> merge_records(SheetScan& out, SheetScan& p, bool first, std::uint64_t off,
                                         std::uint32_t roff, std::uint64_t ncols, const ScanOptions& opts,
                                         std::unordered_set<std::uint32_t>& dims_seen) {
  const std::uint64_t cnt = p.row_count;
  std::vector<std::uint32_t> table;
  if (first) {
    table.resize(p.strings.size());
    std::iota(table.begin(), table.end(), 0u);
    out.strings = std::move(p.strings);
  } else {
    table = renumber(out.strings, p.strings);
  }
  p.strings = StringInterner{};
  if (opts.want_styles) {
    // Lists stop at their last non-zero format, as the pieces' do: zeros are
    // written only in front of a non-zero entry, never after one.
    for (std::uint64_t c = 0; c < p.style_ids.size() && c < ncols; ++c) {
      const auto& src = p.style_ids[c];
      std::uint64_t keep = std::min<std::uint64_t>(src.size(), cnt);
      while (keep > 0 && src[keep - 1] == 0) --keep;
      if (keep == 0) continue;
      auto& list = out.style_ids[c];
      if (list.size() < off) list.resize(off, 0);
      list.insert(list.end(), src.begin(), src.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    p.style_ids = {};
  }
  if (opts.want_formulas) {
    std::vector<std::uint32_t> ftable;
    if (first) {
      ftable.resize(p.formula_texts.size());
      std::iota(ftable.begin(), ftable.end(), 0u);
      out.formula_texts = std::move(p.formula_texts);
    } else {
      ftable = renumber(out.formula_texts, p.formula_texts);
    }
    for (FormulaRecord rec : p.formulas) {
      if (rec.kind == FormulaKind::Shared) rec.row_shift = rec.col_shift = 0;
      else rec.text = ftable[rec.text];
      rec.row += roff;
      out.formulas.push_back(rec);
    }
    for (SharedFormulaAnchor a : p.shared_anchors) {
      a.text = ftable[a.text];
      a.row += roff;
      out.shared_anchors.push_back(a);
    }
  }
  for (auto& e : p.cell_errors) {
    e.row += roff;
    out.cell_errors.push_back(std::move(e));
  }
  if (opts.want_row_dims) {
    // Rows in order without numbers follow the header row, row 1, and the
    // data rows of the pieces before.
    add_row_dims(out, p, std::uint64_t{roff} + 1, dims_seen);
  }
  // Only the value columns and the row count are left: the rest is dropped
  // as soon as copied.
  SheetScan kept;
  kept.columns = std::move(p.columns);
  kept.row_count = p.row_count;
  p = std::move(kept);
  return table;
}

}  // namespace

Result<std::optional<ooxml::cellwalk::CellData>, TurboError> locate_sheet_data(std::string_view part,
                                                                                std::string_view part_name) {
  // The end is the walk's to find: the cell data runs on to the part's end
  // as far as the bytes tell.
  return ooxml::cellwalk::cell_data_at(part, part_name);
}

Result<ooxml::cellwalk::CellData, TurboError> find_sheet_data(std::string_view part, std::string_view part_name) {
  auto range = locate_sheet_data(part, part_name);
  if (!range) return err(std::move(range).error());
  if (!*range) return err(TurboError::format("missing <sheetData> in worksheet"));
  return **range;
}

std::vector<ChunkSpan> cut_pieces(std::string_view part, std::uint64_t f, std::uint64_t e, std::uint64_t chunk_count,
                                  std::string_view prefix) {
  // The first piece begins at the first row element, so that the header row
  // is always the first piece's first row whatever comes before it, when
  // only blanks stand there. Anything else before it (a comment that may
  // hold the row start found, an element that may be a row of the sheet's
  // namespace, text whose bytes are to be read as UTF-8) is read too, by the
  // first piece from the cell data's start (see cellwalk::Walk::first_row).
  // Rows are cut where they start under the cell data's own prefix.
  const std::size_t first_row = markup::find_row_start(part, f, e, prefix);
  bool blanks_first = first_row != npos;
  for (std::size_t i = f; blanks_first && i < first_row; ++i) blanks_first = ooxml::xml::is_space(part[i]);
  std::vector<std::uint64_t> cuts{blanks_first ? first_row : f};
  if (chunk_count >= 2 && first_row != npos) {
    const unsigned __int128 width = e - f;
    for (std::uint64_t i = 1; i < chunk_count; ++i) {
      const std::uint64_t h = f + static_cast<std::uint64_t>(width * i / chunk_count);
      const std::size_t t = markup::find_row_start(part, h, e, prefix);
      if (t != npos && t > cuts.back()) cuts.push_back(t);
    }
  }
  cuts.push_back(std::max<std::uint64_t>(e, cuts.back()));
  std::vector<ChunkSpan> out;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) out.push_back(ChunkSpan{cuts[i], cuts[i + 1], i == 0});
  return out;
}

std::optional<TurboError> check_around(std::string_view part, const ooxml::cellwalk::CellData& data,
                                       std::optional<std::uint64_t> data_end, std::string_view part_name,
                                       std::optional<ooxml::sheettext::Around>* plain) {
  if (!data.self_closing && !data_end)
    return ooxml::fault_error(part_name, ooxml::unclosed(data.name, part.size(), part.size()));
  const std::size_t end = data.self_closing ? npos : static_cast<std::size_t>(*data_end);
  if (!plain) {
    if (auto f = ooxml::sheettext::around_fault(part, end)) return ooxml::fault_error(part_name, *f);
    return std::nullopt;
  }
  auto around = ooxml::sheettext::plain_around(part, end);
  if (!around) return ooxml::fault_error(part_name, around.error());
  plain->emplace(std::move(around).value());
  return std::nullopt;
}

Result<SheetScan, TurboError> scan_sheet(std::string_view part, std::uint64_t chunk_count,
                                         const SharedStrings* shared, const ScanOptions& opts) {
  auto range = find_sheet_data(part, opts.part_name);
  if (!range) return err(std::move(range).error());
  return scan_sheet(part, *range, chunk_count, shared, opts);
}

namespace {

// The pieces scanned as one parallel map on the pool, in piece order.
std::vector<std::optional<Result<SheetScan, TurboError>>> scan_pieces(std::string_view part,
                                                                     const std::vector<ChunkSpan>& pieces,
                                                                     const SharedStrings* shared,
                                                                     const ScanOptions& opts) {
  std::vector<std::optional<Result<SheetScan, TurboError>>> results(pieces.size());
  pool::for_each_index(pieces.size(), [&](std::size_t i) {
    results[i].emplace(scan_rows_chunk(part, pieces[i], shared, opts));
  });
  return results;
}

}  // namespace

Result<SheetScan, TurboError> scan_sheet(std::string_view part, const ooxml::cellwalk::CellData& data,
                                         std::uint64_t chunk_count, const SharedStrings* shared,
                                         const ScanOptions& given) {
  ScanOptions opts = given;
  ooxml::sheettext::Namespaces scope;
  if (!opts.namespaces) {
    scope = ooxml::sheettext::cell_data_namespaces(part.substr(0, data.begin));
    opts.namespaces = &scope;
  }
  opts.data_head = part.substr(0, data.begin);
  // The cell data closes where the walk of its last piece meets its own end
  // tag: the pieces are cut before the first end tag found by bytes (which
  // may stand in an element of another namespace, or be no end tag at all;
  // not looked for when there is one piece), and the last runs on to the
  // part's end.
  std::vector<ChunkSpan> pieces;
  if (!data.self_closing) {
    std::size_t cut_end = data.end;
    if (chunk_count >= 2) {
      const std::size_t close = ooxml::find_end_tag(part, data.end_tag(), data.begin);
      if (close != npos) cut_end = std::min(cut_end, close);
    }
    pieces = cut_pieces(part, data.begin, cut_end, chunk_count, data.prefix());
    pieces.back().end = part.size();
    pieces.back().last = true;
  }
  // The text around the cell data, read once its end is known.
  const auto finish = [&](Result<SheetScan, TurboError> scan,
                          std::optional<std::uint64_t> data_end) -> Result<SheetScan, TurboError> {
    if (!scan) return scan;
    std::optional<ooxml::sheettext::Around> around;
    if (auto e = check_around(part, data, data_end, opts.part_name, opts.want_around ? &around : nullptr))
      return err(std::move(*e));
    scan->data_end = data_end;
    scan->plain_around = std::move(around);
    return scan;
  };
  if (!opts.placed_header) {
    auto results = scan_pieces(part, pieces, shared, opts);
    std::vector<SheetScan> scans;
    scans.reserve(results.size());
    RowOrder order;
    // The first error, or the first piece whose rows are out of order, in
    // piece order: what comes after it is not read the same way.
    for (auto& r : results) {
      if (!*r) return err(std::move(*r).error());
      if (!order.add(**r)) break;
      scans.push_back(std::move(**r));
    }
    results.clear();
    if (order.in_order()) {
      const std::optional<std::uint64_t> data_end = scans.empty() ? std::nullopt : scans.back().data_end;
      return finish(merge_scans(std::move(scans), opts), data_end);
    }
    ScanOptions placed = opts;
    placed.placed_header = order.header();
    return scan_sheet(part, data, chunk_count, shared, placed);
  }
  // The header row is the sheet's top row, which only the whole sheet shows:
  // a sheet whose first row is not its top is scanned once more, with that
  // row's number.
  ScanOptions placed = opts;
  while (true) {
    std::optional<std::uint64_t> top;
    {
      auto results = scan_pieces(part, pieces, shared, placed);
      PlacedMerger merger(placed);
      std::optional<std::uint64_t> data_end;
      for (auto& r : results) {
        if (!*r) return err(std::move(*r).error());
        data_end = (**r).data_end;
        merger.add(std::move(**r));
        r.reset();
        if (merger.failed()) break;
      }
      if (!merger.failed()) top = merger.top_header();
      if (!top) return finish(merger.finish(), data_end);
    }
    placed.placed_header = top;
  }
}

Result<SheetScan, TurboError> merge_scans(std::vector<SheetScan>&& P, const ScanOptions& opts) {
  SheetScan out;
  if (P.empty()) return out;
  std::uint64_t ncols = 0;
  for (const auto& p : P) ncols = std::max(ncols, p.col_count);
  out.header_names = std::move(P[0].header_names);

  std::vector<std::size_t> order(P.size());
  std::iota(order.begin(), order.end(), 0);
  std::vector<std::uint64_t> offset(P.size(), 0);
  std::vector<std::uint64_t> record_offset(P.size(), 0);
  const bool numbered = std::any_of(P.begin(), P.end(), [](const SheetScan& p) { return p.first_data_row != 0; });
  if (numbered) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return P[a].first_data_row < P[b].first_data_row; });
    for (std::size_t i = 0; i < P.size(); ++i) offset[i] = P[i].first_data_row;
  } else {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < P.size(); ++i) {
      offset[i] = record_offset[i] = sum;
      sum += P[i].row_count;
    }
    // Rows placed by position alone: their sheet row numbers show only now.
    if (sum > kMaxDataRows)
      return err(TurboError::format("row number 1048577 exceeds the sheet limit of 1048576"));
  }
  std::uint64_t nrows = 0;
  for (std::size_t i = 0; i < P.size(); ++i) nrows = std::max(nrows, offset[i] + P[i].row_count);

  out.columns.resize(ncols);
  if (opts.want_styles) out.style_ids.resize(ncols);
  // Everything but the value columns, piece by piece in order; the string
  // numbering of each piece is settled here, so that the columns can then be
  // merged each on its own, all at once.
  std::vector<std::vector<std::uint32_t>> tables(P.size());
  bool first = true;
  std::unordered_set<std::uint32_t> dims_seen;
  for (const std::size_t pi : order) {
    SheetScan& p = P[pi];
    const std::uint64_t off = offset[pi];
    const auto roff = static_cast<std::uint32_t>(record_offset[pi]);
    tables[pi] = merge_records(out, p, first, off, roff, ncols, opts, dims_seen);
    first = false;
  }

  // Each column takes its pieces in order, as the row-by-row result would
  // hold them; a piece's column is dropped once appended.
  pool::for_each_index(static_cast<std::size_t>(ncols), [&](std::size_t c) {
    for (std::size_t k = 0; k < order.size(); ++k) {
      SheetScan& p = P[order[k]];
      merge_column(out.columns[c], c < p.columns.size() ? &p.columns[c] : nullptr, k == 0, offset[order[k]],
                   p.row_count, tables[order[k]], nrows);
    }
  });
  for (auto& G : out.columns) G.pad_to(nrows);
  std::stable_sort(out.row_dims.begin(), out.row_dims.end(),
                   [](const RowDims& a, const RowDims& b) { return a.row < b.row; });
  out.row_count = nrows;
  out.col_count = ncols;
  out.first_data_row = 0;
  return out;
}

void ScanMerger::add(SheetScan&& p, std::uint64_t reached) {
  if (!order_.add(p)) return;
  const bool numbered = p.first_data_row != 0;
  numbered_ = numbered_ || numbered;
  const std::uint64_t off = numbered ? p.first_data_row : placed_;
  const std::uint64_t cnt = p.row_count;
  placed_ += cnt;
  // The rows the whole text would hold at the rate seen so far, and an
  // eighth more. The text's size is the one the zip lists, which may be
  // false, so the room taken on it stays within sixteen times the rows seen
  // (the columns grow fourfold without it) and the sheet's limit.
  std::uint64_t expect = 0;
  if (text_bytes_ > reached && reached > 0) {
    const auto seen = static_cast<long double>(off + cnt);
    const long double judged = seen / static_cast<long double>(reached) * static_cast<long double>(text_bytes_);
    expect = static_cast<std::uint64_t>(std::min({judged * 1.125L, seen * 16, static_cast<long double>(kMaxDataRows)}));
  }
  ncols_ = std::max(ncols_, p.col_count);
  out_.columns.resize(ncols_);
  if (opts_.want_styles) out_.style_ids.resize(ncols_);
  if (first_) out_.header_names = std::move(p.header_names);
  const auto table = merge_records(out_, p, first_, off, static_cast<std::uint32_t>(numbered ? 0 : off), ncols_, opts_,
                                   dims_seen_);
  for (std::uint64_t c = 0; c < ncols_; ++c)
    merge_column(out_.columns[c], c < p.columns.size() ? &p.columns[c] : nullptr, first_, off, cnt, table, 0,
                 expect);
  nrows_ = std::max(nrows_, off + cnt);
  first_ = false;
}

Result<SheetScan, TurboError> ScanMerger::finish() {
  if (!order_.in_order()) return err(TurboError::format("rows out of order"));  // never shown: the sheet is read again
  // Rows placed by position alone: their sheet row numbers show only now.
  if (!numbered_ && placed_ > kMaxDataRows)
    return err(TurboError::format("row number 1048577 exceeds the sheet limit of 1048576"));
  for (auto& g : out_.columns) g.pad_to(nrows_);
  std::stable_sort(out_.row_dims.begin(), out_.row_dims.end(),
                   [](const RowDims& a, const RowDims& b) { return a.row < b.row; });
  out_.row_count = nrows_;
  out_.col_count = ncols_;
  out_.first_data_row = 0;
  return std::move(out_);
}

bool RowOrder::add(const SheetScan& p) {
  if (!in_order_) return false;
  const PieceRows& rows = p.rows;
  if (first_) header_ = rows.header;
  first_ = false;
  numbered_ = numbered_ || rows.numbered;
  unnumbered_ = unnumbered_ || rows.unnumbered;
  // Rows numbered and not, or a row at or above the header row, or a piece
  // whose first row is not after the last row of the pieces before it.
  // Or rows without numbers whose cells say rows other than where the
  // pieces before them end, or that follow a header row numbered other than
  // 1 (their data rows start below it).
  if (rows.out_of_order || (numbered_ && unnumbered_) || (rows.first_number && *rows.first_number <= header()) ||
      (unnumbered_ && header() != 1) || (rows.ref_shift && (numbered_ || *rows.ref_shift != rows_))) {
    in_order_ = false;
    return false;
  }
  rows_ += p.row_count;
  if (rows.numbered && p.row_count > 0) {
    if (last_ && p.first_data_row <= *last_) {
      in_order_ = false;
      return false;
    }
    last_ = p.first_data_row + p.row_count - 1;
  }
  return true;
}

void PlacedMerger::add(SheetScan&& p) {
  if (error_) return;
  PlacedPiece& placed = p.placed;
  // Rows without a number that lead the piece follow the last row so far.
  const std::uint64_t before = last_number_;
  if (placed.follow_rows > 0) {
    if (before + placed.follow_rows > kMaxDataRows + 1) {
      error_ = TurboError::format("row number 1048577 exceeds the sheet limit of 1048576");
      return;
    }
    if (placed.follow_span > 0) {
      const std::uint64_t last = before + placed.follow_span;
      nrows_ = std::max(nrows_, (last < 2 ? 0 : last - 2) + 1);
    }
  }
  last_number_ = placed.last_number.value_or(before + placed.follow_rows);
  nrows_ = std::max(nrows_, placed.rows_end);

  if (placed.top) top_ = std::min(top_.value_or(*placed.top), *placed.top);

  ncols_ = std::max(ncols_, p.col_count);
  out_.columns.resize(ncols_);
  column_end_.resize(ncols_, 0);
  if (opts_.want_styles) out_.style_ids.resize(ncols_);
  // The first row with the header row's number names the columns as the
  // header row of a sheet in order does, a blank cell past its named ones
  // naming nothing; each later one renames the columns its cells are in.
  auto& names = out_.header_names;
  for (std::size_t k = 0; k < placed.header_rows.size(); ++k) {
    const bool first_names = !named_;
    named_ = true;
    const std::size_t to = k + 1 < placed.header_rows.size() ? placed.header_rows[k + 1] : placed.header_cells.size();
    for (std::size_t i = placed.header_rows[k]; i < to; ++i) {
      HeaderCell& h = placed.header_cells[i];
      if (h.blank && first_names && h.col >= names.size()) continue;
      if (names.size() <= h.col) names.resize(h.col + 1);
      names[h.col] = std::move(h.text);
    }
  }
  std::vector<std::uint32_t> table, ftable;
  if (first_) {
    out_.strings = std::move(p.strings);
    out_.formula_texts = std::move(p.formula_texts);
  } else {
    table = renumber(out_.strings, p.strings);
    ftable = renumber(out_.formula_texts, p.formula_texts);
  }
  const auto text_of = [&](std::uint32_t n) { return first_ ? n : table[n]; };
  const auto formula_text_of = [&](std::uint32_t n) { return first_ ? n : ftable[n]; };
  for (const PlacedCell& c : placed.cells) {
    const std::uint64_t number = before + 1 + c.row;
    const std::uint64_t t = !c.follows ? c.row : number < 2 ? 0 : number - 2;
    MixedCell value = c.value;
    if (value.tag == MixedCell::Text) value.text_id = text_of(value.text_id);
    out_.columns[c.col].set(t, value);
    if (opts_.want_styles) {
      auto& list = out_.style_ids[c.col];
      if (list.size() > t) list[t] = c.style;
      else if (c.style != 0) {
        list.resize(t, 0);
        list.push_back(c.style);
      }
    }
    // The records of an earlier cell at this position go with it; a cell
    // below every one placed in its column so far replaces none.
    const std::uint64_t key = t << 32 | c.col;
    std::uint64_t& end = column_end_[c.col];
    if (t < end) {
      if (const auto at = held_.find(key); at != held_.end()) {
        if (at->second.formula >= 0) formula_gone_[static_cast<std::size_t>(at->second.formula)] = 1;
        if (at->second.error >= 0) error_gone_[static_cast<std::size_t>(at->second.error)] = 1;
        held_.erase(at);
      }
    }
    end = std::max(end, t + 1);
    if (c.anchor >= 0) {
      // A shared formula's text stays for the cells that share it, though
      // a later cell takes the place of the one that gave it.
      SharedFormulaAnchor a = p.shared_anchors[static_cast<std::size_t>(c.anchor)];
      a.text = formula_text_of(a.text);
      a.row = static_cast<std::uint32_t>(t);
      out_.shared_anchors.push_back(a);
    }
    if (c.formula < 0 && c.error < 0) continue;
    Held& held = held_[key];
    if (c.formula >= 0) {
      FormulaRecord rec = p.formulas[static_cast<std::size_t>(c.formula)];
      if (rec.kind != FormulaKind::Shared) rec.text = formula_text_of(rec.text);
      rec.row = static_cast<std::uint32_t>(t);
      held.formula = static_cast<std::int64_t>(out_.formulas.size());
      out_.formulas.push_back(rec);
      formula_gone_.push_back(0);
    }
    if (c.error >= 0) {
      TypedCellError e = std::move(p.cell_errors[static_cast<std::size_t>(c.error)]);
      e.row = static_cast<std::uint32_t>(t);
      held.error = static_cast<std::int64_t>(out_.cell_errors.size());
      out_.cell_errors.push_back(std::move(e));
      error_gone_.push_back(0);
    }
  }
  if (opts_.want_row_dims) {
    add_row_dims(out_, p, before, dims_seen_);
  }
  first_ = false;
}

std::optional<std::uint64_t> PlacedMerger::top_header() const {
  if (top_ && opts_.placed_header && *top_ != *opts_.placed_header) return top_;
  return std::nullopt;
}

namespace {

// The entries of `list` whose mark in `gone` is clear, in order.
template <class T>
void drop_gone(std::vector<T>& list, const std::vector<char>& gone) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (gone[i]) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.resize(kept);
}

}  // namespace

Result<SheetScan, TurboError> PlacedMerger::finish() {
  if (error_) return err(std::move(*error_));
  for (auto& g : out_.columns) {
    g.settle();
    g.pad_to(nrows_);
  }
  for (auto& list : out_.style_ids)
    while (!list.empty() && list.back() == 0) list.pop_back();
  drop_gone(out_.formulas, formula_gone_);
  drop_gone(out_.cell_errors, error_gone_);
  std::stable_sort(out_.row_dims.begin(), out_.row_dims.end(),
                   [](const RowDims& a, const RowDims& b) { return a.row < b.row; });
  out_.row_count = nrows_;
  out_.col_count = ncols_;
  out_.first_data_row = 0;
  out_.placed = PlacedPiece{};
  out_.rows = PieceRows{};
  return std::move(out_);
}

}  // namespace movir::turbo
