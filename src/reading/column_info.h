// Columns of a loaded range: how they are named (header row, given names or
// generated), the use_columns selection in its parsed forms, and the
// selection itself. Pure C++: a Python callable reaches here only behind
// ColumnPicker.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.h"
#include "formats/cell.h"
#include "util/result.h"

namespace movir::reading {

enum class ColumnNameFrom : std::uint8_t { Provided = 0, LookedUp = 1, Generated = 2 };

// "provided", "looked_up", "generated"; the debug names "Provided", ...
std::string_view column_name_from_text(ColumnNameFrom f);
std::string_view column_name_from_debug(ColumnNameFrom f);
std::optional<ColumnNameFrom> parse_column_name_from(std::string_view text);

struct ColumnInfoNoDtype {
  std::string name;
  std::uint64_t index = 0;           // position within the loaded range
  std::uint64_t absolute_index = 0;  // sheet column number, A = 0
  ColumnNameFrom column_name_from = ColumnNameFrom::Generated;
  bool operator==(const ColumnInfoNoDtype&) const = default;
};

// "ColumnInfoNoDtype { name: \"a\", index: 0, absolute_index: 0, column_name_from: LookedUp }".
std::string column_debug(const ColumnInfoNoDtype& c);
// A text between double quotes with quotes, backslashes and control
// characters escaped, as names and cell texts appear inside messages.
std::string debug_quote(std::string_view s);
// "[" then the debug forms joined by ", " then "]".
std::string columns_debug(std::span<const ColumnInfoNoDtype> cols);

// A column given by sheet column number or by name.
using ColumnKey = std::variant<std::uint64_t, std::string>;

// A caller-given test deciding which available columns to keep. The Python
// implementation takes the interpreter lock itself, for the whole call.
class ColumnPicker {
 public:
  virtual ~ColumnPicker() = default;
  virtual Result<std::vector<bool>, ModuleError> pick(std::span<const ColumnInfoNoDtype> available) const = 0;
};

// One item of an open letter-range list.
struct OpenItem {
  enum class Kind : std::uint8_t { One, From, UpTo };
  Kind kind = Kind::One;
  std::uint64_t column = 0;
  bool operator==(const OpenItem&) const = default;
};

struct UseColumns {
  struct All {};
  struct Selection {
    std::vector<ColumnKey> items;
  };
  struct Callable {
    std::shared_ptr<const ColumnPicker> picker;
  };
  struct OpenRanges {
    std::vector<OpenItem> items;
  };
  std::variant<All, Selection, Callable, OpenRanges> v;
};

// The letter form of use_columns, already upper-cased: "A,C:E" gives a
// sorted selection, a text with an open range ("C:", ":B") the open form.
Result<UseColumns, ModuleError> parse_use_columns_text(std::string_view upper);

// Column letters to a 0-based number: A 0, Z 25, AA 26.
Result<std::uint64_t, ModuleError> column_from_letters(std::string_view letters);

// How a load names its columns.
struct HeaderMode {
  struct None {};
  struct Row {
    std::uint64_t row = 0;  // within the range
  };
  struct Given {
    std::vector<std::string> names;
  };
  std::variant<None, Row, Given> v;
};

// The text a header cell gives, or nothing (empty, boolean, dates, errors).
std::optional<std::string> header_text(const formats::Range& range, const formats::Cell& cell);

Result<std::vector<ColumnInfoNoDtype>, ModuleError> build_available_columns(const formats::Range& range,
                                                                            const UseColumns& use,
                                                                            const HeaderMode& header);

Result<std::vector<ColumnInfoNoDtype>, ModuleError> select_columns(const UseColumns& use,
                                                                   std::vector<ColumnInfoNoDtype> available);

}  // namespace movir::reading
