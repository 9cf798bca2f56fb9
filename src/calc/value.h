// The formula engine's value model: the six kinds of value, the twelve error
// codes, shared arrays and the result type of every operator and function.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movir::calc {

enum class ValueKind : std::uint8_t { Number = 0, Text = 1, Boolean = 2, Empty = 3, Error = 4, Array = 5 };

enum class ErrorCode : std::uint8_t {
  Null = 0,
  Div0 = 1,
  Value = 2,
  Ref = 3,
  Name = 4,
  Num = 5,
  NA = 6,
  Spill = 7,
  Calc = 8,
  Cycle = 9,
  Error = 10,
  GettingData = 11,
};

inline constexpr int kErrorCodeCount = 12;

// No array the engine builds holds more cells than this.
inline constexpr std::uint64_t MAX_ARRAY_CELLS = 4'000'000;

// Arrays inside arrays nest at most this many levels (a flat array is one).
inline constexpr std::uint32_t MAX_ARRAY_NESTING = 256;

// A text result holds at most this many characters (code points).
inline constexpr std::uint64_t MAX_TEXT_CHARS = 32'767;

struct ArrayValue;

namespace detail {
struct TextBlock;
struct ArrayBlock;
}  // namespace detail

// A 16-byte tagged union. Text and arrays are immutable blocks shared through
// an atomic count, so copying a Value costs at most one increment.
class Value {
 public:
  Value() noexcept : kind_(ValueKind::Empty) { u_.bits = 0; }
  Value(const Value& o) noexcept : kind_(o.kind_), u_(o.u_) {
    if (holds_block()) retain_block();
  }
  Value(Value&& o) noexcept : kind_(o.kind_), u_(o.u_) {
    o.kind_ = ValueKind::Empty;
    o.u_.bits = 0;
  }
  // Numbers, booleans, blanks and errors are plain bytes: copying, assigning
  // and destroying them stays inline, only a shared block calls out.
  Value& operator=(const Value& o) noexcept {
    // `o` may live inside the block this value lets go of: take it first.
    const ValueKind kind = o.kind_;
    const Payload u = o.u_;
    if (o.holds_block()) o.retain_block();
    if (holds_block()) release_block();
    kind_ = kind;
    u_ = u;
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      const ValueKind kind = o.kind_;
      const Payload u = o.u_;
      o.kind_ = ValueKind::Empty;
      o.u_.bits = 0;
      if (holds_block()) release_block();
      kind_ = kind;
      u_ = u;
    }
    return *this;
  }
  ~Value() {
    if (holds_block()) release_block();
  }

  static Value number(double d) noexcept {
    Value v;
    v.kind_ = ValueKind::Number;
    v.u_.number = d;
    return v;
  }
  static Value boolean(bool b) noexcept {
    Value v;
    v.kind_ = ValueKind::Boolean;
    v.u_.boolean = b;
    return v;
  }
  static Value error(ErrorCode c) noexcept {
    Value v;
    v.kind_ = ValueKind::Error;
    v.u_.error = c;
    return v;
  }
  static Value empty() noexcept { return Value(); }
  static Value text(std::string_view s);  // copies the bytes into a new shared block

  ValueKind kind() const noexcept { return kind_; }
  bool is_number() const noexcept { return kind_ == ValueKind::Number; }
  bool is_text() const noexcept { return kind_ == ValueKind::Text; }
  bool is_boolean() const noexcept { return kind_ == ValueKind::Boolean; }
  bool is_empty() const noexcept { return kind_ == ValueKind::Empty; }
  bool is_error() const noexcept { return kind_ == ValueKind::Error; }
  bool is_array() const noexcept { return kind_ == ValueKind::Array; }

  double as_number() const noexcept { return u_.number; }
  bool as_boolean() const noexcept { return u_.boolean; }
  ErrorCode as_error() const noexcept { return u_.error; }
  std::string_view as_text() const noexcept;
  const ArrayValue& as_array() const noexcept;

  // Number of holders of the shared text or array block (1 for plain data).
  std::uint32_t share_count() const noexcept;

  // Levels of arrays in this value: 0 for a scalar, 1 for a flat array.
  std::uint32_t array_nesting() const noexcept;

 private:
  friend Value make_array(ArrayValue&& array);
  bool holds_block() const noexcept { return kind_ == ValueKind::Text || kind_ == ValueKind::Array; }
  void retain_block() const noexcept;
  // Drops this value's hold on its text or array block, freeing it with the last.
  void release_block() noexcept;

  ValueKind kind_;
  union Payload {
    double number;
    bool boolean;
    ErrorCode error;
    detail::TextBlock* text;
    detail::ArrayBlock* array;
    std::uint64_t bits;
  } u_;
};

static_assert(sizeof(Value) == 16);

// A rectangular block of values in row-major order: cells[r * cols + c].
struct ArrayValue {
  std::vector<Value> cells;
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  // Set for an array read from a reference: the sheet cell of element (0, 0),
  // from which implicit intersection counts the formula's row and column.
  bool has_origin = false;
  std::uint32_t origin_sheet = 0;
  std::uint32_t origin_row = 0;
  std::uint32_t origin_col = 0;
  // An array read from an area that runs to the sheet's last row or column
  // (a whole column, A1:A1048576), or computed cell by cell from one, has
  // that area's shape but holds only the block up to the sheet's last stored
  // row and column: `rows`, `cols` and `cells` are that block, and what
  // stands past it is uniform, one tail. Every row from `rows` on is
  // `tail_row` (one value per held column), every column from `cols` on is
  // `tail_col` (one value per held row), and past both `tail_corner`. Code
  // that reads only the block computes what it computes on the block alone;
  // code that takes the array's own shape reads `logical_*`.
  std::uint32_t tail_rows = 0;  // rows past the held block
  std::uint32_t tail_cols = 0;  // columns past the held block
  std::vector<Value> tail_row;
  std::vector<Value> tail_col;
  Value tail_corner;

  const Value& at(std::uint32_t r, std::uint32_t c) const { return cells[std::size_t(r) * cols + c]; }
  std::uint64_t size() const { return std::uint64_t(rows) * cols; }

  bool has_tail() const { return tail_rows != 0 || tail_cols != 0; }
  // Whether every position past the held block is blank (true without a tail).
  bool blank_tail() const;
  std::uint32_t logical_rows() const { return rows + tail_rows; }
  std::uint32_t logical_cols() const { return cols + tail_cols; }
  std::uint64_t logical_size() const { return std::uint64_t(logical_rows()) * logical_cols(); }
  // The value at (r, c) of the array's own shape.
  const Value& logical_at(std::uint32_t r, std::uint32_t c) const {
    if (r < rows) return c < cols ? at(r, c) : tail_col[r];
    return c < cols ? tail_row[c] : tail_corner;
  }
  // Gives the array a shape of `logical_rows` x `logical_cols` around its held
  // block, blank past it (the cells of an area the sheet does not store).
  void extend_blank(std::uint32_t logical_rows, std::uint32_t logical_cols);
};

// Visits every position of an array's own shape in row-major order, a run of
// equal positions at once: fn(value, count) for each held cell (count 1), the
// tail of each held row after it, then the tail row and the corner. Stops
// when fn returns false. A tail is visited once whatever its length.
template <class Fn>
void for_each_run(const ArrayValue& a, Fn&& fn) {
  const std::uint64_t past_cols = a.tail_cols, past_rows = a.tail_rows;
  for (std::uint32_t r = 0; r < a.rows; ++r) {
    for (std::uint32_t c = 0; c < a.cols; ++c)
      if (!fn(a.at(r, c), std::uint64_t(1))) return;
    if (past_cols && !fn(a.tail_col[r], past_cols)) return;
  }
  if (!past_rows) return;
  for (std::uint32_t c = 0; c < a.cols; ++c)
    if (!fn(a.tail_row[c], past_rows)) return;
  if (past_cols) fn(a.tail_corner, past_rows * past_cols);
}

// A Value or an ErrorCode: what operators, the evaluator and handlers return.
// The error arm is marked by the kind byte 255 inside the same 16 bytes.
class CalcResult {
 public:
  CalcResult(Value v) noexcept : v_(std::move(v)), err_(kNoError) {}
  CalcResult(ErrorCode e) noexcept : err_(static_cast<std::uint8_t>(e)) {}

  bool ok() const noexcept { return err_ == kNoError; }
  explicit operator bool() const noexcept { return ok(); }
  const Value& value() const& noexcept { return v_; }
  Value& value() & noexcept { return v_; }
  Value&& value() && noexcept { return std::move(v_); }
  ErrorCode error() const noexcept { return static_cast<ErrorCode>(err_); }
  // The value, or an Error value holding the error arm's code.
  Value into_value() && noexcept { return ok() ? std::move(v_) : Value::error(error()); }

 private:
  static constexpr std::uint8_t kNoError = 255;
  Value v_;
  std::uint8_t err_;
};

// The array value `v` holds written out in its own shape, tail included,
// for code that reads every position of the block: "#VALUE!" above
// MAX_ARRAY_CELLS. Any other value, and an array without a tail, is itself.
CalcResult without_tail(const Value& v);

// The literal text of an error code ("#DIV/0!", "#GETTING_DATA", ...).
std::string_view error_code_text(ErrorCode code) noexcept;

// Recognises an error literal: trimmed, one leading "=" dropped, ASCII
// letters upper-cased, whole-text match; none otherwise.
std::optional<ErrorCode> error_code_from_text(std::string_view text);

// Takes ownership of row-major values; the caller guarantees rows * cols of them.
ArrayValue array_from_values(std::vector<Value>&& values, std::uint32_t rows, std::uint32_t cols);

// Moves an array into a new shared block. A cell holding an array already
// MAX_ARRAY_NESTING levels deep becomes "#NUM!", so every value can be walked
// and freed recursively. While a cell account is installed on the thread, the
// block's cells are charged to it until the block is freed.
Value make_array(ArrayValue&& array);

// Live array cells charged by one evaluation (the lambda family's budget).
// Shared by the arrays it charged, which may be freed on any thread.
struct CellAccount {
  std::atomic<std::int64_t> cells{0};
  std::atomic<std::uint32_t> refs{1};
  std::int64_t limit = 0;
  bool over = false;  // set on the owning thread when a creation passed the limit
};

// Installs `account` for arrays made on this thread; gives the previous one.
CellAccount* install_cell_account(CellAccount* account);
// Drops one holder of an account; the last one frees it.
void release_cell_account(CellAccount* account);

// Cell-copying slices over [start, end).
void collect_row_cells(const ArrayValue& a, std::size_t start, std::size_t end, std::vector<Value>& out);
std::vector<Value> clone_cell_run(const ArrayValue& a, std::size_t start, std::size_t end);
void collect_column_cells(const ArrayValue& a, std::size_t start, std::size_t end, std::vector<Value>& out);
void cells_of_row(const ArrayValue& a, std::size_t row, std::size_t start, std::size_t end, std::vector<Value>& out);
void cells_of_row_1based(const ArrayValue& a, std::size_t row, std::size_t start, std::size_t end,
                         std::vector<Value>& out);
void cells_of_column(const ArrayValue& a, std::size_t col, std::size_t start, std::size_t end,
                     std::vector<Value>& out);
void cells_of_column_1based(const ArrayValue& a, std::size_t col, std::size_t start, std::size_t end,
                            std::vector<Value>& out);

// Number-collecting slices: a Number cell gives its number, anything else none.
std::vector<std::optional<double>> collect_row_numbers(const ArrayValue& a, std::size_t start, std::size_t end);
std::vector<std::optional<double>> collect_column_numbers(const ArrayValue& a, std::size_t start, std::size_t end);
std::vector<std::optional<double>> numbers_of_row(const ArrayValue& a, std::size_t row, std::size_t start,
                                                  std::size_t end);
std::vector<std::optional<double>> numbers_of_column(const ArrayValue& a, std::size_t col, std::size_t start,
                                                     std::size_t end);
std::vector<std::optional<double>> collect_row_span_numbers(const ArrayValue& a, std::uint32_t start,
                                                            std::uint32_t end);
std::vector<std::optional<double>> collect_column_span_numbers(const ArrayValue& a, std::uint32_t start,
                                                               std::uint32_t end);

// Cell-by-cell over operands broadcast as the operators broadcast theirs: a
// value that is no array counts as 1 x 1; the result has the largest row
// and column counts; an operand of one row (column) repeats it, and one of
// another extent has no value past its end. `cell` is given each operand's
// value at one position, null where it has none. Only the block where some
// operand is held or ends is computed position by position; past it every
// operand is uniform, so the result's tail is computed once. "#VALUE!" when
// that block holds more than MAX_ARRAY_CELLS.
template <std::size_t N, class Cell>
CalcResult broadcast_cells(const std::array<const Value*, N>& operands, Cell&& cell) {
  struct Line {
    std::uint32_t logical = 1, held = 1;
  };
  std::array<Line, N> rows{}, cols{};
  std::uint32_t R = 0, C = 0;
  for (std::size_t k = 0; k < N; ++k) {
    if (operands[k]->is_array()) {
      const ArrayValue& a = operands[k]->as_array();
      rows[k] = {a.logical_rows(), a.rows};
      cols[k] = {a.logical_cols(), a.cols};
    }
    R = std::max(R, rows[k].logical);
    C = std::max(C, cols[k].logical);
  }
  // The held extent: past it, an operand spanning the result is in its tail
  // and a shorter one has ended.
  auto held = [](const std::array<Line, N>& lines, std::uint32_t full) {
    std::uint32_t h = 0;
    bool any = false;
    for (const Line& l : lines) {
      if (l.logical == 1) continue;
      any = true;
      h = std::max(h, l.logical < full ? l.logical : l.held);
    }
    if (!any) return full;
    h = std::min(h, full);
    return h == 0 && full > 0 ? std::uint32_t(1) : h;
  };
  const std::uint32_t hr = held(rows, R), hc = held(cols, C);
  if (std::uint64_t(hr) * hc > MAX_ARRAY_CELLS) return ErrorCode::Value;
  // Each operand's row at result row r, found once per row: its held cells
  // (or its tail row), what stands past them in that row, or none.
  struct RowOf {
    const Value* held = nullptr;  // null: the operand has no value in this row
    const Value* past = nullptr;  // past the held columns
  };
  std::array<RowOf, N> row_of{};
  auto enter_row = [&](std::uint32_t r) {
    for (std::size_t k = 0; k < N; ++k) {
      const Value& v = *operands[k];
      const std::uint32_t er = rows[k].logical;
      RowOf& o = row_of[k];
      if (er != 1 && r >= er) {
        o = {};
      } else if (!v.is_array()) {
        o = {&v, &v};
      } else {
        const ArrayValue& a = v.as_array();
        const std::uint32_t ri = er == 1 ? 0 : r;
        if (ri < a.rows) o = {a.cells.data() + std::size_t(ri) * a.cols, a.tail_cols ? &a.tail_col[ri] : nullptr};
        else o = {a.tail_row.data(), &a.tail_corner};
      }
    }
  };
  std::array<const Value*, N> at{};
  auto value_at = [&](std::uint32_t c) -> Value {
    for (std::size_t k = 0; k < N; ++k) {
      const RowOf& o = row_of[k];
      const std::uint32_t ec = cols[k].logical;
      if (!o.held || (ec != 1 && c >= ec)) {
        at[k] = nullptr;
      } else if (!operands[k]->is_array()) {
        at[k] = o.held;
      } else {
        const std::uint32_t ci = ec == 1 ? 0 : c;
        at[k] = ci < cols[k].held ? o.held + ci : o.past;
      }
    }
    return cell(at);
  };
  std::vector<Value> cells;
  cells.reserve(std::size_t(hr) * hc);
  ArrayValue out;
  if (hc < C) out.tail_col.reserve(hr);
  // Operands that are single values or hold exactly the held block (the
  // common case: ranges and arrays of one shape) are read in step.
  std::array<const Value*, N> base{};
  bool in_step = true;
  for (std::size_t k = 0; k < N; ++k) {
    const Value& v = *operands[k];
    if (!v.is_array()) continue;
    const ArrayValue& a = v.as_array();
    in_step = in_step && a.rows == hr && a.cols == hc;
    base[k] = a.cells.data();
  }
  if (in_step) {
    const std::size_t n = std::size_t(hr) * hc;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < N; ++k) at[k] = base[k] ? base[k] + i : operands[k];
      cells.push_back(cell(at));
    }
  }
  for (std::uint32_t r = 0; r < hr; ++r) {
    if (in_step && hc == C) break;
    enter_row(r);
    if (!in_step)
      for (std::uint32_t c = 0; c < hc; ++c) cells.push_back(value_at(c));
    if (hc < C) out.tail_col.push_back(value_at(hc));
  }
  if (hr < R) {
    enter_row(hr);
    out.tail_row.reserve(hc);
    for (std::uint32_t c = 0; c < hc; ++c) out.tail_row.push_back(value_at(c));
    if (hc < C) out.tail_corner = value_at(hc);
  }
  out.cells = std::move(cells);
  out.rows = hr;
  out.cols = hc;
  out.tail_rows = R - hr;
  out.tail_cols = C - hc;
  return make_array(std::move(out));
}

}  // namespace movir::calc
