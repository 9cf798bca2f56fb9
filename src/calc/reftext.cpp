/*
 * Renders references as plain text and gathers those of a formula into one list.
 * formula_dependencies passes a parse error on, otherwise walks the tree, renders its Reference
 * nodes and merges equal texts. Merging works on the text alone, so whatever the rendering drops
 * no longer tells two references apart: A1 and $A$1 become one entry.
 */
#include "calc/reftext.h"

#include <algorithm>

#include "ooxml/a1ref.h"

namespace movir::calc {

namespace {

// Both indexes are 0-based, so row 2 and column 1 give "B3". The row is widened first so that
// adding 1 cannot wrap.
std::string cell_text(std::uint32_t row, std::uint32_t col) {
  return ooxml::column_to_letters(col + 1) + std::to_string(std::uint64_t(row) + 1);
}

std::string reference_text(const Reference& ref) {
  struct V {
    std::string operator()(const LocalRef& r) { return area_to_text(r.area); }
    std::string operator()(const SheetAreaRef& r) { return r.sheet + "!" + area_to_text(r.area); }
    std::string operator()(const ThreeDRef& r) { return r.first_sheet + ":" + r.last_sheet + "!" + area_to_text(r.area); }
    std::string operator()(const NameRef& r) { return r.sheet ? *r.sheet + "!" + r.name : r.name; }
    // Columns and specials are left out, so references to different columns of one table give the
    // same text.
    std::string operator()(const TableRef& r) { return "#" + r.table; }
    std::string operator()(const ExternalRef& r) { return "[" + r.book + "]" + r.target; }
  };
  return std::visit(V{}, ref);
}

}  // namespace

std::string area_to_text(const Area& a) {
  switch (a.kind) {
    case Area::Kind::Cell:
      return cell_text(a.first.row, a.first.col);
    case Area::Kind::Cells:
      // Compares positions rather than whole CellRefs, whose equality includes the "$" flags:
      // A1:$A$1 comes out as "A1".
      if (a.first.row == a.last.row && a.first.col == a.last.col) return cell_text(a.first.row, a.first.col);
      return cell_text(a.first.row, a.first.col) + ":" + cell_text(a.last.row, a.last.col);
    case Area::Kind::Rows:
      return std::to_string(std::uint64_t(a.first_line) + 1) + ":" + std::to_string(std::uint64_t(a.last_line) + 1);
    case Area::Kind::Columns:
      return ooxml::column_to_letters(a.first_line + 1) + ":" + ooxml::column_to_letters(a.last_line + 1);
  }
  return {};
}

void collect_reference_texts(const Expr& node, std::vector<std::string>& out) {
  if (node.kind == ExprKind::Reference) {
    out.push_back(reference_text(*node.reference));
    return;
  }
  for (const Expr& child : node.children) collect_reference_texts(child, out);
}

Result<std::vector<std::string>, ParseError> formula_dependencies(std::string_view formula) {
  auto tree = parse_formula(formula);
  if (!tree) return err(std::move(tree).error());
  std::vector<std::string> out;
  collect_reference_texts(*tree, out);
  std::sort(out.begin(), out.end());
  // unique drops only neighbouring duplicates, hence the sort before it.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace movir::calc
