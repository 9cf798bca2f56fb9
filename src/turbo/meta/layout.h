// A worksheet's print layout: page setup, page margins, print options and
// the header and footer, read from the text after its cell data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace movir::turbo {

// The element names these readers look for; each must end right after the
// name (a space, '/' or '>' follows, or the text ends).
namespace layout_needles {
inline constexpr std::string_view page_setup = "<pageSetup";
inline constexpr std::string_view page_margins = "<pageMargins";
inline constexpr std::string_view print_options = "<printOptions";
inline constexpr std::string_view header_footer = "<headerFooter";
inline constexpr std::string_view header_footer_end = "</headerFooter>";
}  // namespace layout_needles

struct PageSetup {
  std::optional<std::string> orientation;  // as written
  std::optional<std::uint32_t> paper_size;
  std::optional<std::uint32_t> scale;
  std::optional<std::uint32_t> fit_to_width;
  std::optional<std::uint32_t> fit_to_height;
  // Never read here: the sheet properties carry it (SheetMeta::fit_to_page).
  std::optional<bool> fit_to_page;
  std::optional<std::uint32_t> first_page_number;
  std::optional<std::string> page_order;  // as written
  std::optional<bool> black_and_white;
  std::optional<bool> draft;
};

// In the unit the file uses; the defaults are those of a missing value.
struct PageMargins {
  double left = 0.75;
  double right = 0.75;
  double top = 1.0;
  double bottom = 1.0;
  double header = 0.5;
  double footer = 0.5;
};

struct PrintOptions {
  std::optional<bool> horizontal_centered;
  std::optional<bool> vertical_centered;
  std::optional<bool> headings;
  std::optional<bool> grid_lines;
  std::optional<bool> grid_lines_set;
};

// Texts keep their formatting codes ("&L", "&P", ...) uninterpreted.
struct HeaderFooter {
  std::optional<bool> different_odd_even;
  std::optional<bool> different_first;
  std::optional<bool> scale_with_doc;
  std::optional<bool> align_with_margins;
  std::optional<std::string> odd_header;
  std::optional<std::string> odd_footer;
  std::optional<std::string> even_header;
  std::optional<std::string> even_footer;
  std::optional<std::string> first_header;
  std::optional<std::string> first_footer;
};

// Each reads the first element of its kind in `tail` (the worksheet text
// after the cell data) and gives nothing when there is none, when its name
// is followed by another letter, or when its start tag has no '>'.
std::optional<PageSetup> parse_page_setup(std::string_view tail);
std::optional<PageMargins> parse_page_margins(std::string_view tail);
std::optional<PrintOptions> parse_print_options(std::string_view tail);
std::optional<HeaderFooter> parse_header_footer(std::string_view tail);

}  // namespace movir::turbo
