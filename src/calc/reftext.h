// The static references of a formula as texts, as `dependencies` lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calc/parser.h"
#include "util/result.h"

namespace movir::calc {

// An area without "$": B3, A1:B2 (one cell when both corners agree), 2:2, B:B.
std::string area_to_text(const Area& area);

// One text per Reference node, depth first, children in source order.
void collect_reference_texts(const Expr& node, std::vector<std::string>& out);

// Every static reference of a formula, sorted by bytes and deduplicated.
Result<std::vector<std::string>, ParseError> formula_dependencies(std::string_view formula);

}  // namespace movir::calc
