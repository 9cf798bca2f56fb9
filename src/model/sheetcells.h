// Reading the cells of one worksheet part back into a sheet model: values,
// formulas with shared groups expanded, cached values and style ids. The
// editor and the dependency questions on a file both start from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/model.h"
#include "ooxml/error.h"
#include "util/result.h"

namespace movir::model {

// The shared strings of a package as the cell parser reads them: a count and
// the (decoded) text of each 0-based index below it. Borrows the table.
class SharedStringsView {
 public:
  SharedStringsView() = default;
  // Any table with size() and operator[] giving something a string_view takes.
  template <class Table>
  explicit SharedStringsView(const Table& table)
      : table_(&table), count_(table.size()), at_([](const void* t, std::size_t i) -> std::string_view {
          return (*static_cast<const Table*>(t))[i];
        }) {}

  std::size_t size() const { return count_; }
  // The text at `index`, or none at or beyond the count.
  std::optional<std::string_view> get(std::uint64_t index) const {
    if (index >= count_) return std::nullopt;
    return at_(table_, static_cast<std::size_t>(index));
  }

 private:
  const void* table_ = nullptr;
  std::size_t count_ = 0;
  std::string_view (*at_)(const void*, std::size_t) = nullptr;
};

// The cells of a worksheet part as a sheet model with an empty name: rows in
// document order (rows without cells left out), each cell with its column,
// style id and value, read as an XML parser reads them whatever the spelling.
// Never fails: what cannot be read is skipped or empty, and text an XML
// parser refuses is read as far as the bytes allow.
model::SheetModel parse_sheet_cells(std::string_view part, const SharedStringsView& shared_strings);

// The same for a part that must be whole: text an XML parser refuses, or
// whose cell data is cut, gives the readers' error naming part `name`
// ("... is broken at byte N (cause)").
Result<model::SheetModel, ooxml::TurboError> read_sheet_cells(std::string_view part, std::string_view name,
                                                              const SharedStringsView& shared_strings);

}  // namespace movir::model
