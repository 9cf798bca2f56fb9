// What the criteria functions gather at the positions their criteria select
// (criteria.h: gather_matches): the positions where some range holds a cell
// are lined up once, each with every range's cell there; the positions no
// range holds a cell at are one count, judged once.
//
// A criteria array is computed element by element in its own shape, so a
// whole column given as criteria answers for all its rows, the rows past
// the data once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "calc/functions/criteria.h"
#include "calc/shape.h"

namespace movir::calc {

namespace {

const Value kBlank;

constexpr std::uint64_t kNowhere = std::numeric_limits<std::uint64_t>::max();

// The positions where some of a few same-shaped areas holds a cell, in
// row-major order, with each area's cell there (blank where it holds none).
struct Positions {
  std::size_t width = 0;
  std::vector<std::uint64_t> at;    // row-major index in the shape
  std::vector<const Value*> cells;  // `width` per position
  std::uint64_t blanks = 0;         // the other positions, blank in every area

  std::size_t size() const { return at.size(); }
  const Value& cell(std::size_t i, std::size_t k) const { return *cells[i * width + k]; }
};

Positions line_up(std::span<const StoredCells* const> areas) {
  Positions p;
  p.width = areas.size();
  const std::uint64_t cols = areas[0]->cols;
  auto index = [&](const StoredCell& c) { return std::uint64_t(c.row) * cols + c.col; };
  if (areas.size() == 1) {
    const std::vector<StoredCell>& cells = areas[0]->cells;
    p.at.reserve(cells.size());
    p.cells.reserve(cells.size());
    for (const StoredCell& c : cells) {
      p.at.push_back(index(c));
      p.cells.push_back(c.value);
    }
  } else {
    // A merge of the areas' row-major lists.
    std::vector<std::size_t> head(areas.size(), 0);
    for (;;) {
      std::uint64_t next = kNowhere;
      for (std::size_t k = 0; k < areas.size(); ++k)
        if (head[k] < areas[k]->cells.size()) next = std::min(next, index(areas[k]->cells[head[k]]));
      if (next == kNowhere) break;
      p.at.push_back(next);
      for (std::size_t k = 0; k < areas.size(); ++k) {
        const std::vector<StoredCell>& cells = areas[k]->cells;
        if (head[k] < cells.size() && index(cells[head[k]]) == next) p.cells.push_back(cells[head[k]++].value);
        else p.cells.push_back(&kBlank);
      }
    }
  }
  p.blanks = areas[0]->size() - p.at.size();
  return p;
}

// What the positions selected so far gather.
struct Tally {
  double count = 0;    // positions
  double sum = 0;      // of the target's Numbers there
  double numbers = 0;  // how many Numbers were summed
  double extreme = 0;  // the largest (smallest) of them
  bool any = false;
  std::uint64_t error_at = kNowhere;  // the first selected position whose target holds an error
  ErrorCode error = ErrorCode::Value;

  bool failed() const { return error_at != kNowhere; }
};

void add(Tally& t, const Value& target, std::uint64_t times, std::uint64_t at, Gather how) {
  t.count += double(times);
  switch (how) {
    case Gather::Count:
      return;
    case Gather::Sum:
    case Gather::Average:
      if (target.is_number()) {
        t.sum += times == 1 ? target.as_number() : target.as_number() * double(times);
        t.numbers += double(times);
      } else if (target.is_error() && at < t.error_at) {
        t.error_at = at;
        t.error = target.as_error();
      }
      return;
    case Gather::Max:
    case Gather::Min: {
      if (!target.is_number()) return;
      const double x = target.as_number();
      if (!t.any) {
        t.extreme = x;
        t.any = true;
      } else if (!std::isnan(x) && (std::isnan(t.extreme) || (how == Gather::Max ? x > t.extreme : x < t.extreme))) {
        t.extreme = x;
      }
      return;
    }
  }
}

CalcResult finish(const Tally& t, Gather how) {
  switch (how) {
    case Gather::Count:
      return Value::number(t.count);
    case Gather::Sum:
    case Gather::Average: {
      if (t.failed()) return t.error;
      double x = t.sum;
      if (how == Gather::Average) {
        if (t.numbers == 0) return ErrorCode::Div0;
        x /= t.numbers;
      }
      if (!std::isfinite(x)) return ErrorCode::Num;
      return Value::number(x);
    }
    case Gather::Max:
    case Gather::Min:
      return Value::number(t.any ? t.extreme : 0);
  }
  return ErrorCode::Value;
}

// The lined-up positions of one call: the ranges in argument order, then
// the target unless it is one of them.
struct Lineup {
  Positions positions;
  std::size_t target = 0;  // column of the target, when there is one
  bool has_target = false;

  const Value& target_at(std::size_t i) const { return has_target ? positions.cell(i, target) : kBlank; }
};

// The positions every range's criterion selects, gathered; a pass over the
// cells. A sum stops at the first error, which is its result.
Tally scan(const Lineup& l, std::span<const Criterion* const> crits, Gather how) {
  const Positions& p = l.positions;
  Tally t;
  auto selects = [&](auto&& cell) {
    for (std::size_t k = 0; k < crits.size(); ++k)
      if (!criteria_matches(cell(k), *crits[k])) return false;
    return true;
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!selects([&](std::size_t k) -> const Value& { return p.cell(i, k); })) continue;
    add(t, l.target_at(i), 1, p.at[i], how);
    if (t.failed()) return t;
  }
  if (p.blanks && selects([](std::size_t) -> const Value& { return kBlank; })) add(t, kBlank, p.blanks, 0, how);
  return t;
}

// The result once per element of the criteria arrays.
CalcResult per_element(const Conditions& cond, const Lineup& l, Gather how) {
  const std::vector<CriteriaSlot>& slots = cond.slots;
  std::vector<std::size_t> lifted;
  std::vector<const Value*> arrays;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (!slots[k].lifted()) continue;
    const ArrayValue& a = slots[k].array.as_array();
    if (a.rows == 0 || a.cols == 0) return ErrorCode::Value;
    lifted.push_back(k);
    arrays.push_back(&slots[k].array);
  }
  std::vector<Criterion> parsed(slots.size());
  std::vector<const Criterion*> crits(slots.size());
  for (std::size_t k = 0; k < slots.size(); ++k) crits[k] = &slots[k].crit;
  // Neighbouring elements often repeat (the blank rows of a column).
  std::vector<Value> last_elements;
  Value last_result;
  auto compute = [&](std::span<const Value* const> here) -> Value {
    for (std::size_t j = 0; j < lifted.size(); ++j) {
      if (!here[j]) return Value::error(ErrorCode::NA);
      auto p = parse_criteria(*here[j], slots[lifted[j]].date1904);
      if (!p) return Value::error(p.error());
      parsed[lifted[j]] = std::move(*p);
      crits[lifted[j]] = &parsed[lifted[j]];
    }
    return finish(scan(l, crits, how), how).into_value();
  };
  return shape::broadcast(arrays, [&](std::span<const Value* const> here) -> Value {
    bool repeat = !last_elements.empty();
    for (std::size_t j = 0; j < here.size() && repeat; ++j)
      repeat = here[j] && shape::same_value(*here[j], last_elements[j]);
    if (repeat) return last_result;
    Value v = compute(here);
    last_elements.clear();
    bool all_here = true;
    for (const Value* e : here) all_here = all_here && e;
    if (all_here)
      for (const Value* e : here) last_elements.push_back(*e);
    last_result = v;
    return v;
  });
}

}  // namespace

CalcResult gather_matches(const Conditions& cond, const StoredCells* target, Gather how) {
  std::vector<const StoredCells*> areas;
  areas.reserve(cond.ranges.size() + 1);
  for (const StoredCells& r : cond.ranges) areas.push_back(&r);
  Lineup l;
  if (target) {
    l.has_target = true;
    auto same = std::find(areas.begin(), areas.end(), target);
    l.target = std::size_t(same - areas.begin());
    if (same == areas.end()) areas.push_back(target);
  }
  l.positions = line_up(areas);
  bool any_lifted = false;
  std::vector<const Criterion*> crits;
  for (const CriteriaSlot& s : cond.slots) {
    any_lifted = any_lifted || s.lifted();
    crits.push_back(&s.crit);
  }
  if (!any_lifted) return finish(scan(l, crits, how), how);
  return per_element(cond, l, how);
}

}  // namespace movir::calc
