// Sheet structure read from a worksheet's text and its table parts: merged
// areas, table part references, table definitions and hyperlinks. Elements
// are found by their exact unprefixed names in the plain spelling: a
// worksheet's text as its callers hand it (ooxml::sheettext::Around), a
// table part as package::part_as_read reads it, whatever prefix the file
// writes SpreadsheetML's names under.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/a1ref.h"
#include "package/rels.h"
#include "util/sharedtext.h"

namespace movir::turbo {

// The literal needles of these readers, matched byte for byte in the plain
// spelling; a trailing space keeps longer names out ("<mergeCell " does not
// find "<mergeCells").
namespace table_needles {
inline constexpr std::string_view merge_cell = "<mergeCell ";
inline constexpr std::string_view table_part = "<tablePart ";
inline constexpr std::string_view hyperlink = "<hyperlink ";
inline constexpr std::string_view table = "<table ";
inline constexpr std::string_view table_columns = "<tableColumns";
inline constexpr std::string_view table_columns_end = "</tableColumns>";
inline constexpr std::string_view table_column = "<tableColumn ";
inline constexpr std::string_view table_style = "<tableStyleInfo";
}  // namespace table_needles

struct TableColumn {
  std::string name;  // empty when absent
  std::optional<std::string> totals_row_function;
  std::optional<std::string> totals_row_label;
};

struct TableInfo {
  std::string name;          // the display name when the part has none
  std::string display_name;  // empty when absent
  ooxml::CellRange ref;             // A1 when absent
  std::uint32_t header_row_count = 1;
  std::uint32_t totals_row_count = 0;
  std::vector<TableColumn> columns;
  // Present when the part has a table-style element; empty when it is unnamed.
  std::optional<std::string> style_name;
  std::uint32_t sheet = 0;  // index of the owning sheet, as the caller passes it
};

struct Hyperlink {
  // The relationship's target as stored (unresolved), when the hyperlink's
  // r:id names one. Hyperlinks naming one relationship share its text.
  std::optional<SharedText> target;
  std::optional<std::string> location;
  std::optional<std::string> display;
  std::optional<std::string> tooltip;
  ooxml::CellRange ref;
};

// Every merged area of `text`, in document order; a merge without ref is skipped.
std::vector<ooxml::CellRange> extract_merge_refs(std::string_view text);

// The r:id of every table part reference in `text`, in document order.
std::vector<std::string> table_part_ids(std::string_view text);

// One table part, read in its plain spelling; nothing when it has no
// "<table " start tag closed by '>' there.
std::optional<TableInfo> parse_table_part(std::string_view part, std::uint32_t sheet);

// Every hyperlink of `text` with a ref, targets looked up in the sheet's
// relationships.
std::vector<Hyperlink> extract_hyperlinks(std::string_view text, const package::RelationshipMap& rels);

}  // namespace movir::turbo
