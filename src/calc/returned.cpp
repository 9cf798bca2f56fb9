/*
 * Works out which area an argument or a result stands for, and computes areas for ":" and INDEX.
 * Handlers leave their reference in the place ctx.returned points to, and leave nothing when it is
 * null. range_between and index_area turn areas into rectangles of 0-based inclusive bounds,
 * compute there, and come back through area_covering, which restores whole rows and columns but
 * not "$" markers.
 */
#include "calc/returned.h"

#include <algorithm>

#include "calc/chars.h"
#include "calc/grid.h"

namespace movir::calc {

void return_reference(const EvalContext& ctx, Reference ref) {
  if (ctx.returned) ctx.returned->ref = std::move(ref);
}

std::optional<Reference> argument_reference(const EvalContext& ctx, const Arg& arg) {
  if (reference_area(arg)) return *arg.reference;
  if (!is_range_value(arg)) return std::nullopt;
  const ArrayValue& a = arg.value.as_array();
  // The result below is a LocalRef, which names no sheet, so an array from another sheet cannot be
  // expressed. A zero extent would put the last row or column before the origin.
  if (a.origin_sheet != ctx.sheet || a.logical_rows() == 0 || a.logical_cols() == 0) return std::nullopt;
  // Summed in 64 bits so the sheet limit test sees the true end: origin row 4 with 3 logical rows
  // ends at row 6.
  const std::uint64_t last_row = std::uint64_t(a.origin_row) + a.logical_rows() - 1;
  const std::uint64_t last_col = std::uint64_t(a.origin_col) + a.logical_cols() - 1;
  if (last_row >= kSheetRows || last_col >= kSheetCols) return std::nullopt;
  return Reference{LocalRef{area_covering({a.origin_row, std::uint32_t(last_row), a.origin_col,
                                           std::uint32_t(last_col)})}};
}

void return_argument_reference(const EvalContext& ctx, const Arg& arg) {
  if (!ctx.returned) return;
  // When the argument is no reference, whatever the place already holds stays.
  if (auto ref = argument_reference(ctx, arg)) ctx.returned->ref = std::move(*ref);
}

const Area& sheet_area(const Reference& ref) {
  if (const auto* s = std::get_if<SheetAreaRef>(&ref)) return s->area;
  // Any other kind of reference makes std::get throw, so callers must pass an area on a sheet.
  return std::get<LocalRef>(ref).area;
}

Reference on_sheet_of(const Reference& base, const Area& area) {
  if (const auto* s = std::get_if<SheetAreaRef>(&base)) return Reference{SheetAreaRef{s->sheet, area}};
  return Reference{LocalRef{area}};
}

Area area_covering(const ReachRect& r) {
  const bool all_rows = r.first_row == 0 && r.last_row == kSheetRows - 1;
  const bool all_cols = r.first_col == 0 && r.last_col == kSheetCols - 1;
  // A rectangle covering the whole sheet passes both tests and comes out as columns.
  if (all_rows) return Area::columns(r.first_col, r.last_col);
  if (all_cols) return Area::rows(r.first_row, r.last_row);
  CellRef a{r.first_row, std::uint16_t(r.first_col)}, b{r.last_row, std::uint16_t(r.last_col)};
  return a == b ? Area::cell(a) : Area::cells(a, b);
}

Result<Reference, ErrorCode> range_between(const Reference& left, const Reference& right) {
  const auto* ls = std::get_if<SheetAreaRef>(&left);
  const auto* rs = std::get_if<SheetAreaRef>(&right);
  // A qualified and an unqualified side are refused without comparing names, since no formula
  // sheet is known here. Names match regardless of ASCII case, and the result keeps the left
  // side's spelling.
  if (bool(ls) != bool(rs) || (ls && !ascii_iequals(ls->sheet, rs->sheet))) return err(ErrorCode::Value);
  const ReachRect a = rect_of(sheet_area(left));
  const ReachRect b = rect_of(sheet_area(right));
  return on_sheet_of(left, area_covering({std::min(a.first_row, b.first_row), std::max(a.last_row, b.last_row),
                                          std::min(a.first_col, b.first_col), std::max(a.last_col, b.last_col)}));
}

// Positions are 1-based and 0 means the whole axis: in B2:D5, row 2 and column 3 give D3. Negative
// positions are "#VALUE!", those past the table "#REF!". The lambdas narrow to 32 bits unchecked,
// so each range test must come before their use.
Result<Area, ErrorCode> index_area(const Area& table, std::int64_t r, std::optional<std::int64_t> c) {
  const ReachRect t = rect_of(table);
  const std::int64_t h = std::int64_t(t.last_row) - t.first_row + 1, w = std::int64_t(t.last_col) - t.first_col + 1;
  auto rows = [&](std::int64_t i) {
    return ReachRect{std::uint32_t(t.first_row + i - 1), std::uint32_t(t.first_row + i - 1), t.first_col, t.last_col};
  };
  auto cols = [&](std::int64_t j) {
    return ReachRect{t.first_row, t.last_row, std::uint32_t(t.first_col + j - 1), std::uint32_t(t.first_col + j - 1)};
  };
  auto cell = [&](std::int64_t i, std::int64_t j) {
    return ReachRect{std::uint32_t(t.first_row + i - 1), std::uint32_t(t.first_row + i - 1),
                     std::uint32_t(t.first_col + j - 1), std::uint32_t(t.first_col + j - 1)};
  };
  // An omitted column differs from column 0: over B2:D2 a lone 3 picks D2, while row 3 with column
  // 0 is "#REF!".
  if (!c) {
    if (r == 0) return table;
    if (r < 0) return err(ErrorCode::Value);
    // One number over a single row counts its columns.
    if (h == 1 && w > 1) {
      if (r > w) return err(ErrorCode::Ref);
      return area_covering(cell(1, r));
    }
    if (r > h) return err(ErrorCode::Ref);
    return area_covering(w == 1 ? cell(r, 1) : rows(r));
  }
  if (r == 0 && *c == 0) return table;
  if (r == 0) {
    if (*c < 0) return err(ErrorCode::Value);
    if (*c > w) return err(ErrorCode::Ref);
    return area_covering(cols(*c));
  }
  if (r < 0 || *c < 0) return err(ErrorCode::Value);
  if (r > h) return err(ErrorCode::Ref);
  if (*c == 0) return area_covering(rows(r));
  if (*c > w) return err(ErrorCode::Ref);
  return area_covering(cell(r, *c));
}

}  // namespace movir::calc
