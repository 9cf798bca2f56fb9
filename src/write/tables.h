// Table parts: one named, styled range with a header row and an auto-filter
// per part, and the <tableParts> element that links a sheet to them. Writes
// the given texts as they are (escaped); the input conversion checks them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/model.h"
#include "ooxml/xmlwrite.h"
#include "write/worksheet.h"

namespace movir::write {

inline constexpr std::string_view kTableContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";

// The whole text of the table part for `table`, whose workbook-wide id is `id`.
std::string write_table_part(const model::TableSpec& table, std::uint64_t id);

// <tableParts> for the sheet's tables: each table takes the next tables
// number, becomes a part, and gets the next relationship of `rels`.
void write_table_parts(ooxml::XmlBuf& out, const std::vector<model::TableSpec>& tables, PartCounters& counters,
                       std::vector<SheetRelationship>& rels, std::vector<SheetPart>& parts);

}  // namespace movir::write
