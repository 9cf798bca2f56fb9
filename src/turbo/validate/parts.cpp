#include "turbo/validate/parts.h"

namespace movir::turbo::validate {

// Content-type and relationship checks are not built yet: they report nothing.
void check_content_types(const LoadedParts&, const EntriesByName&, ValidationReport&, std::vector<RepairEdit>&) {}

void validate_parts(const LoadedParts&, const EntriesByName&, ValidationReport&, std::vector<RepairEdit>&) {}

}  // namespace movir::turbo::validate
