// The catalogue of worksheet functions reported to Python.
#pragma once

#include <span>
#include <string_view>

namespace movir::calc {

struct CatalogueRow {
  std::string_view name;
  std::string_view category;
};

// The 488 rows in catalogue order (runs by category).
std::span<const CatalogueRow> function_catalogue();

}  // namespace movir::calc
