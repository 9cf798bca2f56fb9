// Fuzz target: formula reference translation, shifting and the structured
// references that follow renamed or deleted table columns, and the worksheet
// cell parser over arbitrary bytes. None may fail, read out of bounds or hand
// back invalid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "edit/refshift.h"
#include "edit/sheetxml.h"
#include "edit/shiftxml.h"
#include "edit/tablenames.h"
#include "model/sheetcells.h"
#include "ooxml/formula.h"
#include "util/utf8.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

std::int32_t offset_from(const std::uint8_t* data, std::size_t size, std::size_t at) {
  if (size < at + 4) return static_cast<std::int32_t>(size) % 7 - 3;
  std::uint32_t raw;
  std::memcpy(&raw, data + at, 4);
  // Mostly small moves, sometimes the extremes.
  switch (raw & 3) {
    case 0: return static_cast<std::int32_t>(raw >> 2) % 64 - 32;
    case 1: return static_cast<std::int32_t>(raw >> 2) % 2000000 - 1000000;
    case 2: return (raw & 4) ? INT32_MAX : INT32_MIN;
    default: return static_cast<std::int32_t>(raw);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::int32_t rows = offset_from(data, size, 0);
  std::int32_t cols = offset_from(data, size, 4);

  std::string translated = movir::ooxml::translate_formula(text, rows, cols);
  require(movir::utf8::valid(translated));
  std::string appended = "x";
  movir::ooxml::scan_formula_text(appended, text, rows, cols);
  if (movir::utf8::valid(text)) require(appended.substr(1) == translated);

  static const std::vector<std::string> strings = {"a", "", "b&c"};
  auto sheet = movir::model::parse_sheet_cells(text, movir::model::SharedStringsView(strings));
  for (const auto& row : sheet.rows) {
    require(!row.cells.empty());
    for (const auto& cell : row.cells) require(movir::utf8::valid(cell.value.text));
  }

  // Columns of T renamed and deleted, applied one edit after another, T's
  // own column formulas among them.
  static const std::vector<movir::edit::TableRenames> renames = {
      {"T", {{"k", "k"}, {"v", std::nullopt}, {"w", "a]b"}, {"x", "x"}}}, {"t", {{"a]b", "#"}, {"x", std::nullopt}}}};
  for (const std::string_view own : {std::string_view(), std::string_view("T")})
    if (auto renamed = movir::edit::rename_structured_refs(text, renames, own))
      if (movir::utf8::valid(text)) require(movir::utf8::valid(*renamed));

  // Insert and delete shifts with indexes and amounts up to the 32-bit
  // extremes: computed in 64 bits, never wrapping into a wrong position.
  const std::uint32_t index = static_cast<std::uint32_t>(rows) ^ 0x80000000u;
  for (const std::int64_t amount : {static_cast<std::int64_t>(cols), -static_cast<std::int64_t>(cols) - 1,
                                    std::int64_t{4294967295}, std::int64_t{-4294967295}}) {
    for (const bool is_column : {false, true}) {
      const movir::edit::ShiftEdit edit{is_column, index == 0 ? 1u : index, amount};
      if (auto shifted = movir::edit::shift_formula_refs(text, edit, "Data", "Data"))
        if (movir::utf8::valid(text)) require(movir::utf8::valid(*shifted));
      (void)movir::edit::shift_range(text.substr(0, 24), edit, movir::edit::TrimMode::Trim);
      movir::edit::SheetXml by_rows = movir::edit::split_sheet_xml(text);
      (void)movir::edit::shift_rows(by_rows, edit, "Data");
      movir::edit::SheetXml by_columns = movir::edit::split_sheet_xml(text);
      (void)movir::edit::shift_columns(by_columns, edit, "Data");
    }
  }
  return 0;
}
