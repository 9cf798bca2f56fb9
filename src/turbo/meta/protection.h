// A worksheet's protection settings and its auto-filter, read from the text
// after its cell data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/a1ref.h"

namespace movir::turbo {

// The needles of these readers. "<sheetProtection" and "<autoFilter" must end
// the name at their first occurrence (a space, '/' or '>' follows);
// "<filterColumn " and "<filter " carry their space; "<filters" is a plain
// prefix.
namespace protection_needles {
inline constexpr std::string_view sheet_protection = "<sheetProtection";
inline constexpr std::string_view auto_filter = "<autoFilter";
inline constexpr std::string_view auto_filter_end = "</autoFilter>";
inline constexpr std::string_view filter_column = "<filterColumn ";
inline constexpr std::string_view filter_column_end = "</filterColumn>";
inline constexpr std::string_view filters = "<filters";
inline constexpr std::string_view filters_end = "</filters>";
inline constexpr std::string_view filter = "<filter ";
}  // namespace protection_needles

// What the sheet allows while protected. The password data are passed
// through as stored; nothing is verified or computed.
struct SheetProtection {
  bool sheet = false;
  bool objects = false;
  bool scenarios = false;
  bool format_cells = true;
  bool format_columns = true;
  bool format_rows = true;
  bool insert_columns = true;
  bool insert_rows = true;
  bool insert_hyperlinks = true;
  bool delete_columns = true;
  bool delete_rows = true;
  bool select_locked_cells = false;
  bool select_unlocked_cells = false;
  bool sort = true;
  bool auto_filter = true;
  bool pivot_tables = true;
  std::optional<std::string> password;  // the legacy hash as stored
  std::optional<std::string> algorithm_name;
  std::optional<std::string> hash_value;
  std::optional<std::string> salt_value;
  std::optional<std::uint32_t> spin_count;
};

// One filtered column; only plain value filters are read.
struct FilterColumn {
  std::uint32_t col_id = 0;  // 0-based offset within the filter's range
  bool hidden_button = false;
  bool show_button = true;
  std::vector<std::string> values;
  std::optional<bool> blank;
};

struct AutoFilter {
  ooxml::CellRange ref;  // corners as written
  std::vector<FilterColumn> columns;
};

// The first "<sheetProtection" of `tail`; nothing when it is missing, its
// name runs on, or its start tag has no '>'.
std::optional<SheetProtection> parse_sheet_protection(std::string_view tail);
// The first "<autoFilter" of `tail`, as above; nothing also without "ref".
std::optional<AutoFilter> parse_auto_filter(std::string_view tail);

}  // namespace movir::turbo
