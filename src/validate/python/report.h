// The report dictionary shared by validate_excel and repair_excel.
#pragma once

#include "bind/core.h"
#include "validate/mod.h"

namespace movir::validate::py {

// {valid, errors, warnings, infos, findings}; null with an error set.
bind::Ref report_to_dict(const ValidationReport& report);

}  // namespace movir::validate::py
