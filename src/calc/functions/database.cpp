// The database functions DSUM … DVARP: a range is a table of records under a
// row of field names; a criteria range (field names, then one row of
// conditions per alternative) selects records; one field of the selected
// records is aggregated.
//
// The criteria language is the family's own: a text without an operator
// matches texts beginning with it, "=" with a quoted text matches the whole
// text, an operator before a number compares numbers, and "=" / "<>" alone
// test for blanks. Conditions of one row are joined by AND, rows by OR.
//
// The table is read by the cells it holds, so one written as whole columns
// counts every row, in the time its stored cells take: the records holding
// no cell are blank, judged once and counted together.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/functions/criteria.h"
#include "calc/grid.h"
#include "calc/registry.h"

namespace movir::calc {

namespace {

using Args = std::span<const Arg>;

const Value kBlank;

enum class DatabaseOp { Sum, Average, Count, CountA, Max, Min, Product, Get, StDev, StDevP, Var, VarP };

using Op = CriterionOp;

struct Condition {
  enum class Kind { NumberCompare, TextPrefix, TextExact, TextNotPrefix, TextNotExact, TextCompare, Blank,
                    NonBlank, BooleanEquals, Never };
  Kind kind = Kind::Never;
  std::uint32_t column = 0;
  Op op = Op::Eq;
  double number = 0;
  bool boolean = false;
  std::string text;
};

// A criteria row: its conditions, or none when a header names no field.
using CriteriaRow = std::optional<std::vector<Condition>>;

bool same_text(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_iequals(a, b); }

// Numbers compare as the comparison operators do: 0.1+0.2 equals 0.3.
bool number_holds(Op op, double x, double y) { return holds(op, compare_numbers(x, y, NumberOrder::Tolerant)); }

bool text_holds(Op op, const std::string& a, const std::string& b) {
  return holds(op, a < b ? Ordering::Less : b < a ? Ordering::Greater : Ordering::Equal);
}

bool is_blank(const Value& v) { return v.is_empty() || (v.is_text() && v.as_text().empty()); }

// A criterion text matches the texts it begins: its pattern followed by "*".
// A "~" that ends the criterion escapes nothing there and stays the literal
// "~" it was, rather than turning the added star into a literal one.
bool prefix_match(const std::string& text, const Value& cell) {
  std::string pattern = text;
  bool lone_tilde = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    lone_tilde = text[i] == '~' && i + 1 == text.size();
    if (text[i] == '~') ++i;
  }
  if (lone_tilde) pattern += '~';
  pattern += '*';
  return wildcard_match(pattern, cell.as_text());
}

bool matches(const Condition& c, const Value& cell) {
  if (cell.is_error()) return false;
  switch (c.kind) {
    case Condition::Kind::NumberCompare: return cell.is_number() && number_holds(c.op, cell.as_number(), c.number);
    case Condition::Kind::TextPrefix: return cell.is_text() && prefix_match(c.text, cell);
    case Condition::Kind::TextExact: return cell.is_text() && same_text(cell.as_text(), c.text);
    case Condition::Kind::TextNotPrefix: return cell.is_text() && !prefix_match(c.text, cell);
    case Condition::Kind::TextNotExact: return cell.is_text() && !same_text(cell.as_text(), c.text);
    case Condition::Kind::TextCompare: return cell.is_text() && text_holds(c.op, ascii_lowered(cell.as_text()), c.text);
    case Condition::Kind::Blank: return is_blank(cell);
    case Condition::Kind::NonBlank: return !is_blank(cell);
    case Condition::Kind::BooleanEquals: return cell.is_boolean() && cell.as_boolean() == c.boolean;
    case Condition::Kind::Never: return false;
  }
  return false;
}

Condition compile_text(std::string_view raw) {
  using K = Condition::Kind;
  Condition c;
  std::string_view t = trim_white_space(raw);
  auto quoted = [&](std::size_t open) {
    return t.size() >= open + 1 && t.back() == '"' ? std::optional(t.substr(open, t.size() - open - 1))
                                                   : std::nullopt;
  };
  if (t.empty()) {
    c.kind = K::Blank;
    return c;
  }
  if (t.size() >= 3 && t.starts_with("=\"")) {
    if (auto q = quoted(2)) {
      c.kind = K::TextExact;
      c.text = std::string(*q);
      return c;
    }
  }
  if (t.size() >= 4 && t.starts_with("<>\"")) {
    if (auto q = quoted(3)) {
      c.kind = K::TextNotExact;
      c.text = std::string(*q);
      return c;
    }
  }
  struct Prefix {
    std::string_view text;
    Op op;
  };
  static constexpr Prefix kOps[] = {{"<=", Op::Le}, {">=", Op::Ge}, {"<>", Op::Ne},
                                    {"<", Op::Lt},  {"=", Op::Eq},  {">", Op::Gt}};
  for (const Prefix& p : kOps) {
    if (!t.starts_with(p.text)) continue;
    std::string_view rest = trim_white_space(t.substr(p.text.size()));
    c.op = p.op;
    if (rest.empty()) {
      c.kind = p.op == Op::Eq ? K::Blank : p.op == Op::Ne ? K::NonBlank : K::Never;
    } else if (auto n = parse_plain_number(rest)) {
      c.kind = K::NumberCompare;
      c.number = *n;
    } else if (p.op == Op::Eq) {
      c.kind = K::TextPrefix;
      c.text = std::string(rest);
    } else if (p.op == Op::Ne) {
      c.kind = K::TextNotPrefix;
      c.text = std::string(rest);
    } else {
      c.kind = K::TextCompare;
      c.text = ascii_lowered(rest);
    }
    return c;
  }
  c.kind = K::TextPrefix;
  c.text = std::string(t);
  return c;
}

// A header's text for matching criteria to fields; none for blanks and errors.
std::optional<std::string> header_text(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Number: return number_to_text(v.as_number());
    case ValueKind::Text: return std::string(v.as_text());
    case ValueKind::Boolean: return std::string(v.as_boolean() ? "TRUE" : "FALSE");
    default: return std::nullopt;
  }
}

// A database as the cells it holds: the header row's cells by column, and
// the cells of the records, row-major.
struct Database {
  std::uint32_t rows = 0, cols = 0;
  std::vector<StoredCell> header;
  std::span<const StoredCell> records;
};

Database database_of(const StoredCells& cells) {
  Database db;
  db.rows = cells.rows;
  db.cols = cells.cols;
  std::size_t i = 0;
  while (i < cells.cells.size() && cells.cells[i].row == 0) db.header.push_back(cells.cells[i++]);
  db.records = std::span<const StoredCell>(cells.cells).subspan(i);
  return db;
}

// One record's cells, found by column; blank where it holds none.
struct Record {
  std::span<const StoredCell> cells;
  const Value& at(std::uint32_t col) const {
    auto it = std::lower_bound(cells.begin(), cells.end(), col,
                               [](const StoredCell& c, std::uint32_t k) { return c.col < k; });
    return it != cells.end() && it->col == col ? *it->value : kBlank;
  }
};

std::optional<std::uint32_t> find_field(const Database& db, std::string_view name) {
  for (const StoredCell& h : db.header) {
    auto t = header_text(*h.value);
    if (t && same_text(*t, name)) return h.col;
  }
  return std::nullopt;
}

// The field column: a 1-based number or a header text; none when absent.
Result<std::optional<std::uint32_t>, ErrorCode> field_arg(const EvalContext& ctx, const Arg& arg,
                                                          const Database& db, bool may_omit) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  const Value& v = r.value();
  switch (v.kind()) {
    case ValueKind::Number: {
      double n = std::trunc(v.as_number());  // judged in double: NaN and huge values fail the range test
      if (!(n >= 1 && n <= double(db.cols))) return err(ErrorCode::Value);
      return std::optional(std::uint32_t(n) - 1);
    }
    case ValueKind::Text: {
      // A blank header reads as the empty text.
      const bool empty = v.as_text().empty();
      std::uint32_t next = 0;
      for (const StoredCell& h : db.header) {
        if (empty && h.col > next) return std::optional(next);
        auto t = value_to_text(*h.value);
        if (t && same_text(*t, v.as_text())) return std::optional(h.col);
        next = h.col + 1;
      }
      if (empty && next < db.cols) return std::optional(next);
      return err(ErrorCode::Value);
    }
    case ValueKind::Empty:
      if (may_omit) return std::optional<std::uint32_t>();
      return err(ErrorCode::Value);
    case ValueKind::Error: return err(v.as_error());
    default: return err(ErrorCode::Value);
  }
}

Result<std::vector<CriteriaRow>, ErrorCode> compile_criteria(const SizedGrid& crit, const Database& db) {
  std::vector<CriteriaRow> rows;
  // Rows past the stored block are identical blank rows: one stands for all.
  std::uint32_t last = std::min(crit.rows, std::max<std::uint32_t>(crit.stored.rows, 1) + 1);
  std::uint32_t cols = std::min(crit.cols, crit.stored.cols);
  std::vector<std::optional<std::uint32_t>> fields(cols);
  std::vector<bool> skip(cols);
  for (std::uint32_t j = 0; j < cols; ++j) {
    auto h = header_text(crit.at(0, j));
    skip[j] = !h;
    if (h) fields[j] = find_field(db, *h);
  }
  for (std::uint32_t r = 1; r < last; ++r) {
    std::vector<Condition> conditions;
    bool satisfiable = true;
    for (std::uint32_t j = 0; j < cols; ++j) {
      if (skip[j]) continue;
      if (!fields[j]) {
        satisfiable = false;
        continue;
      }
      const Value& cell = crit.at(r, j);
      Condition c;
      switch (cell.kind()) {
        case ValueKind::Empty: continue;
        case ValueKind::Error: return err(cell.as_error());
        case ValueKind::Number:
          c.kind = Condition::Kind::NumberCompare;
          c.number = cell.as_number();
          break;
        case ValueKind::Boolean:
          c.kind = Condition::Kind::BooleanEquals;
          c.boolean = cell.as_boolean();
          break;
        case ValueKind::Text: c = compile_text(cell.as_text()); break;
        case ValueKind::Array: c.kind = Condition::Kind::Never; break;
      }
      c.column = *fields[j];
      conditions.push_back(std::move(c));
    }
    if (satisfiable) rows.emplace_back(std::move(conditions));
    else rows.emplace_back(std::nullopt);
  }
  return rows;
}

bool record_matches(const std::vector<CriteriaRow>& rows, const Record& record) {
  for (const CriteriaRow& row : rows) {
    if (!row) continue;
    bool all = true;
    for (const Condition& c : *row) {
      if (!matches(c, record.at(c.column))) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

struct Accumulator {
  double records = 0, n = 0, counta = 0, sum = 0, product = 1;
  double min = std::numeric_limits<double>::infinity(), max = -std::numeric_limits<double>::infinity();
  double mean = 0, m2 = 0;
  std::optional<Value> held;
};

CalcResult database_aggregate(const EvalContext& ctx, Args args, DatabaseOp op, bool may_omit) {
  auto cells = arg_stored_cells(ctx, args[0]);
  if (!cells) return cells.error();
  const Database db = database_of(*cells);
  std::optional<std::uint32_t> field;
  if (args.size() == 3) {
    auto f = field_arg(ctx, args[1], db, may_omit);
    if (!f) return f.error();
    field = *f;
  }
  auto crit = arg_to_sized_grid(ctx, args.back());
  if (!crit) return crit.error();
  auto rows = compile_criteria(*crit, db);
  if (!rows) return rows.error();

  Accumulator acc;
  // Adds `times` identical records (times > 1 only for blank ones).
  auto take = [&](const Record& record, double times) -> std::optional<ErrorCode> {
    acc.records += times;
    if (!field) return std::nullopt;
    const Value& cell = record.at(*field);
    if (op == DatabaseOp::CountA) {
      if (!cell.is_empty()) acc.counta += times;
      return std::nullopt;
    }
    if (op == DatabaseOp::Get) {
      if (!acc.held) acc.held = cell;
      return std::nullopt;
    }
    if (cell.is_error()) return cell.as_error();
    if (!cell.is_number()) return std::nullopt;
    double x = cell.as_number();
    acc.n += 1;
    acc.sum += x;
    acc.product *= x;
    acc.min = std::min(acc.min, x);
    acc.max = std::max(acc.max, x);
    double d = x - acc.mean;
    acc.mean += d / acc.n;
    acc.m2 += d * (x - acc.mean);
    return std::nullopt;
  };
  if (!rows->empty()) {
    // The records holding a cell in order, then the blank ones together:
    // they add to no sum, so where they stand in the order changes nothing.
    std::uint64_t held = 0;
    const std::span<const StoredCell> all = db.records;
    for (std::size_t i = 0; i < all.size();) {
      std::size_t j = i;
      while (j < all.size() && all[j].row == all[i].row) ++j;
      const Record record{all.subspan(i, j - i)};
      ++held;
      i = j;
      if (record_matches(*rows, record))
        if (auto e = take(record, 1)) return *e;
    }
    const std::uint64_t blank = db.rows > 1 ? db.rows - 1 - held : 0;
    if (blank && record_matches(*rows, Record{}))
      if (auto e = take(Record{}, double(blank))) return *e;
  }

  auto finite = [](double x) -> CalcResult {
    if (!std::isfinite(x)) return ErrorCode::Num;
    return Value::number(x);
  };
  switch (op) {
    case DatabaseOp::Sum: return finite(acc.sum);
    case DatabaseOp::Average:
      if (acc.n == 0) return ErrorCode::Div0;
      return finite(acc.sum / acc.n);
    case DatabaseOp::Count: return Value::number(field ? acc.n : acc.records);
    case DatabaseOp::CountA: return Value::number(field ? acc.counta : acc.records);
    case DatabaseOp::Max: return Value::number(acc.n == 0 ? 0 : acc.max);
    case DatabaseOp::Min: return Value::number(acc.n == 0 ? 0 : acc.min);
    case DatabaseOp::Product:
      if (acc.n == 0) return Value::number(0);
      return finite(acc.product);
    case DatabaseOp::Get:
      if (acc.records == 0) return ErrorCode::Value;
      if (acc.records > 1) return ErrorCode::Num;
      return acc.held ? *acc.held : Value();
    case DatabaseOp::StDev:
      if (acc.n < 2) return ErrorCode::Div0;
      return finite(std::sqrt(acc.m2 / (acc.n - 1)));
    case DatabaseOp::StDevP:
      if (acc.n == 0) return ErrorCode::Div0;
      return finite(std::sqrt(acc.m2 / acc.n));
    case DatabaseOp::Var:
      if (acc.n < 2) return ErrorCode::Div0;
      return finite(acc.m2 / (acc.n - 1));
    case DatabaseOp::VarP:
      if (acc.n == 0) return ErrorCode::Div0;
      return finite(acc.m2 / acc.n);
  }
  return ErrorCode::Value;
}

template <DatabaseOp Op, bool MayOmit = false>
CalcResult fn_database(const EvalContext& ctx, Args args) {
  return database_aggregate(ctx, args, Op, MayOmit);
}

// The database and the criteria are ranges, read whole.
constexpr ArgSet kRanges = args_from(0);

const FunctionSpec kDatabase[] = {
    {.name = "DSUM", .handler = fn_database<DatabaseOp::Sum>, .min_args = 3, .max_args = 3, .range_args = kRanges},
    {.name = "DAVERAGE", .handler = fn_database<DatabaseOp::Average>, .min_args = 3, .max_args = 3,
     .range_args = kRanges},
    {.name = "DCOUNT", .handler = fn_database<DatabaseOp::Count, true>, .min_args = 2, .max_args = 3,
     .range_args = kRanges},
    {.name = "DCOUNTA", .handler = fn_database<DatabaseOp::CountA, true>, .min_args = 2, .max_args = 3,
     .range_args = kRanges},
    {.name = "DMAX", .handler = fn_database<DatabaseOp::Max>, .min_args = 3, .max_args = 3, .range_args = kRanges},
    {.name = "DMIN", .handler = fn_database<DatabaseOp::Min>, .min_args = 3, .max_args = 3, .range_args = kRanges},
    {.name = "DPRODUCT", .handler = fn_database<DatabaseOp::Product>, .min_args = 3, .max_args = 3,
     .range_args = kRanges},
    {.name = "DGET", .handler = fn_database<DatabaseOp::Get>, .min_args = 3, .max_args = 3, .range_args = kRanges},
    {.name = "DSTDEV", .handler = fn_database<DatabaseOp::StDev>, .min_args = 3, .max_args = 3, .range_args = kRanges},
    {.name = "DSTDEVP", .handler = fn_database<DatabaseOp::StDevP>, .min_args = 3, .max_args = 3,
     .range_args = kRanges},
    {.name = "DVAR", .handler = fn_database<DatabaseOp::Var>, .min_args = 3, .max_args = 3, .range_args = kRanges},
    {.name = "DVARP", .handler = fn_database<DatabaseOp::VarP>, .min_args = 3, .max_args = 3, .range_args = kRanges},
};

}  // namespace

void register_database_functions(FunctionMap& map) {
  for (const FunctionSpec& spec : kDatabase) insert_function(map, spec);
}

}  // namespace movir::calc
