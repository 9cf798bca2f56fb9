// The worksheet elements that carry a sheet's features between </sheetData>
// and the drawing: protection, scenarios, auto-filter, merged ranges,
// conditional formats, data validations, hyperlinks and the print and page
// elements. Each writer appends one element (or nothing) to the sheet's
// buffer, validates nothing and cannot fail; texts are written as given
// apart from escaping. The emitter calls them in the worksheet's schema order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "turbo/write/model.h"
#include "turbo/write/worksheet.h"
#include "turbo/write/xml.h"

namespace movir::turbo::write {

// The legacy protection hash of a password, over its code points; 16 bits.
std::uint16_t legacy_password_hash(std::string_view password);

// <sheetProtection>, or nothing when the sheet flag is clear.
void write_sheet_protection(XmlBuf& out, const SheetProtectionSpec& protection);
// <scenarios>; scenarios without input cells are left out, and so is the
// element when none remains.
void write_scenarios(XmlBuf& out, const std::vector<ScenarioSpec>& scenarios);
// <autoFilter>; its filter columns only when `features` holds the merges bit.
void write_auto_filter(XmlBuf& out, const AutoFilterSpec& filter, WriteFeatures features);
// <mergeCells> for a non-empty list.
void write_merge_cells(XmlBuf& out, const std::vector<std::string>& merges);
// One <conditionalFormatting> block; nothing for a block without rules.
void write_conditional_formats(XmlBuf& out, const ConditionalFormatSpec& block);
// <dataValidations> with the validations that have a range; nothing when none has.
void write_data_validations(XmlBuf& out, const std::vector<DataValidationSpec>& validations);
// <hyperlinks>: an external link takes the next relationship id from
// `rel_counter` and gives a relationship, returned in link order; a link with
// neither target nor location is left out, and so is the element when none remains.
std::vector<SheetRelationship> write_hyperlinks(XmlBuf& out, const std::vector<HyperlinkSpec>& links,
                                                std::uint64_t& rel_counter);
// <printOptions> with the flags that are set; nothing when none is.
void write_print_options(XmlBuf& out, const PrintOptionsSpec& options);
// <pageSetup> with the values that are set; nothing when none is.
void write_page_setup(XmlBuf& out, const PageSetupSpec& setup);
// <headerFooter> with the odd-page header and footer; nothing when both are empty.
void write_header_footer(XmlBuf& out, const HeaderFooterSpec& hf);
// <rowBreaks> and <colBreaks>, each for a non-empty list.
void write_page_breaks(XmlBuf& out, const std::vector<std::uint32_t>& row_breaks,
                       const std::vector<std::uint32_t>& col_breaks);

}  // namespace movir::turbo::write
