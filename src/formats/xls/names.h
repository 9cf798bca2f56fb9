// Formula texts of a workbook's defined names, decompiled from their parsed
// tokens: cell references and areas, 3-D or not, with their error forms and
// "$" flags, unions, parentheses and constants. A name holding any other
// token has no text here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movir::formats::xls {

// One entry of the workbook's external-sheet table.
struct ExternSheet {
  std::uint32_t book = 0;
  std::int32_t first = 0;  // sheet index, -1 for a deleted sheet, -2 for the workbook
  std::int32_t last = 0;
};

// Where the token fields differ: .xls (BIFF8) writes rows in 16 bits and text
// constants as short Unicode strings; .xlsb (BIFF12) rows in 32 bits, wider
// error references and text constants as 16-bit counts of UTF-16 units.
enum class TokenLayout : std::uint8_t { Biff8, Biff12 };

enum class BookKind : std::uint8_t { Self, AddIn, External };

struct NameContext {
  const std::vector<std::string>* sheets = nullptr;  // in workbook order
  const std::vector<ExternSheet>* extern_sheets = nullptr;
  const std::vector<BookKind>* books = nullptr;
};

// The text of a name's formula tokens, or nullopt when they hold a token this
// decompiler does not write (a function, an operator other than union, an
// external reference) or do not form one expression.
std::optional<std::string> decompile_name_formula(std::string_view tokens, const NameContext& ctx,
                                                  TokenLayout layout = TokenLayout::Biff8);

// The sheet name as a formula writes it: between single quotes (inner ones
// doubled) unless it is made only of letters, digits, "_" and "." and cannot
// be read as a number or a cell reference.
std::string formula_sheet_name(std::string_view name);

}  // namespace movir::formats::xls
