// Fuzz target: the reading API's xlsx reader. The first byte picks the mode:
// even, the rest is a worksheet part read into a range (bit 1 borrows the
// shared strings, bit 2 starts at row 3); odd, the rest is a whole package
// whose every sheet and table is read. Nothing may crash, every stored cell
// must lie inside the bounds and every text of the range's own must be valid
// UTF-8 (shared-string texts are as the file has them). Each range
// read is also selected, typed and converted into a record batch whose
// columns all have the selection's row count.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "formats/xlsx/cells.h"
#include "reading/batch.h"
#include "reading/excelreader.h"
#include "reading/selection.h"
#include "util/utf8.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Ranges of a million rows are valid input but slow every run down.
bool has_long_number(std::string_view s) {
  int run = 0;
  for (char c : s) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= 5) return true;
  }
  return false;
}

void check(const movir::formats::Range& r) {
  std::uint64_t n = 0;
  r.for_each([&](std::uint64_t row, std::uint64_t col, const movir::formats::Cell& c) {
    require(row < r.height() && col < r.width());
    require(r.at(row, col).has_value());
    if (c.kind == movir::formats::CellKind::String || c.kind == movir::formats::CellKind::SharedString ||
        c.kind == movir::formats::CellKind::DateTimeIso)
      // Texts of the shared-string table are held as the file has them, and
      // made valid UTF-8 where they are read out.
      require(movir::utf8::valid(r.text(c)) || c.kind == movir::formats::CellKind::SharedString || c.in_table);
    ++n;
  });
  require(n == r.stored());
  // Header row, then without one; guessing may refuse a mix, never crash.
  for (bool header : {true, false}) {
    movir::reading::LoadOptions opts;
    if (!header) opts.header_row.reset();
    auto sel = movir::reading::build_sheet_selection(r, opts);
    if (!sel) continue;
    // No callable here, so the rows always resolve.
    const auto rows = *movir::reading::resolve_skip_rows(sel->options.skip_rows, sel->offset(), sel->limit);
    auto batch = movir::reading::build_record_batch(sel->columns, sel->range, rows, false, false);
    movir::reading::take_dtype_promotions();
    if (!batch) continue;
    for (const auto& col : batch->columns()) require(static_cast<std::uint64_t>(col->length()) == rows.size());
    auto with_errors = movir::reading::build_record_batch_with_errors(sel->columns, sel->range, sel->offset(),
                                                                      sel->limit, true);
    if (!with_errors) continue;
    const std::uint64_t span = sel->limit > sel->offset() ? sel->limit - sel->offset() : 0;
    for (const auto& col : with_errors->first.columns()) require(static_cast<std::uint64_t>(col->length()) == span);
    for (const auto& e : with_errors->second) require(e.row >= sel->offset() && e.row < sel->limit);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t knobs = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (knobs & 1) {
    auto bytes = std::make_shared<movir::mem::ByteVec>(rest.begin(), rest.end());
    auto opened = movir::reading::open_format(movir::formats::FileFormat::Xlsx, bytes);
    if (!opened) return 0;
    auto& wb = **opened;
    if (knobs & 4) wb.set_header(movir::formats::HeaderSetting{2u});
    for (const auto& s : wb.sheets()) {
      require(movir::utf8::valid(s.name));
      if (auto r = (knobs & 2) ? wb.read_range_by_ref(s.name) : wb.read_range(s.name)) check(*r);
    }
    if (wb.load_tables())
      for (const auto& t : wb.tables())
        if (auto d = wb.table(t.name)) check(d->data);
    return 0;
  }
  if (has_long_number(rest)) return 0;
  static const auto shared = [] {
    auto t = std::make_shared<movir::formats::TextTable>();
    t->strings = movir::package::scan_shared_strings("<sst><si><t>a</t></si><si><r><t>b&amp;</t></r></si></sst>").value();
    return std::shared_ptr<const movir::formats::TextTable>(t);
  }();
  static const std::vector<movir::formats::xlsx::NumberShape> shapes = {
      movir::formats::xlsx::NumberShape::Plain, movir::formats::xlsx::NumberShape::Date,
      movir::formats::xlsx::NumberShape::Duration};
  movir::formats::xlsx::CellContext ctx;
  ctx.shared = shared;
  ctx.borrow = knobs & 2;
  ctx.shapes = &shapes;
  if (knobs & 4) ctx.exact_row = 2;
  if (auto r = movir::formats::xlsx::scan_sheet_cells(rest, ctx)) check(*r);
  return 0;
}
