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
#include "util/shortest.h"

namespace movir::calc::dynamic {

namespace {

// Reads argument i: a reference's failure is the caller's result.
CalcResult read(const EvalContext& ctx, Args args, std::size_t i) { return arg_value(args[i], ctx); }

// The rows (by_column false) or columns of a grid picked by item number.
Value pick_items(const Table& g, const std::vector<std::uint32_t>& items, bool by_column) {
  std::vector<Value> cells;
  if (!by_column) {
    cells.reserve(items.size() * g.cols);
    for (std::uint32_t r : items)
      for (std::uint32_t c = 0; c < g.cols; ++c) cells.push_back(g.at(r, c));
    return array_of(std::move(cells), items.size(), g.cols);
  }
  cells.reserve(std::size_t(g.rows) * items.size());
  for (std::uint32_t r = 0; r < g.rows; ++r)
    for (std::uint32_t c : items) cells.push_back(g.at(r, c));
  return array_of(std::move(cells), g.rows, items.size());
}

// One key per item, with its direction.
struct SortKey {
  std::vector<const Value*> cells;
  bool ascending = true;
};

// A stable order of n items under the keys, first key first.
std::vector<std::uint32_t> stable_order(std::uint32_t n, const std::vector<SortKey>& keys) {
  std::vector<std::uint32_t> perm(n);
  std::iota(perm.begin(), perm.end(), 0u);
  if (n < 2) return perm;
  if (keys.size() == 1) {
    // All-number keys (the common case) sort on plain doubles.
    const SortKey& k = keys[0];
    bool numbers = std::all_of(k.cells.begin(), k.cells.end(), [](const Value* v) {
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
  std::stable_sort(perm.begin(), perm.end(), [&](std::uint32_t a, std::uint32_t b) {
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
  });
  return perm;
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

CalcResult fn_sort(const EvalContext& ctx, Args args) {
  CalcResult a = read(ctx, args, 0);
  if (!a) return a.error();
  Table g(std::move(a).value());
  auto index = count_or(ctx, args, 1, 1);
  if (!index) return index.error();
  auto order = count_or(ctx, args, 2, 1);
  if (!order) return order.error();
  auto by_column = flag_or_false(ctx, args, 3);
  if (!by_column) return by_column.error();

  if (*order != 1 && *order != -1) return ErrorCode::Value;
  std::uint32_t n = *by_column ? g.cols : g.rows;
  std::uint32_t positions = *by_column ? g.rows : g.cols;
  if (*index < 1 || std::uint64_t(*index) > positions) return ErrorCode::Value;
  std::uint32_t k = std::uint32_t(*index - 1);

  std::vector<SortKey> keys(1);
  keys[0].ascending = *order == 1;
  keys[0].cells.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) keys[0].cells.push_back(*by_column ? &g.at(k, i) : &g.at(i, k));
  return pick_items(g, stable_order(n, keys), *by_column);
}

CalcResult fn_sortby(const EvalContext& ctx, Args args) {
  CalcResult a = read(ctx, args, 0);
  if (!a) return a.error();
  Table g(std::move(a).value());
  bool by_column = g.rows == 1;
  std::uint32_t n = by_column ? g.cols : g.rows;

  // The by-arrays' grids must outlive the keys that point into them.
  std::vector<Table> by_grids;
  by_grids.reserve(args.size());
  std::vector<SortKey> keys;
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
        keys.back().ascending = up;
        continue;
      }
    }
    Table k(std::move(v).value());
    bool fits = by_column ? (k.rows == 1 && k.cols == n) : (k.rows == n && k.cols == 1);
    if (!fits) return ErrorCode::Value;
    by_grids.push_back(std::move(k));
    SortKey key;
    key.cells.reserve(n);
    for (const Value& c : by_grids.back().cells()) key.cells.push_back(&c);
    keys.push_back(std::move(key));
    pending = true;
  }
  return pick_items(g, stable_order(n, keys), by_column);
}

CalcResult fn_unique(const EvalContext& ctx, Args args) {
  CalcResult a = read(ctx, args, 0);
  if (!a) return a.error();
  Table g(std::move(a).value());
  auto by_column = flag_or_false(ctx, args, 1);
  if (!by_column) return by_column.error();
  auto exactly_once = flag_or_false(ctx, args, 2);
  if (!exactly_once) return exactly_once.error();

  bool cols = *by_column;
  std::uint32_t n = cols ? g.cols : g.rows;
  std::uint32_t width = cols ? g.rows : g.cols;
  std::span<const Value> all = g.cells();
  std::vector<CellNorm> norms(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) norms[i] = normalise(all[i]);
  auto cell = [&](std::uint32_t item, std::uint32_t j) -> const CellNorm& {
    return cols ? norms[std::size_t(j) * g.cols + item] : norms[std::size_t(item) * g.cols + j];
  };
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
  std::vector<std::uint32_t> count(n, 0), firsts;
  for (std::uint32_t i = 0; i < n; ++i) {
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
        count[i] = 1;
        break;
      }
      if (hashes[rep] == h && same(i, rep)) {
        ++count[rep];
        break;
      }
      at = (at + 1) & (slots - 1);
    }
  }
  if (*exactly_once)
    std::erase_if(firsts, [&](std::uint32_t i) { return count[i] != 1; });
  // An empty result is the empty-array error, as FILTER's is.
  if (firsts.empty()) return ErrorCode::Calc;
  if (!fits_cap(firsts.size(), width)) return ErrorCode::Value;
  return pick_items(g, firsts, cols);
}

CalcResult fn_filter(const EvalContext& ctx, Args args) {
  CalcResult a = read(ctx, args, 0);
  if (!a) return a.error();
  Table g(std::move(a).value());
  CalcResult inc = read(ctx, args, 1);
  if (!inc) return inc.error();
  Table in(std::move(inc).value());

  bool by_column;
  if (in.rows == g.rows && in.cols == 1)
    by_column = false;
  else if (in.rows == 1 && in.cols == g.cols)
    by_column = true;
  else
    return ErrorCode::Value;

  std::vector<std::uint32_t> kept;
  std::span<const Value> include = in.cells();
  for (std::uint32_t i = 0; i < std::uint32_t(include.size()); ++i) {
    const Value& v = include[i];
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
    if (keep) kept.push_back(i);
  }
  if (kept.empty()) {
    if (given(args, 2)) {
      CalcResult alt = read(ctx, args, 2);
      return alt;
    }
    return ErrorCode::Calc;
  }
  if (!fits_cap(kept.size(), by_column ? g.rows : g.cols)) return ErrorCode::Value;
  return pick_items(g, kept, by_column);
}

}  // namespace movir::calc::dynamic
