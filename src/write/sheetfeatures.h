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

#include "model/model.h"
#include "ooxml/xmlwrite.h"
#include "write/worksheet.h"

namespace movir::write {

// The legacy protection hash of a password, over its code points; 16 bits.
std::uint16_t legacy_password_hash(std::string_view password);

// <sheetProtection>, or nothing when the sheet flag is clear.
void write_sheet_protection(ooxml::XmlBuf& out, const model::SheetProtectionSpec& protection);
// <scenarios>; scenarios without input cells are left out, and so is the
// element when none remains.
void write_scenarios(ooxml::XmlBuf& out, const std::vector<model::ScenarioSpec>& scenarios);
// <autoFilter>; its filter columns only when `features` holds the merges bit.
void write_auto_filter(ooxml::XmlBuf& out, const model::AutoFilterSpec& filter, model::WriteFeatures features);
// <mergeCells> for a non-empty list.
void write_merge_cells(ooxml::XmlBuf& out, const std::vector<std::string>& merges);
// One <conditionalFormatting> block; nothing for a block without rules.
void write_conditional_formats(ooxml::XmlBuf& out, const model::ConditionalFormatSpec& block);
// <dataValidations> with the validations that have a range; nothing when none has.
void write_data_validations(ooxml::XmlBuf& out, const std::vector<model::DataValidationSpec>& validations);
// <hyperlinks>: an external link takes the next relationship id from
// `rel_counter` and gives a relationship, returned in link order; a link with
// neither target nor location is left out, and so is the element when none remains.
std::vector<SheetRelationship> write_hyperlinks(ooxml::XmlBuf& out, const std::vector<model::HyperlinkSpec>& links,
                                                std::uint64_t& rel_counter);
// <printOptions> with the flags that are set; nothing when none is.
void write_print_options(ooxml::XmlBuf& out, const model::PrintOptionsSpec& options);
// <pageSetup> with the values that are set; nothing when none is.
void write_page_setup(ooxml::XmlBuf& out, const model::PageSetupSpec& setup);
// <headerFooter> with the odd-page header and footer; nothing when both are empty.
void write_header_footer(ooxml::XmlBuf& out, const model::HeaderFooterSpec& hf);
// <rowBreaks> and <colBreaks>, each for a non-empty list.
void write_page_breaks(ooxml::XmlBuf& out, const std::vector<std::uint32_t>& row_breaks,
                       const std::vector<std::uint32_t>& col_breaks);

}  // namespace movir::write
