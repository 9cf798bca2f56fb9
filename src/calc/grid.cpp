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

const Value& SizedGrid::at(std::uint32_t r, std::uint32_t c) const {
  if (r < stored.rows) {
    if (c < stored.cols) return stored.at(r, c);
    return r < tail_col.size() ? tail_col[r] : kBlank;
  }
  if (c < stored.cols) return c < tail_row.size() ? tail_row[c] : kBlank;
  return tail_corner;
}

namespace {

// A value as a grid in its own shape.
SizedGrid shaped_grid(Value v) {
  SizedGrid out;
  out.rows = out.cols = 1;
  if (v.is_array()) {
    const ArrayValue& a = v.as_array();
    out.rows = a.logical_rows();
    out.cols = a.logical_cols();
    out.tail_row = a.tail_row;
    out.tail_col = a.tail_col;
    out.tail_corner = a.tail_corner;
  }
  out.stored = value_grid(std::move(v));
  return out;
}

}  // namespace

Result<SizedGrid, ErrorCode> arg_to_shaped_grid(const EvalContext& ctx, const Arg& arg) {
  CalcResult v = arg_value(arg, ctx);
  if (!v) return err(v.error());
  return shaped_grid(std::move(v).value());
}

Result<SizedGrid, ErrorCode> arg_to_sized_grid(const EvalContext& ctx, const Arg& arg) {
  CalcResult v = arg_value(arg, ctx);
  if (!v) return err(v.error());
  if (v.value().is_array() && !v.value().as_array().blank_tail()) {
    v = without_tail(v.value());
    if (!v) return err(v.error());
  }
  return shaped_grid(std::move(v).value());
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
