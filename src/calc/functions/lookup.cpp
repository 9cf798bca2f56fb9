// The lookup and reference family: table lookups (VLOOKUP, HLOOKUP, LOOKUP,
// MATCH), picking parts of tables (INDEX, CHOOSE, OFFSET, AREAS) and the
// reference-text functions (INDIRECT, ADDRESS, FORMULATEXT, HYPERLINK,
// IMAGE). Handlers return values; INDEX, OFFSET and INDIRECT give a part of a
// range as an array that keeps its place on the sheet, which a function
// taking a range reads as that range, and where the evaluator asks for a
// reference (returned.h) they leave the area they pick instead, reading no
// cell, and CHOOSE the reference it chose.
//
// Tables keep their own shape: a whole column counts all its rows even where
// the view holds only a few, and an array computed from one (1/(A:A<>""))
// has as many; the positions past the held ones are one uniform tail, blank
// for a range, read once where a search passes over them.
//
// A blank cell and an Error cell of a searched vector are never candidates
// and never equal: searches pass over them (lookup_candidate.h), so they
// visit the stored cells only. Exact searches scan; approximate ones bisect
// over the cells of the lookup value's kind. A blank lookup value reads as
// the number 0.
// Nothing here resolves external workbooks or paths, and HYPERLINK and IMAGE
// fetch nothing.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/functions/lookup_candidate.h"
#include "calc/grid.h"
#include "calc/registry.h"
#include "calc/returned.h"

namespace movir::calc {

namespace {

using Args = std::span<const Arg>;

// Whole-number arguments: truncated toward zero and held to the 64-bit
// range in double before any conversion.
Result<std::int64_t, ErrorCode> int_of(const Value& v) {
  auto n = value_to_number(v);
  if (!n) return err(n.error());
  double t = std::trunc(*n);
  if (t >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (t <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(t);
}

Result<std::int64_t, ErrorCode> int_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  return int_of(r.value());
}

// Flags: numbers by their truth, "TRUE"/"FALSE" texts trimmed and in any
// case, other texts through their number, blank TRUE (a flag that callers
// read from a cell treat on their own).
Result<bool, ErrorCode> bool_of(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Number: return v.as_number() != 0;
    case ValueKind::Boolean: return v.as_boolean();
    case ValueKind::Empty: return true;
    case ValueKind::Error: return err(v.as_error());
    case ValueKind::Array: return err(ErrorCode::Value);
    case ValueKind::Text: {
      std::string_view t = trim_white_space(v.as_text());
      if (ascii_iequals(t, "TRUE")) return true;
      if (ascii_iequals(t, "FALSE")) return false;
      auto n = text_to_number(t);
      if (!n) return err(n.error());
      return *n != 0;
    }
  }
  return err(ErrorCode::Value);
}

// An argument position written but left empty between commas.
bool written_empty(const Arg& arg) { return arg.kind == Arg::Kind::Value && arg.value.is_empty(); }

// An argument whose value is a cell's: a reference, or a name bound to one.
bool read_from_cell(const Arg& arg) { return arg.kind == Arg::Kind::Reference || arg.from_reference; }

// A chosen single value: a non-finite number is "#NUM!".
CalcResult single(const Value& v) {
  if (v.is_number() && !std::isfinite(v.as_number())) return ErrorCode::Num;
  return v;
}

// A line of a sized grid (a row or a column), read in place.
struct Line {
  const SizedGrid* grid;
  bool is_row;
  std::uint32_t index;   // the row or column of the grid
  std::uint32_t length;  // own length
  std::uint32_t stored;  // positions along the stored block; the rest are one tail value

  const Value& at(std::uint32_t i) const { return is_row ? grid->at(index, i) : grid->at(i, index); }
  bool has_tail() const { return stored < length; }
  // The value of every position from `stored` on (has_tail only).
  const Value& tail() const { return at(stored); }
};

Line row_of(const SizedGrid& g, std::uint32_t r) { return Line{&g, true, r, g.cols, std::min(g.stored.cols, g.cols)}; }

Line column_of(const SizedGrid& g, std::uint32_t c) {
  return Line{&g, false, c, g.rows, std::min(g.stored.rows, g.rows)};
}

// A one-row or one-column grid as a line; "#VALUE!" otherwise.
Result<Line, ErrorCode> vector_of(const SizedGrid& g) {
  if (g.rows == 1) return row_of(g, 0);
  if (g.cols == 1) return column_of(g, 0);
  return err(ErrorCode::Value);
}

constexpr std::uint32_t kNoMatch = std::numeric_limits<std::uint32_t>::max();

// The lookup value: a blank one reads as the number 0 and finds a cell
// holding 0, never a blank cell.
CalcResult lookup_value_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult v = arg_value(arg, ctx);
  if (v && v.value().is_empty()) return Value::number(0);
  return v;
}

// Whether the stored cell i of a line can be found: blank and Error cells
// never can.
bool candidate_at(const Line& line, std::uint32_t i, const Value& lookup) {
  const Value& v = line.at(i);
  return !v.is_error() && is_lookup_candidate(v, lookup);
}

// The approximate search of the table lookups: the bisection over the
// candidates of the lookup value's kind (lookup_candidate.h). An error as
// the lookup value is the result, an array "#VALUE!".
Result<std::uint32_t, ErrorCode> approximate_search(const Line& line, const Value& lookup, const BisectRule& rule) {
  if (line.length == 0) return kNoMatch;
  if (lookup.is_error()) return err(lookup.as_error());
  if (lookup.is_array()) return err(ErrorCode::Value);
  // Past the stored positions the bisection steps over a tail that holds
  // no candidate at once; one of the lookup value's kind it reads.
  const bool tail_found = line.has_tail() && line.tail().kind() == lookup.kind();
  auto at = bisect(line.length, tail_found ? line.length : line.stored,
                   [&](std::uint32_t i) -> const Value& { return line.at(i); }, lookup, rule);
  return at ? *at : kNoMatch;
}

// The first value equal to the lookup value; with `wildcard` the lookup text
// is a pattern matched against each value's text.
Result<std::uint32_t, ErrorCode> exact_search(const Line& line, const Value& lookup, bool wildcard) {
  if (lookup.is_error()) {
    if (line.length == 0) return kNoMatch;
    return err(lookup.as_error());
  }
  // The tail, one value, is tried once at its first position.
  const std::uint32_t end = line.has_tail() ? line.stored + 1 : line.stored;
  for (std::uint32_t i = 0; i < end; ++i) {
    if (!candidate_at(line, i, lookup)) continue;
    auto eq = values_equal(line.at(i), lookup, wildcard);
    if (!eq) return err(eq.error());
    if (*eq) return i;
  }
  return kNoMatch;
}

// A table argument as a grid. A table whose own evaluation failed passes its
// error on: searches skip error cells, and would otherwise hide it as "#N/A".
Result<SizedGrid, ErrorCode> table_arg(const EvalContext& ctx, const Arg& arg) {
  if (arg.kind == Arg::Kind::Value && arg.value.is_error()) return err(arg.value.as_error());
  return arg_to_shaped_grid(ctx, arg);
}

// VLOOKUP and HLOOKUP: `by_rows` searches the first column.
CalcResult table_lookup(const EvalContext& ctx, Args args, bool by_rows) {
  CalcResult lookup = lookup_value_arg(ctx, args[0]);
  if (!lookup) return lookup.error();
  auto table = table_arg(ctx, args[1]);
  if (!table) return table.error();
  auto index = int_arg(ctx, args[2]);
  if (!index) return index.error();
  bool approximate = true;
  if (args.size() > 3) {
    // A flag written but left empty, or read from an empty cell, asks for
    // an exact match; a text read from a cell is no flag at all.
    if (written_empty(args[3])) {
      approximate = false;
    } else {
      CalcResult f = arg_value(args[3], ctx);
      if (!f) return f.error();
      if (f.value().is_text() && read_from_cell(args[3])) return ErrorCode::Value;
      auto b = f.value().is_empty() ? Result<bool, ErrorCode>(false) : bool_of(f.value());
      if (!b) return b.error();
      approximate = *b;
    }
  }
  std::uint32_t extent = by_rows ? table->cols : table->rows;
  if (*index < 1) return ErrorCode::Value;
  if (std::uint64_t(*index) > extent) return ErrorCode::Ref;
  Line line = by_rows ? column_of(*table, 0) : row_of(*table, 0);
  // An exact match reads a text lookup value as a pattern, as MATCH does.
  auto at = approximate ? approximate_search(line, lookup.value(), kTableAscending)
                        : exact_search(line, lookup.value(), lookup.value().is_text());
  if (!at) return at.error();
  if (*at == kNoMatch) return ErrorCode::NA;
  auto k = std::uint32_t(*index - 1);
  return single(by_rows ? table->at(*at, k) : table->at(k, *at));
}

CalcResult fn_vlookup(const EvalContext& ctx, Args args) { return table_lookup(ctx, args, true); }
CalcResult fn_hlookup(const EvalContext& ctx, Args args) { return table_lookup(ctx, args, false); }

CalcResult fn_lookup(const EvalContext& ctx, Args args) {
  CalcResult lookup = lookup_value_arg(ctx, args[0]);
  if (!lookup) return lookup.error();
  auto first = table_arg(ctx, args[1]);
  if (!first) return first.error();
  if (args.size() == 2) {
    // A table without rows or columns has no line to search.
    if (first->rows == 0 || first->cols == 0) return ErrorCode::NA;
    bool across = first->cols > first->rows;
    Line line = across ? row_of(*first, 0) : column_of(*first, 0);
    auto at = approximate_search(line, lookup.value(), kTableAscending);
    if (!at) return at.error();
    if (*at == kNoMatch) return ErrorCode::NA;
    return single(across ? first->at(first->rows - 1, *at) : first->at(*at, first->cols - 1));
  }
  auto second = table_arg(ctx, args[2]);
  if (!second) return second.error();
  auto keys = vector_of(*first);
  if (!keys) return keys.error();
  auto results = vector_of(*second);
  if (!results) return results.error();
  if (keys->length != results->length) return ErrorCode::Value;
  auto at = approximate_search(*keys, lookup.value(), kTableAscending);
  if (!at) return at.error();
  if (*at == kNoMatch) return ErrorCode::NA;
  return single(results->at(*at));
}

CalcResult fn_match(const EvalContext& ctx, Args args) {
  CalcResult lookup = lookup_value_arg(ctx, args[0]);
  if (!lookup) return lookup.error();
  auto range = table_arg(ctx, args[1]);
  if (!range) return range.error();
  auto line = vector_of(*range);
  if (!line) return line.error();
  std::int64_t type = 1;
  if (args.size() > 2) {
    // A match type written but left empty asks for an exact match.
    if (written_empty(args[2])) {
      type = 0;
    } else {
      CalcResult t = arg_value(args[2], ctx);
      if (!t) return t.error();
      // An empty cell is the number 0: an exact match.
      auto n = t.value().is_empty() ? Result<std::int64_t, ErrorCode>(0) : int_of(t.value());
      if (!n) return n.error();
      type = *n;
    }
  }
  Result<std::uint32_t, ErrorCode> at = kNoMatch;
  switch (type) {
    case 1: at = approximate_search(*line, lookup.value(), kTableAscending); break;
    case -1: at = approximate_search(*line, lookup.value(), kSmallestNotBelow); break;
    case 0: at = exact_search(*line, lookup.value(), lookup.value().is_text()); break;
    default: return ErrorCode::Value;
  }
  if (!at) return at.error();
  if (*at == kNoMatch) return ErrorCode::NA;
  return Value::number(double(*at) + 1);
}

// Where a table read from a range lies: the sheet and its top-left cell.
struct Place {
  std::uint32_t sheet = 0, row = 0, col = 0;
};

// The place of a table argument given as a range (written, or handed on by a
// function that returns references); none for any other table.
std::optional<Place> place_of(const EvalContext& ctx, const Arg& arg) {
  if (is_range_value(arg)) {
    const ArrayValue& a = arg.value.as_array();
    return Place{a.origin_sheet, a.origin_row, a.origin_col};
  }
  const std::string* sheet_name = nullptr;
  const Area* area = reference_area(arg, &sheet_name);
  if (!area) return std::nullopt;
  Place p{ctx.sheet, 0, 0};
  if (sheet_name) {
    auto found = ctx.view.find_sheet(*sheet_name);
    if (!found) return std::nullopt;
    p.sheet = *found;
  }
  switch (area->kind) {
    case Area::Kind::Rows: p.row = area->first_line; break;
    case Area::Kind::Columns: p.col = area->first_line; break;
    default: p.row = area->first.row, p.col = area->first.col; break;
  }
  return p;
}

// Rows [r0, r0 + rows) and columns [c0, c0 + cols) of a grid as a new array.
// A part of a range keeps its place, so that it is read as the range it is.
// Past the grid's stored block the part is uniform, so it holds no more of
// it than one line, the rest its tail.
CalcResult slice(const SizedGrid& g, std::uint32_t r0, std::uint32_t rows, std::uint32_t c0, std::uint32_t cols,
                 const std::optional<Place>& place) {
  auto held = [](std::uint32_t first, std::uint32_t extent, std::uint32_t stored) {
    const std::uint32_t inside = stored > first ? std::min(extent, stored - first) : 0;
    return std::min(extent, std::max<std::uint32_t>(inside, 1));
  };
  const std::uint32_t hr = held(r0, rows, g.stored.rows), hc = held(c0, cols, g.stored.cols);
  if (std::uint64_t(hr) * hc > MAX_ARRAY_CELLS) return ErrorCode::Value;
  std::vector<Value> cells;
  cells.reserve(std::size_t(hr) * hc);
  for (std::uint32_t r = 0; r < hr; ++r)
    for (std::uint32_t c = 0; c < hc; ++c) cells.push_back(g.at(r0 + r, c0 + c));
  ArrayValue out = array_from_values(std::move(cells), hr, hc);
  if (hr < rows) {
    out.tail_rows = rows - hr;
    for (std::uint32_t c = 0; c < hc; ++c) out.tail_row.push_back(g.at(r0 + hr, c0 + c));
  }
  if (hc < cols) {
    out.tail_cols = cols - hc;
    for (std::uint32_t r = 0; r < hr; ++r) out.tail_col.push_back(g.at(r0 + r, c0 + hc));
  }
  if (hr < rows && hc < cols) out.tail_corner = g.at(r0 + hr, c0 + hc);
  if (place) {
    out.has_origin = true;
    out.origin_sheet = place->sheet;
    out.origin_row = place->row + r0;
    out.origin_col = place->col + c0;
  }
  return make_array(std::move(out));
}

// INDEX where a reference is asked for, over a table given as a reference:
// the part it picks, leaving the cells to the caller. None for other tables.
std::optional<CalcResult> index_reference(const EvalContext& ctx, Args args) {
  const std::optional<Reference> base = argument_reference(ctx, args[0]);
  if (!base) return std::nullopt;
  const auto* qualified = std::get_if<SheetAreaRef>(&*base);
  if (qualified && !ctx.view.find_sheet(qualified->sheet)) return ErrorCode::Ref;
  auto r = int_arg(ctx, args[1]);
  if (!r) return r.error();
  std::optional<std::int64_t> c;
  if (args.size() > 2) {
    auto n = int_arg(ctx, args[2]);
    if (!n) return n.error();
    c = *n;
  }
  auto area = index_area(sheet_area(*base), *r, c);
  if (!area) return area.error();
  return_reference(ctx, on_sheet_of(*base, *area));
  return Value();
}

CalcResult fn_index(const EvalContext& ctx, Args args) {
  if (reference_wanted(ctx))
    if (auto picked = index_reference(ctx, args)) return std::move(*picked);
  auto g = table_arg(ctx, args[0]);
  if (!g) return g.error();
  const std::optional<Place> place = place_of(ctx, args[0]);
  auto r = int_arg(ctx, args[1]);
  if (!r) return r.error();
  std::uint64_t rows = g->rows, cols = g->cols;
  if (args.size() == 2) {
    if (*r == 0) return slice(*g, 0, g->rows, 0, g->cols, place);
    if (*r < 0) return ErrorCode::Value;
    // One number over a single row counts its columns.
    if (g->rows == 1 && g->cols > 1) {
      if (std::uint64_t(*r) > cols) return ErrorCode::Ref;
      return single(g->at(0, std::uint32_t(*r - 1)));
    }
    if (std::uint64_t(*r) > rows) return ErrorCode::Ref;
    auto row = std::uint32_t(*r - 1);
    if (g->cols == 1) return single(g->at(row, 0));
    return slice(*g, row, 1, 0, g->cols, place);
  }
  auto c = int_arg(ctx, args[2]);
  if (!c) return c.error();
  if (*r == 0 && *c == 0) return slice(*g, 0, g->rows, 0, g->cols, place);
  if (*r == 0) {
    if (*c < 0) return ErrorCode::Value;
    if (std::uint64_t(*c) > cols) return ErrorCode::Ref;
    return slice(*g, 0, g->rows, std::uint32_t(*c - 1), 1, place);
  }
  if (*r < 0 || *c < 0) return ErrorCode::Value;
  if (*c == 0) {
    if (std::uint64_t(*r) > rows) return ErrorCode::Ref;
    return slice(*g, std::uint32_t(*r - 1), 1, 0, g->cols, place);
  }
  if (std::uint64_t(*r) > rows || std::uint64_t(*c) > cols) return ErrorCode::Ref;
  return single(g->at(std::uint32_t(*r - 1), std::uint32_t(*c - 1)));
}

CalcResult fn_choose(const EvalContext& ctx, Args args) {
  auto i = int_arg(ctx, args[0]);
  if (!i) return i.error();
  if (*i < 1 || std::uint64_t(*i) > args.size() - 1) return ErrorCode::Value;
  // Only the chosen value is read: the others' references stay unresolved.
  const Arg& chosen = args[std::size_t(*i)];
  CalcResult v = arg_value(chosen, ctx);
  if (!v) return v.error();
  return_argument_reference(ctx, chosen);
  return single(v.value());
}

// The base rectangle of an area: top, left, height, width.
struct Rect {
  std::int64_t top, left, height, width;
};

Rect base_rect(const Area& a) {
  switch (a.kind) {
    case Area::Kind::Cell: return {a.first.row, a.first.col, 1, 1};
    case Area::Kind::Cells:
      return {a.first.row, a.first.col, std::int64_t(a.last.row) - a.first.row + 1,
              std::int64_t(a.last.col) - a.first.col + 1};
    case Area::Kind::Rows: return {a.first_line, 0, std::int64_t(a.last_line) - a.first_line + 1, kSheetCols};
    case Area::Kind::Columns: return {0, a.first_line, kSheetRows, std::int64_t(a.last_line) - a.first_line + 1};
  }
  return {0, 0, 1, 1};
}

// A size argument: the base size when absent or written empty.
Result<std::int64_t, ErrorCode> size_arg(const EvalContext& ctx, Args args, std::size_t i, std::int64_t base) {
  if (args.size() <= i) return base;
  CalcResult v = arg_value(args[i], ctx);
  if (!v) return err(v.error());
  if (v.value().is_empty()) return base;
  return int_of(v.value());
}

CalcResult fn_offset(const EvalContext& ctx, Args args) {
  auto dr = int_arg(ctx, args[1]);
  if (!dr) return dr.error();
  auto dc = int_arg(ctx, args[2]);
  if (!dc) return dc.error();
  const Arg& base = args[0];
  if (base.kind == Arg::Kind::Value) return base.value.is_error() ? base.value.as_error() : ErrorCode::Value;
  if (base.kind == Arg::Kind::Lazy) return ErrorCode::Value;
  const std::string* sheet_name = nullptr;
  const Area* area = reference_area(base, &sheet_name);
  if (!area) return ErrorCode::Ref;
  std::uint32_t sheet = ctx.sheet;
  if (sheet_name) {
    auto found = ctx.view.find_sheet(*sheet_name);
    if (!found) return ErrorCode::Ref;
    sheet = *found;
  }
  Rect b = base_rect(*area);
  // Offsets are compared against the room left before they are added, so
  // saturated offsets never overflow.
  const std::int64_t max_row = kSheetRows - 1, max_col = kSheetCols - 1;
  if (*dr > max_row - b.top || *dr < -b.top || *dc > max_col - b.left || *dc < -b.left) return ErrorCode::Ref;
  std::int64_t top = b.top + *dr, left = b.left + *dc;
  auto height = size_arg(ctx, args, 3, b.height);
  if (!height) return height.error();
  auto width = size_arg(ctx, args, 4, b.width);
  if (!width) return width.error();
  if (*height < 1 || *width < 1) return ErrorCode::Ref;
  if (*height > std::int64_t(kSheetRows) - top || *width > std::int64_t(kSheetCols) - left) return ErrorCode::Ref;
  const ReachRect r{std::uint32_t(top), std::uint32_t(top + *height - 1), std::uint32_t(left),
                    std::uint32_t(left + *width - 1)};
  if (reference_wanted(ctx)) {
    // The caller reads the area through the reference; no cell is read here.
    return_reference(ctx, on_sheet_of(*base.reference, area_covering(r)));
    return Value();
  }
  if (*height == 1 && *width == 1) {
    auto v = ctx.view.cell_value(sheet, std::uint32_t(top), std::uint32_t(left));
    return single(v ? std::move(*v) : Value());
  }
  // The area's values as a reference to it gives them: in its own shape, with
  // its place kept, holding only the cells up to the sheet's last stored row
  // and column.
  return ctx.view.area_value(sheet, area_covering(r));
}

CalcResult fn_areas(const EvalContext&, Args args) {
  if (args[0].kind == Arg::Kind::Reference) return Value::number(1);
  return ErrorCode::Value;
}

// A sheet name as written before "!": trimmed, quotes removed and doubled
// quotes made single.
std::string unquote_sheet_name(std::string_view text) {
  text = trim_white_space(text);
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    std::string out;
    std::string_view inner = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  return std::string(text);
}

// One part of an R1C1 cell at `pos`: nothing (the formula's own line),
// digits (absolute, 1-based) or "[" optional "-" digits "]" (relative).
// The 1-based result, or none for a malformed part.
std::optional<std::int64_t> r1c1_part(std::string_view s, std::size_t& pos, std::int64_t own) {
  auto digits = [&](std::int64_t& out) {
    std::size_t start = pos;
    out = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (out > (std::numeric_limits<std::int64_t>::max() - (s[pos] - '0')) / 10) return false;
      out = out * 10 + (s[pos] - '0');
      ++pos;
    }
    return pos > start;
  };
  if (pos < s.size() && s[pos] == '[') {
    ++pos;
    bool negative = pos < s.size() && s[pos] == '-';
    if (negative) ++pos;
    std::int64_t n;
    if (!digits(n) || pos >= s.size() || s[pos] != ']') return std::nullopt;
    ++pos;
    // own is at most 16,384 or 1,048,576: these sums cannot overflow.
    return negative ? own - n : (n > std::numeric_limits<std::int64_t>::max() - own ? std::nullopt
                                                                                      : std::optional(own + n));
  }
  if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    std::int64_t n;
    if (!digits(n)) return std::nullopt;
    return n;
  }
  return own;
}

std::optional<CellRef> parse_r1c1(std::string_view s, const EvalContext& ctx) {
  std::size_t pos = 0;
  if (s.empty() || (s[0] != 'R' && s[0] != 'r')) return std::nullopt;
  ++pos;
  auto row = r1c1_part(s, pos, std::int64_t(ctx.row) + 1);
  if (!row || pos >= s.size() || (s[pos] != 'C' && s[pos] != 'c')) return std::nullopt;
  ++pos;
  auto col = r1c1_part(s, pos, std::int64_t(ctx.col) + 1);
  if (!col || pos != s.size()) return std::nullopt;
  if (*row < 1 || *row > std::int64_t(kSheetRows) || *col < 1 || *col > std::int64_t(kSheetCols)) return std::nullopt;
  return CellRef{std::uint32_t(*row - 1), std::uint16_t(*col - 1)};
}

CalcResult fn_indirect(const EvalContext& ctx, Args args) {
  CalcResult v = arg_value(args[0], ctx);
  if (!v) return v.error();
  auto text = value_to_text(v.value());
  if (!text) return text.error();
  bool a1 = true;
  if (args.size() > 1) {
    CalcResult f = arg_value(args[1], ctx);
    if (!f) return f.error();
    auto b = bool_of(f.value());
    if (!b) return b.error();
    a1 = *b;
  }
  std::string_view t = trim_white_space(*text);
  std::optional<std::string> sheet;
  std::string_view part = t;
  if (auto bang = t.rfind('!'); bang != std::string_view::npos) {
    sheet = unquote_sheet_name(t.substr(0, bang));
    part = trim_white_space(t.substr(bang + 1));
  }
  // Workbook-qualified names ("[book]Sheet") are never resolved.
  if (sheet && sheet->find('[') != std::string::npos) return ErrorCode::Ref;
  Area area;
  if (a1) {
    AreaParse parsed = parse_area(part);
    auto* found = std::get_if<Area>(&parsed);
    if (!found) return ErrorCode::Ref;
    area = *found;
  } else {
    // One cell, or two cells joined by ":" for the rectangle between them.
    const std::size_t colon = part.find(':');
    auto first = parse_r1c1(trim_white_space(part.substr(0, colon)), ctx);
    if (!first) return ErrorCode::Ref;
    area = Area::cell(*first);
    if (colon != std::string_view::npos) {
      auto second = parse_r1c1(trim_white_space(part.substr(colon + 1)), ctx);
      if (!second) return ErrorCode::Ref;
      CellRef top{std::min(first->row, second->row), std::min(first->col, second->col)};
      CellRef bottom{std::max(first->row, second->row), std::max(first->col, second->col)};
      area = Area::cells(top, bottom);
    }
  }
  const bool sheet_found = !sheet || ctx.view.find_sheet(*sheet);
  Reference ref = sheet ? Reference(SheetAreaRef{std::move(*sheet), area}) : Reference(LocalRef{area});
  if (reference_wanted(ctx)) {
    // The caller reads the area through the reference.
    if (!sheet_found) return ErrorCode::Ref;
    return_reference(ctx, std::move(ref));
    return Value();
  }
  return ctx.view.reference_value(ctx.sheet, ref);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a name reads as an A1 cell (1-3 letters, then digits) or as an R1C1
// reference (R, C, R<n>, C<n>, R<n>C<n>), ASCII case-insensitively.
bool reads_as_cell(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_ascii_letter(s[i])) ++i;
  if (i >= 1 && i <= 3 && i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && is_ascii_digit(s[j])) ++j;
    if (j == s.size()) return true;
  }
  auto r1c1 = [&](std::size_t p) {
    auto digits = [&] {
      while (p < s.size() && is_ascii_digit(s[p])) ++p;
    };
    if (p < s.size() && (s[p] == 'R' || s[p] == 'r')) {
      ++p;
      digits();
    }
    if (p < s.size() && (s[p] == 'C' || s[p] == 'c')) {
      ++p;
      digits();
    }
    return p == s.size();
  };
  return !s.empty() && (s[0] == 'R' || s[0] == 'r' || s[0] == 'C' || s[0] == 'c') && r1c1(0);
}

// Quotes are needed for anything beyond letters, digits, "." and "_", and
// for a name the reference parser would otherwise read as something else: a
// leading digit or ".", a cell address in either notation, TRUE or FALSE.
bool sheet_name_needs_quotes(std::string_view s) {
  for (char c : s)
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '.' && c != '_') return true;
  if (s.empty()) return false;
  if (is_ascii_digit(s[0]) || s[0] == '.') return true;
  if (ascii_iequals(s, "TRUE") || ascii_iequals(s, "FALSE")) return true;
  return reads_as_cell(s);
}

CalcResult fn_address(const EvalContext& ctx, Args args) {
  auto row = int_arg(ctx, args[0]);
  if (!row) return row.error();
  auto col = int_arg(ctx, args[1]);
  if (!col) return col.error();
  std::int64_t mode = 1;
  if (args.size() > 2) {
    auto m = int_arg(ctx, args[2]);
    if (!m) return m.error();
    mode = *m;
  }
  bool a1 = true;
  if (args.size() > 3) {
    CalcResult f = arg_value(args[3], ctx);
    if (!f) return f.error();
    auto b = bool_of(f.value());
    if (!b) return b.error();
    a1 = *b;
  }
  std::string sheet;
  if (args.size() > 4) {
    CalcResult s = arg_value(args[4], ctx);
    if (!s) return s.error();
    auto t = value_to_text(s.value());
    if (!t) return t.error();
    sheet = std::move(*t);
  }
  if (*row < 1 || *row > std::int64_t(kSheetRows) || *col < 1 || *col > std::int64_t(kSheetCols) || mode < 1 ||
      mode > 4)
    return ErrorCode::Value;
  bool row_abs = mode == 1 || mode == 2, col_abs = mode == 1 || mode == 3;
  std::string address;
  if (a1) {
    address = cell_ref_to_a1(CellRef{std::uint32_t(*row - 1), std::uint16_t(*col - 1), col_abs, row_abs});
  } else {
    address = row_abs ? "R" + std::to_string(*row) : "R[" + std::to_string(*row) + "]";
    address += col_abs ? "C" + std::to_string(*col) : "C[" + std::to_string(*col) + "]";
  }
  if (sheet.empty()) return Value::text(address);
  std::string out;
  if (sheet_name_needs_quotes(sheet)) {
    out += '\'';
    for (char c : sheet) {
      out += c;
      if (c == '\'') out += '\'';
    }
    out += '\'';
  } else {
    out = sheet;
  }
  out += '!';
  out += address;
  return Value::text(out);
}

CalcResult fn_hyperlink(const EvalContext& ctx, Args args) {
  // Only the displayed value survives: the target is neither kept nor opened.
  CalcResult v = arg_value(args[args.size() > 1 ? 1 : 0], ctx);
  if (!v) return v.error();
  return v.value();
}

CalcResult fn_formulatext(const EvalContext&, Args args) {
  // Handlers have no access to another cell's formula text.
  return args[0].kind == Arg::Kind::Reference ? ErrorCode::NA : ErrorCode::Value;
}

CalcResult fn_image(const EvalContext&, Args) { return ErrorCode::Value; }

const FunctionSpec kLookup[] = {
    {.name = "VLOOKUP", .handler = fn_vlookup, .min_args = 3, .max_args = 4, .takes_arrays = true,
     .one_value_args = arg_bit(0) | arg_bit(2) | arg_bit(3)},
    {.name = "HLOOKUP", .handler = fn_hlookup, .min_args = 3, .max_args = 4, .takes_arrays = true,
     .one_value_args = arg_bit(0) | arg_bit(2) | arg_bit(3)},
    {.name = "INDEX", .handler = fn_index, .min_args = 2, .max_args = 3, .takes_arrays = true,
     .one_value_args = arg_bit(1) | arg_bit(2), .reference_args = arg_bit(0)},
    {.name = "MATCH", .handler = fn_match, .min_args = 2, .max_args = 3, .takes_arrays = true,
     .one_value_args = arg_bit(0) | arg_bit(2)},
    {.name = "LOOKUP", .handler = fn_lookup, .min_args = 2, .max_args = 3, .takes_arrays = true,
     .one_value_args = arg_bit(0)},
    {.name = "CHOOSE", .handler = fn_choose, .min_args = 2, .max_args = kUnbounded, .takes_arrays = true,
     .one_value_args = arg_bit(0), .reference_args = args_from(1)},
    {.name = "OFFSET", .handler = fn_offset, .min_args = 3, .max_args = 5, .is_volatile = true,
     .range_args = arg_bit(0), .reference_args = arg_bit(0)},
    {.name = "INDIRECT", .handler = fn_indirect, .min_args = 1, .max_args = 2, .is_volatile = true},
    {.name = "ADDRESS", .handler = fn_address, .min_args = 2, .max_args = 5},
    {.name = "HYPERLINK", .handler = fn_hyperlink, .min_args = 1, .max_args = 2},
    {.name = "AREAS", .handler = fn_areas, .min_args = 1, .max_args = 1, .takes_arrays = true,
     .reference_args = arg_bit(0)},
    {.name = "FORMULATEXT", .handler = fn_formulatext, .min_args = 1, .max_args = 1, .range_args = arg_bit(0)},
    {.name = "IMAGE", .handler = fn_image, .min_args = 1, .max_args = 5},
};

}  // namespace

void register_lookup_functions(FunctionMap& map) {
  for (const FunctionSpec& spec : kLookup) insert_function(map, spec);
}

}  // namespace movir::calc
