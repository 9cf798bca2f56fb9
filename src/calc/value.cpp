/*
 * Holds the storage behind formula values: text and arrays sit in reference-counted blocks that
 * copies of a Value share, and the last release frees them. make_array builds the array blocks,
 * limits how deep they nest and charges their cells to the account installed on the thread; the
 * block's destructor gives the charge back. The other functions map error codes to and from text,
 * manage the blank tail of an array, and copy runs of cells or numbers out of the row-major cell
 * vector.
 */
#include "calc/value.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "calc/chars.h"

namespace movir::calc {

namespace detail {

// Header of a single allocation whose characters follow directly behind it, where data() points.
// Whoever allocates it must add room for len bytes; no terminating zero is stored.
struct TextBlock {
  std::atomic<std::uint32_t> refs;
  std::uint32_t pad;
  std::size_t len;
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

struct ArrayBlock {
  std::atomic<std::uint32_t> refs;
  ArrayValue array;
  // Set together with the charge by make_array; null means nothing was charged and nothing has to
  // be returned.
  CellAccount* account = nullptr;
  std::int64_t charged = 0;
  std::uint32_t nesting = 1;  // levels of arrays, this one included

  ~ArrayBlock() {
    if (account) {
      // The charge goes back before the reference is dropped, because the release may delete the
      // account.
      account->cells.fetch_sub(charged, std::memory_order_relaxed);
      release_cell_account(account);
    }
  }
};

}  // namespace detail

Value Value::text(std::string_view s) {
  void* mem = ::operator new(sizeof(detail::TextBlock) + s.size());
  // The count starts at 1 for the Value returned below, which therefore needs no retain.
  auto* block = new (mem) detail::TextBlock{{1}, 0, s.size()};
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!s.empty()) std::memcpy(block->data(), s.data(), s.size());
  Value v;
  v.kind_ = ValueKind::Text;
  v.u_.text = block;
  return v;
}

namespace {
thread_local CellAccount* t_account = nullptr;
}  // namespace

// Returns the previous account so that the caller can put it back, which lets installations nest.
// No reference is taken, so the account must be kept alive while it is installed.
CellAccount* install_cell_account(CellAccount* account) {
  CellAccount* prev = t_account;
  t_account = account;
  return prev;
}

// Each charged array holds a reference, so an account can outlive its installation until the last
// such array is gone.
void release_cell_account(CellAccount* account) {
  if (account->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete account;
}

Value make_array(ArrayValue&& array) {
  // Arrays only nest through cells, and every array is made here: bounding
  // the depth at creation bounds it everywhere (a fold can otherwise wrap its
  // accumulator once per step).
  std::uint32_t inner = 0;
  auto bound = [&](Value& cell) {
    if (cell.kind_ != ValueKind::Array) return;
    std::uint32_t depth = cell.u_.array->nesting;
    // A cell already at the limit is replaced by an error, and the rest of the array survives. If
    // the limit were 3, a cell of depth 2 would be kept and give an array of depth 3.
    if (depth >= MAX_ARRAY_NESTING) {
      cell = Value::error(ErrorCode::Num);
      return;
    }
    if (depth > inner) inner = depth;
  };
  for (Value& cell : array.cells) bound(cell);
  // Tail cells are ordinary values that may hold arrays too, so they fall under the same limit.
  for (Value& cell : array.tail_row) bound(cell);
  for (Value& cell : array.tail_col) bound(cell);
  bound(array.tail_corner);
  auto* block = new detail::ArrayBlock{{1}, std::move(array)};
  block->nesting = inner + 1;
  // Only held cells are charged; tail values are not counted, and an array without held cells
  // takes no reference.
  if (CellAccount* acct = t_account; acct && !block->array.cells.empty()) {
    block->account = acct;
    block->charged = std::int64_t(block->array.cells.size());
    acct->refs.fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the total before the addition, so the charge is added once more: 90 plus
    // 20 against a limit of 100 sets the flag. The array is still made, and returning cells later
    // does not clear the flag.
    if (acct->cells.fetch_add(block->charged, std::memory_order_relaxed) + block->charged > acct->limit)
      acct->over = true;
  }
  Value v;
  v.kind_ = ValueKind::Array;
  v.u_.array = block;
  return v;
}

// Any kind other than text is taken for an array, so this may be called only on values that hold a
// block. The caller's own reference keeps the block alive, which is why relaxed order is enough.
void Value::retain_block() const noexcept {
  if (kind_ == ValueKind::Text)
    u_.text->refs.fetch_add(1, std::memory_order_relaxed);
  else
    u_.array->refs.fetch_add(1, std::memory_order_relaxed);
}

void Value::release_block() noexcept {
  if (kind_ == ValueKind::Text) {
    // Acquire-release order makes the other holders' earlier work on the block visible to the one
    // that frees it.
    if (u_.text->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Undoes the placement new in text(): the destructor is called by hand and the raw memory is
      // freed after it.
      u_.text->~TextBlock();
      ::operator delete(u_.text);
    }
  } else if (u_.array->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete u_.array;
  }
}

// The view points into the shared block and is valid only while some Value still holds that block.
std::string_view Value::as_text() const noexcept {
  if (kind_ != ValueKind::Text) return {};
  return {u_.text->data(), u_.text->len};
}

// The kind is not checked here, so the caller must know that the value is an array.
const ArrayValue& Value::as_array() const noexcept { return u_.array->array; }

std::uint32_t Value::array_nesting() const noexcept {
  return kind_ == ValueKind::Array ? u_.array->nesting : 0;
}

// Kinds without a block report 1, the same as a block with a single holder.
std::uint32_t Value::share_count() const noexcept {
  if (kind_ == ValueKind::Text) return u_.text->refs.load(std::memory_order_relaxed);
  if (kind_ == ValueKind::Array) return u_.array->refs.load(std::memory_order_relaxed);
  return 1;
}

namespace {

// The order must match the ErrorCode enumerators, since both conversions use the position as the
// code.
constexpr std::string_view kErrorTexts[kErrorCodeCount] = {
    "#NULL!", "#DIV/0!", "#VALUE!", "#REF!",   "#NAME?",  "#NUM!",
    "#N/A",   "#SPILL!", "#CALC!",  "#CYCLE!", "#ERROR!", "#GETTING_DATA",
};

}  // namespace

std::string_view error_code_text(ErrorCode code) noexcept {
  auto i = static_cast<unsigned>(code);
  return i < kErrorCodeCount ? kErrorTexts[i] : std::string_view{};
}

std::optional<ErrorCode> error_code_from_text(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  // 13 is the length of "#GETTING_DATA", the longest text in the table, and the check also keeps
  // the copy within the buffer.
  if (text.empty() || text.size() > 13) return std::nullopt;
  char buf[16];
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    buf[i] = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  }
  std::string_view up(buf, text.size());
  for (int i = 0; i < kErrorCodeCount; ++i)
    if (up == kErrorTexts[i]) return static_cast<ErrorCode>(i);
  return std::nullopt;
}

// The values must be in row-major order and number rows times cols; nothing here checks it.
ArrayValue array_from_values(std::vector<Value>&& values, std::uint32_t rows, std::uint32_t cols) {
  values.shrink_to_fit();
  return ArrayValue{std::move(values), rows, cols};
}

// Turns the surplus of the full size over the held one into a tail. A 3 x 2 block extended to 10 x
// 2 gets 7 tail rows, with one blank value for each of its 2 columns, and no tail columns. A
// smaller full size cuts nothing.
void ArrayValue::extend_blank(std::uint32_t full_rows, std::uint32_t full_cols) {
  tail_rows = full_rows > rows ? full_rows - rows : 0;
  tail_cols = full_cols > cols ? full_cols - cols : 0;
  tail_row.assign(tail_rows ? cols : 0, Value());
  tail_col.assign(tail_cols ? rows : 0, Value());
  tail_corner = Value();
}

bool ArrayValue::blank_tail() const {
  auto blank = [](const Value& v) { return v.is_empty(); };
  return std::all_of(tail_row.begin(), tail_row.end(), blank) &&
         std::all_of(tail_col.begin(), tail_col.end(), blank) && tail_corner.is_empty();
}

// Writes the tail out as ordinary cells. A value without a tail comes back as it is, and a logical
// size above the limit fails before anything is allocated.
CalcResult without_tail(const Value& v) {
  if (!v.is_array() || !v.as_array().has_tail()) return v;
  const ArrayValue& a = v.as_array();
  if (a.logical_size() > MAX_ARRAY_CELLS) return ErrorCode::Value;
  const std::uint32_t rows = a.logical_rows(), cols = a.logical_cols();
  std::vector<Value> cells;
  cells.reserve(std::size_t(rows) * cols);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < cols; ++c) cells.push_back(a.logical_at(r, c));
  ArrayValue out = array_from_values(std::move(cells), rows, cols);
  out.has_origin = a.has_origin;
  out.origin_sheet = a.origin_sheet;
  out.origin_row = a.origin_row;
  out.origin_col = a.origin_col;
  return make_array(std::move(out));
}

// The bounds are positions in the flat cell vector, end excluded, and are not checked against its
// size.
void collect_row_cells(const ArrayValue& a, std::size_t start, std::size_t end, std::vector<Value>& out) {
  if (end <= start) return;
  out.reserve(out.size() + (end - start));
  for (std::size_t i = start; i < end; ++i) out.push_back(a.cells[i]);
}

std::vector<Value> clone_cell_run(const ArrayValue& a, std::size_t start, std::size_t end) {
  std::vector<Value> out;
  collect_row_cells(a, start, end, out);
  return out;
}

void collect_column_cells(const ArrayValue& a, std::size_t start, std::size_t end, std::vector<Value>& out) {
  cells_of_column(a, 0, start, end, out);
}

void cells_of_row(const ArrayValue& a, std::size_t row, std::size_t start, std::size_t end, std::vector<Value>& out) {
  if (end <= start) return;
  out.reserve(out.size() + (end - start));
  // With 4 columns, row 2 and column 1 is found at 2 * 4 + 1 = 9.
  for (std::size_t i = start; i < end; ++i) out.push_back(a.cells[row * a.cols + i]);
}

void cells_of_row_1based(const ArrayValue& a, std::size_t row, std::size_t start, std::size_t end,
                         std::vector<Value>& out) {
  // The row must be at least 1, since 0 would wrap to a huge index.
  cells_of_row(a, row - 1, start, end, out);
}

void cells_of_column(const ArrayValue& a, std::size_t col, std::size_t start, std::size_t end,
                     std::vector<Value>& out) {
  if (end <= start) return;
  out.reserve(out.size() + (end - start));
  // Moves on by a whole row each time: with 4 columns, column 1 is at 1, 5, 9 and so on.
  for (std::size_t i = start; i < end; ++i) out.push_back(a.cells[i * a.cols + col]);
}

void cells_of_column_1based(const ArrayValue& a, std::size_t col, std::size_t start, std::size_t end,
                            std::vector<Value>& out) {
  cells_of_column(a, col - 1, start, end, out);
}

namespace {

std::optional<double> number_of(const Value& v) {
  if (v.is_number()) return v.as_number();
  return std::nullopt;
}

// Gives one entry per position, none where the cell is not a number, so that results over equal
// ranges can be paired by index.
template <class Index>
std::vector<std::optional<double>> collect_numbers(std::size_t start, std::size_t end, Index index) {
  std::vector<std::optional<double>> out;
  if (end <= start) return out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) out.push_back(number_of(index(i)));
  return out;
}

}  // namespace

std::vector<std::optional<double>> collect_row_numbers(const ArrayValue& a, std::size_t start, std::size_t end) {
  return collect_numbers(start, end, [&](std::size_t i) -> const Value& { return a.cells[i]; });
}

std::vector<std::optional<double>> collect_column_numbers(const ArrayValue& a, std::size_t start, std::size_t end) {
  return numbers_of_column(a, 0, start, end);
}

std::vector<std::optional<double>> numbers_of_row(const ArrayValue& a, std::size_t row, std::size_t start,
                                                  std::size_t end) {
  return collect_numbers(start, end, [&](std::size_t i) -> const Value& { return a.cells[row * a.cols + i]; });
}

std::vector<std::optional<double>> numbers_of_column(const ArrayValue& a, std::size_t col, std::size_t start,
                                                     std::size_t end) {
  return collect_numbers(start, end, [&](std::size_t i) -> const Value& { return a.cells[i * a.cols + col]; });
}

std::vector<std::optional<double>> collect_row_span_numbers(const ArrayValue& a, std::uint32_t start,
                                                            std::uint32_t end) {
  return collect_row_numbers(a, start, end);
}

// The bounds count rows of the first column, end excluded; other columns are not read.
std::vector<std::optional<double>> collect_column_span_numbers(const ArrayValue& a, std::uint32_t start,
                                                               std::uint32_t end) {
  return collect_column_numbers(a, start, end);
}

}  // namespace movir::calc
