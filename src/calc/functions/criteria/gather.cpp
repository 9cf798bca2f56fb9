// What the criteria functions gather at the positions their criteria select
// (criteria.h: gather_matches): the positions where some range holds a cell
// are lined up once, each with every range's cell there; the positions no
// range holds a cell at are one count, judged once.
//
// A criteria array is computed element by element in its own shape, so a
// whole column given as criteria answers for all its rows, the rows past
// the data once. Where one criteria argument is an array, its equality
// criteria are answered from a table built in one pass: each value of its
// range (a number, a text in any ASCII case, a boolean, an error, a blank)
// with what the positions holding it gather. Which values a criterion
// selects is still decided by the matcher itself, on one cell of each value
// the criterion could select, so a table answer is the answer a pass over
// the cells gives.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calc/chars.h"
#include "calc/functions/criteria.h"
#include "calc/shape.h"
#include "util/utf8.h"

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

// A pattern without wildcards as the text it matches: "~" makes the
// character after it plain, and one that ends the pattern is itself.
std::string unescaped(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '~' && i + 1 < pattern.size()) ++i;
    out.push_back(pattern[i]);
  }
  return out;
}

// What each value of one range gathers at the positions the other ranges'
// criteria select, for answering that range's equality criteria.
class ValueTable {
 public:
  // One pass over the positions: `keyed` is the range the table answers
  // for, `others` the criteria of every range (the keyed one's unused).
  ValueTable(const Lineup& l, std::size_t keyed, std::span<const Criterion* const> others, Gather how)
      : how_(how) {
    const Positions& p = l.positions;
    auto others_select = [&](auto&& cell) {
      for (std::size_t k = 0; k < others.size(); ++k)
        if (k != keyed && !criteria_matches(cell(k), *others[k])) return false;
      return true;
    };
    for (std::size_t i = 0; i < p.size() && usable_; ++i) {
      if (!others_select([&](std::size_t k) -> const Value& { return p.cell(i, k); })) continue;
      const Value& key = p.cell(i, keyed);
      Entry* e = entry(key);
      if (!e) continue;
      if (!e->sample) e->sample = &key;
      add(e->tally, l.target_at(i), 1, p.at[i], how);
      add(all_, l.target_at(i), 1, p.at[i], how);
    }
    if (p.blanks && others_select([](std::size_t) -> const Value& { return kBlank; })) {
      blank_.sample = &kBlank;
      add(blank_.tally, kBlank, p.blanks, 0, how);
      add(all_, kBlank, p.blanks, 0, how);
    }
    for (const auto& [bits, e] : numbers_) sorted_.push_back(std::bit_cast<double>(bits));
    std::sort(sorted_.begin(), sorted_.end());
  }

  // Whether every value of the range could be keyed exactly (texts valid
  // UTF-8, no NaN, no nested arrays).
  bool usable() const { return usable_; }

  // The answer to criterion `c` (an equality, or for counts an inequality,
  // without wildcards), or none where only a pass over the cells can give it.
  std::optional<Value> answer(const Criterion& c) {
    if (c.has_wildcard || (c.op != CriterionOp::Eq && (c.op != CriterionOp::Ne || how_ != Gather::Count)))
      return std::nullopt;
    Criterion& eq = scratch_;
    eq = c;
    eq.op = CriterionOp::Eq;
    hits_.clear();
    auto consider = [&](const Entry* e) {
      if (e && e->sample && criteria_matches(*e->sample, eq)) hits_.push_back(&e->tally);
    };
    if (c.numeric) {
      const double x = c.number;
      if (!std::isfinite(x)) return std::nullopt;
      // Every number the tolerance of the comparison may call equal to x.
      const double reach = std::fabs(x) * 0x1p-47;
      auto lo = std::lower_bound(sorted_.begin(), sorted_.end(), x - reach);
      auto hi = std::upper_bound(lo, sorted_.end(), x + reach);
      for (auto it = lo; it != hi; ++it) consider(find_number(*it));
      if (c.numeric_from_text) consider(find_text(ascii_lowered(c.text)));
    } else if (c.text.empty()) {
      consider(&blank_);
      consider(find_text(""));
    } else {
      if (!utf8::valid(c.text)) return std::nullopt;
      const std::string plain = unescaped(c.text);
      // A number's text (15 digits) may stand for several numbers.
      if (parse_plain_number(plain)) return std::nullopt;
      const std::string key = ascii_lowered(plain);
      consider(find_text(key));
      if (key == "true") consider(&booleans_[1]);
      if (key == "false") consider(&booleans_[0]);
      if (!key.empty() && key[0] == '#')
        for (std::size_t code = 0; code < errors_.size(); ++code)
          if (ascii_lowered(error_code_text(ErrorCode(code))) == key) consider(&errors_[code]);
    }
    Tally got;
    std::size_t summed = 0;
    for (const Tally* t : hits_) {
      got.count += t->count;
      got.numbers += t->numbers;
      got.sum += t->sum;
      summed += t->numbers != 0;
      if (t->error_at < got.error_at) got.error_at = t->error_at, got.error = t->error;
      if (t->any && (!got.any || (how_ == Gather::Max ? t->extreme > got.extreme : t->extreme < got.extreme)))
        got.extreme = t->extreme, got.any = true;
    }
    // Sums of several values would add in another order than the cells'.
    if (summed > 1 && !got.failed() && (how_ == Gather::Sum || how_ == Gather::Average)) return std::nullopt;
    if (c.op == CriterionOp::Ne) got.count = all_.count - got.count;
    return finish(got, how_).into_value();
  }

 private:
  struct Entry {
    Tally tally;
    const Value* sample = nullptr;  // one cell holding the value
  };

  static std::uint64_t number_key(double x) { return std::bit_cast<std::uint64_t>(x == 0 ? 0.0 : x); }

  Entry* entry(const Value& v) {
    switch (v.kind()) {
      case ValueKind::Empty: return &blank_;
      case ValueKind::Number:
        if (std::isnan(v.as_number())) break;
        return &numbers_[number_key(v.as_number())];
      case ValueKind::Text:
        if (!utf8::valid(v.as_text())) {
          usable_ = false;
          return nullptr;
        }
        return &texts_[ascii_lowered(v.as_text())];
      case ValueKind::Boolean: return &booleans_[v.as_boolean() ? 1 : 0];
      case ValueKind::Error:
        if (std::size_t(v.as_error()) < errors_.size()) return &errors_[std::size_t(v.as_error())];
        break;
      case ValueKind::Array:
        break;
    }
    usable_ = false;  // a value no key stands for (NaN equals every number): only a pass judges it
    return nullptr;
  }

  const Entry* find_number(double x) const {
    auto it = numbers_.find(number_key(x));
    return it == numbers_.end() ? nullptr : &it->second;
  }

  const Entry* find_text(const std::string& key) const {
    auto it = texts_.find(key);
    return it == texts_.end() ? nullptr : &it->second;
  }

  Gather how_;
  bool usable_ = true;
  Tally all_;
  Entry blank_;
  std::array<Entry, 2> booleans_;
  std::array<Entry, 12> errors_;
  std::unordered_map<std::uint64_t, Entry> numbers_;
  std::unordered_map<std::string, Entry> texts_;
  std::vector<double> sorted_;
  Criterion scratch_;
  std::vector<const Tally*> hits_;
};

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
  std::optional<ValueTable> table;
  bool tabled = lifted.size() == 1;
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
    if (tabled) {
      if (!table) {
        table.emplace(l, lifted[0], crits, how);
        tabled = table->usable();
      }
      if (tabled)
        if (std::optional<Value> v = table->answer(*crits[lifted[0]])) return std::move(*v);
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
