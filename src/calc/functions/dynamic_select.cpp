// SORT and SORTBY reorder the rows or columns of an array; UNIQUE and FILTER
// select some of them. Only 32-bit item numbers move while deciding; each
// result cell is copied once, at the end.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <numeric>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/functions/dynamic_family.h"
#include "calc/shape.h"
#include "util/shortest.h"

namespace movir::calc::dynamic {

namespace {

// Reads argument i: a reference's failure is the caller's result.
CalcResult read(const EvalContext& ctx, Args args, std::size_t i) { return arg_value(args[i], ctx); }

// One key per item, with its direction.
struct SortKey {
  std::vector<const Value*> cells;
  bool ascending = true;
};

// Whether item a sorts before item b under the keys, first key first.
bool item_less(const std::vector<SortKey>& keys, std::uint32_t a, std::uint32_t b) {
  for (const SortKey& k : keys) {
    const Value& x = *k.cells[a];
    const Value& y = *k.cells[b];
    // Descending reverses the whole comparison, ties keep input order.
    const Value& lo = k.ascending ? x : y;
    const Value& hi = k.ascending ? y : x;
    if (sort_key_less(lo, hi)) return true;
    if (sort_key_less(hi, lo)) return false;
  }
  return false;
}

// A stable order of the first n items under the keys, first key first.
std::vector<std::uint32_t> stable_order(std::uint32_t n, const std::vector<SortKey>& keys) {
  std::vector<std::uint32_t> perm(n);
  std::iota(perm.begin(), perm.end(), 0u);
  if (n < 2) return perm;
  if (keys.size() == 1) {
    // All-number keys (the common case) sort on plain doubles.
    const SortKey& k = keys[0];
    bool numbers = std::all_of(k.cells.begin(), k.cells.begin() + n, [](const Value* v) {
      return v->is_number() && std::isfinite(v->as_number());
    });
    if (numbers) {
      // Each item number travels with its key, so comparisons read
      // neighbouring memory instead of jumping through the permutation.
      std::vector<std::pair<double, std::uint32_t>> d(n);
      for (std::uint32_t i = 0; i < n; ++i) d[i] = {k.cells[i]->as_number(), i};
      if (k.ascending)
        std::stable_sort(d.begin(), d.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      else
        std::stable_sort(d.begin(), d.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
      for (std::uint32_t i = 0; i < n; ++i) perm[i] = d[i].second;
      return perm;
    }
  }
  std::stable_sort(perm.begin(), perm.end(), [&](std::uint32_t a, std::uint32_t b) { return item_less(keys, a, b); });
  return perm;
}

// The sorted lines of `g`: the first `held` items in `perm`'s order and,
// when `tail_count` items follow them alike (item `held` stands for them,
// its keys last in every key's cells), that block where a stable sort puts
// it: after every held item it does not sort before. A block that ends the
// order stays a tail; one inside it is written out.
CalcResult sorted_lines(const Value& g, std::vector<std::uint32_t> perm, const std::vector<SortKey>& keys,
                        std::uint32_t held, std::uint64_t tail_count, bool by_column) {
  if (!tail_count) return shape::pick_lines(g, perm, 0, 0, by_column);
  auto at = std::partition_point(perm.begin(), perm.end(),
                                 [&](std::uint32_t i) { return !item_less(keys, held, i); });
  if (at == perm.end()) return shape::pick_lines(g, perm, tail_count, held, by_column);
  if (perm.size() + tail_count > MAX_ARRAY_CELLS) return ErrorCode::Value;
  perm.insert(at, std::size_t(tail_count), held);
  return shape::pick_lines(g, perm, 0, 0, by_column);
}

// Whole-number argument with a default when not given.
Result<std::int64_t, ErrorCode> count_or(const EvalContext& ctx, Args args, std::size_t i, std::int64_t dflt) {
  if (!given(args, i)) return dflt;
  CalcResult v = read(ctx, args, i);
  if (!v) return err(v.error());
  return count_arg(v.value());
}

// Flag argument with FALSE when not given.
Result<bool, ErrorCode> flag_or_false(const EvalContext& ctx, Args args, std::size_t i) {
  if (!given(args, i)) return false;
  CalcResult v = read(ctx, args, i);
  if (!v) return err(v.error());
  return dynamic_bool_arg(v.value());
}

// ---- UNIQUE's cell equality ------------------------------------------------

// A cell reduced to what equality looks at: numbers to their 15-digit value
// (0 and -0 alike), non-finite numbers to their class, texts compared with
// A-Z folded, errors by code, arrays by shape.
struct CellNorm {
  enum Tag : std::uint8_t { Num, Text, Bool, Empty, Err, Arr, NaN, PosInf, NegInf };
  Tag tag = Empty;
  std::uint64_t aux = 0;  // number bits, boolean, error code or array shape
  std::string_view text;
};

// The value of x's general text (15 significant digits), as a double.
double fifteen_digits(double x) {
  if (x == 0.0) return 0.0;
  // Whole numbers below 10^15 print exactly.
  if (std::fabs(x) < 1e15 && x == std::trunc(x)) return x;
  shortest::Digits d = shortest::decompose(x);
  if (d.count <= 15) return x;  // the shortest digits already are the text's
  // Round the shortest digits to 15, as the general text does, and read the
  // rounded decimal back.
  char buf[32];
  shortest::round_digits(d, 15);
  int n = d.count, point = d.point;
  const char* digits = d.digits;
  int len = 0;
  if (x < 0) buf[len++] = '-';
  buf[len++] = '0';
  buf[len++] = '.';
  for (int i = 0; i < n; ++i) buf[len++] = digits[i];
  auto [end, ec] = std::to_chars(buf + len + 1, buf + sizeof buf, point);
  buf[len] = 'e';
  double back = x;
  auto r = std::from_chars(buf, end, back);
  return r.ec == std::errc() ? back : x;
}

CellNorm normalise(const Value& v) {
  CellNorm n;
  switch (v.kind()) {
    case ValueKind::Number: {
      double x = v.as_number();
      if (std::isnan(x)) {
        n.tag = CellNorm::NaN;
      } else if (std::isinf(x)) {
        n.tag = x > 0 ? CellNorm::PosInf : CellNorm::NegInf;
      } else {
        n.tag = CellNorm::Num;
        n.aux = std::bit_cast<std::uint64_t>(fifteen_digits(x));
      }
      break;
    }
    case ValueKind::Text:
      n.tag = CellNorm::Text;
      n.text = v.as_text();
      break;
    case ValueKind::Boolean:
      n.tag = CellNorm::Bool;
      n.aux = v.as_boolean();
      break;
    case ValueKind::Empty:
      break;
    case ValueKind::Error:
      n.tag = CellNorm::Err;
      n.aux = std::uint64_t(v.as_error());
      break;
    case ValueKind::Array:
      n.tag = CellNorm::Arr;
      n.aux = (std::uint64_t(v.as_array().rows) << 32) | v.as_array().cols;
      break;
  }
  return n;
}

bool norm_equal(const CellNorm& a, const CellNorm& b) {
  if (a.tag != b.tag || a.aux != b.aux) return false;
  if (a.tag != CellNorm::Text) return true;
  return ascii_iequals(a.text, b.text);
}

std::uint64_t mix(std::uint64_t h, std::uint64_t x) {
  h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

std::uint64_t norm_hash(std::uint64_t h, const CellNorm& n) {
  h = mix(h, n.tag);
  h = mix(h, n.aux);
  if (n.tag == CellNorm::Text) {
    std::uint64_t t = 14695981039346656037ULL;
    for (char c : n.text) t = (t ^ std::uint8_t(ascii_lower(c))) * 1099511628211ULL;
    h = mix(h, t);
  }
  return h;
}

}  // namespace

namespace {

// The items of an array along one axis (rows, or columns when by_column)
// in its own shape: `count` of them, the first `held` read one by one and
// every one after them alike (a whole column's rows past the data).
struct Items {
  std::uint32_t count = 0;
  std::uint32_t held = 0;
  bool has_tail() const { return held < count; }
  // Items to read: the held ones and one standing for the tail.
  std::uint32_t read() const { return held + (has_tail() ? 1 : 0); }
};

Items items_of(const Value& v, bool by_column) {
  const shape::Extent own = shape::extent_of(v), held = shape::held_of(v);
  return by_column ? Items{own.cols, held.cols} : Items{own.rows, held.rows};
}

// Cell j of item i.
const Value& item_cell(const Value& v, bool by_column, std::uint32_t i, std::uint32_t j) {
  return by_column ? shape::at(v, j, i) : shape::at(v, i, j);
}

}  // namespace

CalcResult fn_sort(const EvalContext& ctx, Args args) {
  CalcResult a = read(ctx, args, 0);
  if (!a) return a.error();
  const Value& g = a.value();
  auto index = count_or(ctx, args, 1, 1);
  if (!index) return index.error();
  auto order = count_or(ctx, args, 2, 1);
  if (!order) return order.error();
  auto by_column = flag_or_false(ctx, args, 3);
  if (!by_column) return by_column.error();

  if (*order != 1 && *order != -1) return ErrorCode::Value;
  const Items items = items_of(g, *by_column);
  const shape::Extent own = shape::extent_of(g);
  std::uint32_t positions = *by_column ? own.rows : own.cols;
  if (*index < 1 || std::uint64_t(*index) > positions) return ErrorCode::Value;
  std::uint32_t k = std::uint32_t(*index - 1);

  std::vector<SortKey> keys(1);
  keys[0].ascending = *order == 1;
  keys[0].cells.reserve(items.read());
  for (std::uint32_t i = 0; i < items.read(); ++i) keys[0].cells.push_back(&item_cell(g, *by_column, i, k));
  return sorted_lines(g, stable_order(items.held, keys), keys, items.held, items.count - items.held, *by_column);
}

CalcResult fn_sortby(const EvalContext& ctx, Args args) {
  CalcResult a = read(ctx, args, 0);
  if (!a) return a.error();
  const Value g = std::move(a).value();
  const shape::Extent own = shape::extent_of(g);
  bool by_column = own.rows == 1;
  std::uint32_t n = by_column ? own.cols : own.rows;

  // Items alike past every array's held block; the by-arrays must outlive
  // the keys that point into them.
  std::uint32_t held = items_of(g, by_column).held;
  std::vector<Value> by_arrays;
  by_arrays.reserve(args.size());
  std::vector<bool> ascending;
  bool pending = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    CalcResult v = read(ctx, args, i);
    if (!v) return v.error();
    const Value& x = v.value();
    if (pending) {
      bool up = x.is_empty() || (x.is_number() && x.as_number() == 1.0);
      bool down = x.is_number() && x.as_number() == -1.0;
      pending = false;
      if (up || down) {
        ascending.back() = up;
        continue;
      }
    }
    const shape::Extent k = shape::extent_of(x);
    bool fits = by_column ? (k.rows == 1 && k.cols == n) : (k.rows == n && k.cols == 1);
    if (!fits) return ErrorCode::Value;
    held = std::max(held, items_of(x, by_column).held);
    by_arrays.push_back(std::move(v).value());
    ascending.push_back(true);
    pending = true;
  }
  held = std::min(held, n);
  const Items items{n, held};
  std::vector<SortKey> keys(by_arrays.size());
  for (std::size_t j = 0; j < by_arrays.size(); ++j) {
    keys[j].ascending = ascending[j];
    keys[j].cells.reserve(items.read());
    for (std::uint32_t i = 0; i < items.read(); ++i) keys[j].cells.push_back(&item_cell(by_arrays[j], by_column, i, 0));
  }
  return sorted_lines(g, stable_order(items.held, keys), keys, items.held, items.count - items.held, by_column);
}

CalcResult fn_unique(const EvalContext& ctx, Args args) {
  CalcResult a = read(ctx, args, 0);
  if (!a) return a.error();
  const Value& g = a.value();
  auto by_column = flag_or_false(ctx, args, 1);
  if (!by_column) return by_column.error();
  auto exactly_once = flag_or_false(ctx, args, 2);
  if (!exactly_once) return exactly_once.error();

  bool cols = *by_column;
  // Items past the held ones are alike: one stands for them all, counted
  // as many times. Along an item, positions past its held cells are alike
  // too: one of them is compared for all.
  const Items items = items_of(g, cols), across = items_of(g, !cols);
  const std::uint32_t n = items.read(), width = across.read();
  std::vector<CellNorm> norms(std::size_t(n) * width);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < width; ++j) norms[std::size_t(i) * width + j] = normalise(item_cell(g, cols, i, j));
  auto cell = [&](std::uint32_t item, std::uint32_t j) -> const CellNorm& { return norms[std::size_t(item) * width + j]; };
  auto same = [&](std::uint32_t x, std::uint32_t y) {
    for (std::uint32_t j = 0; j < width; ++j)
      if (!norm_equal(cell(x, j), cell(y, j))) return false;
    return true;
  };

  // An open-addressing table of first occurrences: the hash only picks
  // where to look, cell equality decides.
  std::size_t slots = 16;
  while (slots < std::size_t(n) * 2) slots <<= 1;
  constexpr std::uint32_t kFree = UINT32_MAX;
  std::vector<std::uint32_t> table(slots, kFree);
  std::vector<std::uint64_t> hashes(n);
  std::vector<std::uint64_t> count(n, 0);
  std::vector<std::uint32_t> firsts;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t times = i < items.held ? 1 : items.count - items.held;
    std::uint64_t h = 0;
    for (std::uint32_t j = 0; j < width; ++j) h = norm_hash(h, cell(i, j));
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    hashes[i] = h;
    std::size_t at = h & (slots - 1);
    while (true) {
      std::uint32_t rep = table[at];
      if (rep == kFree) {
        table[at] = i;
        firsts.push_back(i);
        count[i] = times;
        break;
      }
      if (hashes[rep] == h && same(i, rep)) {
        count[rep] += times;
        break;
      }
      at = (at + 1) & (slots - 1);
    }
  }
  if (*exactly_once)
    std::erase_if(firsts, [&](std::uint32_t i) { return count[i] != 1; });
  // An empty result is the empty-array error, as FILTER's is.
  if (firsts.empty()) return ErrorCode::Calc;
  // A blank item comes out as 0, as a blank cell read as a value does.
  return shape::pick_lines(g, firsts, 0, 0, cols, /*blank_as_zero=*/true);
}

CalcResult fn_filter(const EvalContext& ctx, Args args) {
  CalcResult a = read(ctx, args, 0);
  if (!a) return a.error();
  const Value& g = a.value();
  CalcResult inc = read(ctx, args, 1);
  if (!inc) return inc.error();
  const Value& in = inc.value();

  const shape::Extent own = shape::extent_of(g), include = shape::extent_of(in);
  bool by_column;
  if (include.rows == own.rows && include.cols == 1)
    by_column = false;
  else if (include.rows == 1 && include.cols == own.cols)
    by_column = true;
  else
    return ErrorCode::Value;

  // Past both held blocks every item is alike: kept or left out at once.
  const Items data = items_of(g, by_column);
  const Items items{data.count, std::min(data.count, std::max(data.held, items_of(in, by_column).held))};
  std::vector<std::uint32_t> kept;
  bool keep_tail = false;
  for (std::uint32_t i = 0; i < items.read(); ++i) {
    const Value& v = item_cell(in, by_column, i, 0);
    bool keep = false;
    switch (v.kind()) {
      case ValueKind::Number:
        keep = v.as_number() != 0.0 || std::isnan(v.as_number());
        break;
      case ValueKind::Boolean:
        keep = v.as_boolean();
        break;
      case ValueKind::Text: {
        auto x = text_to_number(v.as_text());
        if (!x) return x.error();
        keep = *x != 0.0;
        break;
      }
      case ValueKind::Empty:
        break;
      case ValueKind::Error:
        return v.as_error();
      case ValueKind::Array:
        return ErrorCode::Value;
    }
    if (!keep) continue;
    if (i < items.held) kept.push_back(i);
    else keep_tail = true;
  }
  const std::uint64_t tail_count = keep_tail ? items.count - items.held : 0;
  if (kept.empty() && !tail_count) {
    if (given(args, 2)) {
      CalcResult alt = read(ctx, args, 2);
      return alt;
    }
    return ErrorCode::Calc;
  }
  return shape::pick_lines(g, kept, tail_count, items.held, by_column);
}

}  // namespace movir::calc::dynamic
