// Package-level checks over the loaded parts: content types, relationships
// and the workbook's structure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "package/rels.h"
#include "validate/mod.h"
#include "validate/sheet.h"

namespace movir::validate {

// The relationships part `name` among `parts`, parsed; empty when absent.
package::RelationshipMap relationships_of(const LoadedParts& parts, std::string_view name);

// A sheet's relationships part: "dir/_rels/name.rels" for "dir/name".
std::string sheet_rels_name(std::string_view sheet);

// The content types, the workbook part and every relationships part among
// `parts` that are written otherwise than in the plain spelling, in that
// spelling, into `respelled`: the checks read them as the readers do, and a
// repair edits them there, so that an element is found however it is written.
void respell_package_parts(const LoadedParts& parts, LoadedParts& respelled);

// Overrides of [Content_Types].xml against the parts present. Here and in
// every check, `edits` receives the repair of each repairable finding; null
// when only the report is wanted. A part in `respelled` is read in that
// spelling.
void check_content_types(const LoadedParts& parts, const EntriesByName& entries, ValidationReport& report,
                         std::vector<RepairEdit>* edits, const LoadedParts* respelled = nullptr);

// The relationship ids used by one element kind of a sheet, among its own
// elements: each must be in the sheet's relationships with the kind the
// element needs.
void check_rel_ids(const SheetElements& elements, const package::RelationshipMap& rels, std::string_view element,
                   package::RelKind required, std::string_view part, ValidationReport& report);

// Relationships, workbook sheets and the parts they reach.
// `markers`, when given, holds those of every worksheet and chartsheet; a
// part in `respelled` is read in that spelling; `sheets`, when given, the
// elements of the sheets read so far, which the sheets read here join.
void validate_parts(const LoadedParts& parts, const EntriesByName& entries, ValidationReport& report,
                    std::vector<RepairEdit>* edits, const PartMarkers* markers = nullptr,
                    const LoadedParts* respelled = nullptr, SheetElementsCache* sheets = nullptr);

}  // namespace movir::validate
