/*
 * Converts between A1 text and numeric cell positions. Both readers turn letters into a number
 * through letters_value; the lenient one subtracts 1 and falls back to 0, while the strict one
 * keeps 1-based numbers in the same CellPos type and returns nothing on bad input. The writers
 * take 0-based positions, so a strict result must be lowered by 1 before formatting.
 */
#include "ooxml/a1ref.h"

#include "util/numparse.h"
#include "util/utf8.h"

namespace movir::ooxml {

namespace {

inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1 to 3 letters as a bijective base-26 number (A = 1), case ignored.
std::uint32_t letters_value(std::string_view letters) {
  std::uint32_t v = 0;
  // Setting bit 0x20 folds case, so callers must pass letters only. "XFD" runs 24, 630, 16384.
  for (char c : letters) v = v * 26 + static_cast<std::uint32_t>((c | 0x20) - 'a' + 1);
  return v;
}

}  // namespace

void append_column_letters(std::string& out, std::uint32_t column) {
  char letters[8];
  int n = 0;
  while (column > 0) {
    // Bijective base 26 has no zero digit, hence the minus 1 before both steps: 52 gives 'Z', then
    // 1 gives 'A', stored last letter first.
    letters[n++] = static_cast<char>('A' + (column - 1) % 26);
    column = (column - 1) / 26;
  }
  while (n > 0) out.push_back(letters[--n]);
}

std::string column_to_letters(std::uint32_t column) {
  std::string out;
  append_column_letters(out, column);
  return out;
}

CellPos parse_cell_ref(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_letter(text[n])) ++n;
  CellPos out;
  // A bad letter count leaves the column at 0, yet the row is still read: "ABCD7" gives row 6,
  // column 0.
  if (n >= 1 && n <= 3) out.col = letters_value(text.substr(0, n)) - 1;
  if (auto row = num::parse_u32(text.substr(n)); row && *row > 0) out.row = *row - 1;
  return out;
}

CellRange parse_range_ref(std::string_view bytes) {
  if (!utf8::valid(bytes)) bytes = {};
  const std::size_t colon = bytes.find(':');
  const CellPos first = parse_cell_ref(bytes.substr(0, colon));
  const CellPos last = colon == std::string_view::npos ? first : parse_cell_ref(bytes.substr(colon + 1));
  return CellRange{first.row, first.col, last.row, last.col};
}

std::optional<CellPos> parse_cell_ref_strict(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '$') ++i;
  const std::size_t letters_start = i;
  while (i < text.size() && is_letter(text[i])) ++i;
  const std::size_t letters = i - letters_start;
  if (letters < 1 || letters > 3) return std::nullopt;
  const std::uint32_t col = letters_value(text.substr(letters_start, letters));
  if (i < text.size() && text[i] == '$') ++i;
  const std::size_t digits_start = i;
  std::uint64_t row = 0;
  while (i < text.size() && is_digit(text[i])) {
    // Once past the limit the value stops growing, so a long digit run cannot overflow, but its
    // digits are still consumed.
    if (row <= kMaxRows) row = row * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  if (i == digits_start || i != text.size()) return std::nullopt;
  if (col < 1 || col > kMaxCols || row < 1 || row > kMaxRows) return std::nullopt;
  return CellPos{static_cast<std::uint32_t>(row), col};
}

std::optional<A1Area> parse_a1_range(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  const auto a = parse_cell_ref_strict(text.substr(0, colon));
  if (!a) return std::nullopt;
  auto b = a;
  if (colon != std::string_view::npos) {
    b = parse_cell_ref_strict(text.substr(colon + 1));
    if (!b) return std::nullopt;
  }
  // Rows and columns are ordered separately: "C5:A9" becomes top 5, left 1, bottom 9, right 3.
  return A1Area{std::min(a->row, b->row), std::min(a->col, b->col), std::max(a->row, b->row),
                std::max(a->col, b->col)};
}

std::string format_cell_a1(std::uint32_t row, std::uint32_t col) {
  // The last 32-bit column saturates rather than wrapping to the empty text.
  std::string out = column_to_letters(col == 0xFFFFFFFFu ? col : col + 1);
  // Widened first so that the largest 32-bit row does not wrap to 0.
  out += std::to_string(static_cast<std::uint64_t>(row) + 1);
  return out;
}

std::string format_range_a1(const CellRange& r) {
  if (r.first_row == r.last_row && r.first_col == r.last_col) return format_cell_a1(r.first_row, r.first_col);
  return format_cell_a1(r.first_row, r.first_col) + ":" + format_cell_a1(r.last_row, r.last_col);
}

}  // namespace movir::ooxml
