#include "calc/grid.h"

#include <cmath>

#include "calc/chars.h"
#include "calc/registry.h"
#include "util/numparse.h"

namespace movir::calc {

namespace {

const Value kBlank;

}  // namespace

ValueGrid value_grid(Value v) {
  ValueGrid g;
  if (v.is_array()) {
    const ArrayValue& a = v.as_array();
    g.rows = a.rows;
    g.cols = a.cols;
    g.cells = a.cells;
  } else {
    g.rows = g.cols = 1;
    g.cells.push_back(std::move(v));
  }
  return g;
}

const Area* reference_area(const Arg& arg, const std::string** sheet) {
  if (sheet) *sheet = nullptr;
  if (arg.kind != Arg::Kind::Reference) return nullptr;
  if (auto* l = std::get_if<LocalRef>(arg.reference)) return &l->area;
  if (auto* s = std::get_if<SheetAreaRef>(arg.reference)) {
    if (sheet) *sheet = &s->sheet;
    return &s->area;
  }
  return nullptr;
}

Result<ValueGrid, ErrorCode> arg_to_matrix(const EvalContext& ctx, const Arg& arg) {
  CalcResult v = arg_value(arg, ctx);
  if (!v) return err(v.error());
  return value_grid(std::move(v).value());
}

std::pair<std::uint32_t, std::uint32_t> area_extent(const Area& a) {
  switch (a.kind) {
    case Area::Kind::Cell:
      return {1, 1};
    case Area::Kind::Cells:
      return {a.last.row - a.first.row + 1, std::uint32_t(a.last.col - a.first.col) + 1};
    case Area::Kind::Rows:
      return {a.last_line - a.first_line + 1, kSheetCols};
    case Area::Kind::Columns:
      return {kSheetRows, a.last_line - a.first_line + 1};
  }
  return {1, 1};
}

const Value& SizedGrid::at(std::uint32_t r, std::uint32_t c) const {
  if (r < stored.rows && c < stored.cols) return stored.at(r, c);
  return kBlank;
}

Result<SizedGrid, ErrorCode> arg_to_sized_grid(const EvalContext& ctx, const Arg& arg) {
  auto g = arg_to_matrix(ctx, arg);
  if (!g) return err(g.error());
  SizedGrid out;
  out.stored = std::move(*g);
  out.rows = out.stored.rows;
  out.cols = out.stored.cols;
  if (const Area* area = reference_area(arg)) {
    auto [rows, cols] = area_extent(*area);
    // Only ever widen: the stored block is the top-left part of the area.
    if (rows >= out.stored.rows && cols >= out.stored.cols) {
      out.rows = rows;
      out.cols = cols;
    }
  }
  return out;
}

std::optional<double> parse_plain_number(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  // The plain grammar: no inf/nan words, no "%".
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return std::nullopt;
  auto v = num::parse_f64(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return *v;
}

}  // namespace movir::calc
