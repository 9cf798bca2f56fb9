// Package-level checks over the loaded parts: content types, relationships
// and the workbook's structure.
#pragma once

#include <vector>

#include "turbo/validate/mod.h"

namespace movir::turbo::validate {

// Overrides of [Content_Types].xml against the parts present.
void check_content_types(const LoadedParts& parts, const EntriesByName& entries, ValidationReport& report,
                         std::vector<RepairEdit>& edits);

// Relationships, workbook sheets and the parts they reach.
void validate_parts(const LoadedParts& parts, const EntriesByName& entries, ValidationReport& report,
                    std::vector<RepairEdit>& edits);

}  // namespace movir::turbo::validate
