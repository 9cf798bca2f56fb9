// The formula engine's value model: the six kinds of value, the twelve error
// codes, shared arrays and the result type of every operator and function.
#pragma once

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
  Value(const Value& o) noexcept;
  Value(Value&& o) noexcept : kind_(o.kind_), u_(o.u_) {
    o.kind_ = ValueKind::Empty;
    o.u_.bits = 0;
  }
  Value& operator=(const Value& o) noexcept;
  Value& operator=(Value&& o) noexcept;
  ~Value() { release(); }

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
  void release() noexcept;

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
  // Set for an array read from whole columns (rows), which ends at the
  // sheet's last stored row (column): the cells past it are blank.
  bool open_rows = false;
  bool open_cols = false;

  const Value& at(std::uint32_t r, std::uint32_t c) const { return cells[std::size_t(r) * cols + c]; }
  std::uint64_t size() const { return std::uint64_t(rows) * cols; }
};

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

}  // namespace movir::calc
