// The range texts of a sheet dictionary held against the sheet's limits. The
// texts are otherwise written as given; but a reference past column XFD or
// row 1048576 makes a spreadsheet application repair the file, dropping the
// merge, format, validation or table that holds it, so such a text is
// refused before anything is written.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ooxml/a1ref.h"
#include "ooxml/limits.h"
#include "write/python/input.h"

namespace movir::write::pyin {

namespace {

// Numbers past every limit stay there, whatever digits follow.
constexpr std::uint64_t kPast = std::uint64_t{1} << 40;

// One end of a reference: [$]letters[$]digits (a cell), [$]letters (a whole
// column) or [$]digits (a whole row); column and row are 0 when absent.
struct RefEnd {
  std::uint64_t column = 0;
  std::uint64_t row = 0;
};

std::optional<RefEnd> ref_end(std::string_view t) {
  RefEnd end;
  std::size_t i = 0;
  if (i < t.size() && t[i] == '$') ++i;
  const std::size_t letters = i;
  for (; i < t.size(); ++i) {
    const char c = static_cast<char>(t[i] & ~0x20);  // upper case for letters
    if (c < 'A' || c > 'Z') break;
    end.column = std::min(end.column * 26 + static_cast<std::uint64_t>(c - 'A' + 1), kPast);
  }
  if (i > letters && i < t.size() && t[i] == '$') ++i;
  const std::size_t digits = i;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
    end.row = std::min(end.row * 10 + static_cast<std::uint64_t>(t[i] - '0'), kPast);
  if (i != t.size() || (end.column == 0 && i == digits)) return std::nullopt;
  return end;
}

bool past_limits(const RefEnd& e) { return e.column > ooxml::kMaxCols || e.row > ooxml::kMaxRows; }

// Whether one item of a range list (perhaps behind "Sheet!") is a cell, a
// range of cells, of whole columns or of whole rows, reaching past the limits.
bool item_past_limits(std::string_view item) {
  if (const auto bang = item.rfind('!'); bang != std::string_view::npos) item.remove_prefix(bang + 1);
  const auto colon = item.find(':');
  const auto a = ref_end(item.substr(0, colon));
  if (!a) return false;
  if (colon == std::string_view::npos) return a->column != 0 && a->row != 0 && past_limits(*a);
  const auto b = ref_end(item.substr(colon + 1));
  if (!b || (a->column == 0) != (b->column == 0) || (a->row == 0) != (b->row == 0)) return false;
  return past_limits(*a) || past_limits(*b);
}

}  // namespace

bool check_range_limits(const std::string& sheet, std::string_view key, std::string_view text) {
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t to = std::min(text.find_first_of(" ,", from), text.size());
    if (item_past_limits(text.substr(from, to - from)))
      return named_value_error(std::string(key) + " " + bind::quoted(text) + " of sheet " + bind::quoted(sheet) +
                         " reaches past column XFD or row 1048576");
    from = to + 1;
  }
  return true;
}

namespace {

// The form every reader takes: upper-case letters, no "$", the top-left
// corner first; a text given as one cell stays one cell.
std::optional<std::string> ordered_range(std::string_view text) {
  const auto area = ooxml::parse_a1_range(text);
  if (!area) return std::nullopt;
  std::string out = ooxml::format_cell_a1(area->top - 1, area->left - 1);
  if (text.find(':') != std::string_view::npos) {
    out += ':';
    out += ooxml::format_cell_a1(area->bottom - 1, area->right - 1);
  }
  return out;
}

// A range of whole columns ("A:C") or whole rows ("1:2") as the range of
// cells it stands for, and what it is; none for any other text. Readers
// refuse the short forms where a range of cells is due.
struct WholeLines {
  std::string cells;
  const char* what;
};
std::optional<WholeLines> whole_lines(std::string_view item) {
  const auto colon = item.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto a = ref_end(item.substr(0, colon));
  const auto b = ref_end(item.substr(colon + 1));
  if (!a || !b || past_limits(*a) || past_limits(*b)) return std::nullopt;
  const bool columns = a->row == 0 && b->row == 0 && a->column != 0 && b->column != 0;
  const bool rows = a->column == 0 && b->column == 0 && a->row != 0 && b->row != 0;
  if (!columns && !rows) return std::nullopt;
  const auto lo = [](std::uint64_t x, std::uint64_t y) { return static_cast<std::uint32_t>(std::min(x, y)); };
  const auto hi = [](std::uint64_t x, std::uint64_t y) { return static_cast<std::uint32_t>(std::max(x, y)); };
  if (columns) {
    const bool one = a->column == b->column;
    return WholeLines{ooxml::format_cell_a1(0, lo(a->column, b->column) - 1) + ":" +
                          ooxml::format_cell_a1(ooxml::kMaxRows - 1, hi(a->column, b->column) - 1),
                      one ? "a whole column" : "whole columns"};
  }
  const bool one = a->row == b->row;
  return WholeLines{ooxml::format_cell_a1(lo(a->row, b->row) - 1, 0) + ":" +
                        ooxml::format_cell_a1(hi(a->row, b->row) - 1, ooxml::kMaxCols - 1),
                    one ? "a whole row" : "whole rows"};
}

// The refusal of whole columns or rows names the form that works.
bool refuse_whole_lines(const std::string& sheet, std::string_view key, std::string_view text,
                        std::string_view item, const WholeLines& lines) {
  std::string head = std::string(key) + " " + bind::quoted(text) + " of sheet " + bind::quoted(sheet);
  if (item.size() == text.size())
    return named_value_error(head + " is " + lines.what + ": write it as " + bind::quoted(lines.cells));
  return named_value_error(head + " holds " + lines.what + " " + bind::quoted(item) + ": write it as " +
                           bind::quoted(lines.cells));
}

bool not_a_range(const std::string& sheet, std::string_view key, std::string_view text, const char* expected) {
  return named_value_error(std::string(key) + " " + bind::quoted(text) + " of sheet " + bind::quoted(sheet) + " is not " +
                     expected);
}

}  // namespace

bool checked_range(const std::string& sheet, std::string_view key, std::string_view text, std::string& out) {
  if (!check_range_limits(sheet, key, text)) return false;
  auto ordered = ordered_range(text);
  if (!ordered) {
    if (auto lines = whole_lines(text)) return refuse_whole_lines(sheet, key, text, text, *lines);
  }
  if (!ordered) return not_a_range(sheet, key, text, "a cell or a range of cells like \"B2\" or \"A1:C3\"");
  out = std::move(*ordered);
  return true;
}

bool checked_range_list(const std::string& sheet, std::string_view key, std::string_view text, std::string& out) {
  if (!check_range_limits(sheet, key, text)) return false;
  std::string list;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t to = std::min(text.find(' ', from), text.size());
    if (to > from) {
      const std::string_view item = text.substr(from, to - from);
      auto ordered = ordered_range(item);
      if (!ordered) {
        if (auto lines = whole_lines(item)) return refuse_whole_lines(sheet, key, text, item, *lines);
        break;
      }
      if (!list.empty()) list += ' ';
      list += *ordered;
    }
    from = to + 1;
  }
  if (from < text.size() || list.empty())
    return not_a_range(sheet, key, text,
                       "a cell or a range of cells, or a list of them separated by blanks, like \"A1:A10 C1\"");
  out = std::move(list);
  return true;
}

}  // namespace movir::write::pyin
