/*
 * Builds the readable text of module errors. Whoever makes an error for a missing sheet or column
 * stores IdxOrName::display() as its detail, and text() later wraps that detail in its kind's
 * wording: index 3 becomes "at index 3", then "sheet at index 3 not found".
 */
#include "error/error.h"

namespace movir {

std::string IdxOrName::display() const {
  if (auto* i = std::get_if<std::int64_t>(&v)) return "at index " + std::to_string(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v)) return "at index " + std::to_string(*u);
  // Only the string alternative is left here, so std::get cannot throw unless the variant is
  // valueless.
  return "with name \"" + std::get<std::string>(v) + "\"";
}

std::string ModuleError::text() const {
  std::string out;
  switch (kind) {
    case Kind::UnsupportedColumnTypeCombination: out = "unsupported column type combination: " + detail; break;
    case Kind::CannotRetrieveCellData: out = "cannot retrieve cell data at (" + detail + ")"; break;
    case Kind::TabuloCell: out = "tabulo cell error: " + detail; break;
    case Kind::Tabulo: out = "tabulo error: " + detail; break;
    case Kind::SheetNotFound: out = "sheet " + detail + " not found"; break;
    case Kind::ColumnNotFound: out = "column " + detail + " not found"; break;
    case Kind::Arrow: out = "arrow error: " + detail; break;
    case Kind::InvalidParameters: out = "invalid parameters: " + detail; break;
    case Kind::InvalidColumn: out = "invalid column: " + detail; break;
    case Kind::Movir: out = "movir error: " + detail; break;
  }
  // Lines are numbered from 0 in the order they were appended, so 0 is the innermost.
  if (!context.empty()) {
    out += "\nContext:\n";
    for (std::size_t i = 0; i < context.size(); ++i) {
      out += "    " + std::to_string(i) + ": " + context[i] + "\n";
    }
  }
  return out;
}

}  // namespace movir
