// The report dictionary shared by validate_excel and repair_excel.
#pragma once

#include "bind/core.h"
#include "turbo/validate/mod.h"

namespace movir::turbo::validate::py {

// {valid, errors, warnings, infos, findings}; null with an error set.
bind::Ref report_to_dict(const ValidationReport& report);

}  // namespace movir::turbo::validate::py
