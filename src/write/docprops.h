// The document properties parts: core, extended (app) and custom.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace movir::write {

// Stamp written for both dates when none is given.
inline constexpr std::string_view kDefaultDocDate = "2020-01-01T00:00:00Z";

// Text of docProps/core.xml; `creator` is used when props hold none.
std::string write_core_props(const model::DocProps& props, std::string_view creator);
// Text of docProps/app.xml for the sheet names (worksheets, then chartsheets).
std::string write_app_props(const model::DocProps& props, const std::vector<std::string>& sheet_names);
// Text of docProps/custom.xml; property ids start at 2.
std::string write_custom_props(const std::vector<model::CustomProperty>& custom);

}  // namespace movir::write
