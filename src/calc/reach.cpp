#include "calc/reach.h"

#include "calc/chars.h"

namespace movir::calc {

ReachRect rect_of(const Area& a) {
  switch (a.kind) {
    case Area::Kind::Cell:
      return {a.first.row, a.first.row, a.first.col, a.first.col};
    case Area::Kind::Cells:
      return {std::min(a.first.row, a.last.row), std::max(a.first.row, a.last.row),
              std::min<std::uint32_t>(a.first.col, a.last.col), std::max<std::uint32_t>(a.first.col, a.last.col)};
    case Area::Kind::Rows:
      return {std::min(a.first_line, a.last_line), std::max(a.first_line, a.last_line), 0, kSheetCols - 1};
    case Area::Kind::Columns:
      return {0, kSheetRows - 1, std::min(a.first_line, a.last_line), std::max(a.first_line, a.last_line)};
  }
  return {};
}

namespace {

// The area a reference names on the own sheet, if any.
std::optional<Area> own_area(const Reference& ref, std::string_view own_sheet) {
  if (auto* l = std::get_if<LocalRef>(&ref)) return l->area;
  if (auto* s = std::get_if<SheetAreaRef>(&ref)) {
    if (ascii_iequals(s->sheet, own_sheet)) return s->area;
  }
  return std::nullopt;
}

class Walker {
 public:
  explicit Walker(std::string_view own_sheet) : own_sheet_(own_sheet) {}

  // False when the formula's reach depends on evaluation.
  bool walk(const Expr& e) {
    switch (e.kind) {
      case ExprKind::Reference:
        if (auto a = own_area(*e.reference, own_sheet_)) rects.push_back(rect_of(*a));
        return true;
      case ExprKind::Range: {
        // Only two plain references give a known rectangle (their bounding box).
        if (e.children.size() != 2) return false;
        const Expr& l = e.children[0];
        const Expr& r = e.children[1];
        if (l.kind != ExprKind::Reference || r.kind != ExprKind::Reference) return false;
        auto la = own_area(*l.reference, own_sheet_);
        auto ra = own_area(*r.reference, own_sheet_);
        if (!la || !ra) return true;  // another sheet: no cell of ours
        ReachRect a = rect_of(*la), b = rect_of(*ra);
        rects.push_back({std::min(a.first_row, b.first_row), std::max(a.last_row, b.last_row),
                         std::min(a.first_col, b.first_col), std::max(a.last_col, b.last_col)});
        return true;
      }
      case ExprKind::Call:
        if (e.name == "INDIRECT" || e.name == "OFFSET") return false;
        if ((e.name == "SUMIF" || e.name == "AVERAGEIF") && e.children.size() == 3) return resized_sum_range(e);
        break;
      default:
        break;
    }
    for (const Expr& c : e.children)
      if (!walk(c)) return false;
    return true;
  }

  std::vector<ReachRect> rects;

 private:
  // SUMIF and AVERAGEIF read their sum range from its top-left cell in the
  // shape of the criteria range, whatever its own size. A sum range that a
  // function picks (IF, CHOOSE, INDEX) may start at any cell of the areas it
  // picks from, so each of those grows by the criteria range's extent.
  bool resized_sum_range(const Expr& e) {
    for (std::size_t i = 0; i < 2; ++i)
      if (!walk(e.children[i])) return false;
    const std::size_t sums_from = rects.size();
    if (!walk(e.children[2])) return false;
    if (rects.size() == sums_from) return true;  // no cell of ours in the sum range
    // The criteria range's shape, on whichever sheet it lies.
    const Expr& range = e.children[0];
    const Area* ra = nullptr;
    if (range.kind == ExprKind::Reference) {
      if (auto* l = std::get_if<LocalRef>(range.reference.get())) ra = &l->area;
      else if (auto* q = std::get_if<SheetAreaRef>(range.reference.get())) ra = &q->area;
    }
    if (!ra) return false;  // a computed shape
    const ReachRect r = rect_of(*ra);
    for (std::size_t i = sums_from; i < rects.size(); ++i) {
      ReachRect& s = rects[i];
      s.last_row = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(s.last_row) + (r.last_row - r.first_row),
                                                         kSheetRows - 1));
      s.last_col = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(s.last_col) + (r.last_col - r.first_col),
                                                         kSheetCols - 1));
    }
    return true;
  }

  std::string_view own_sheet_;
};

}  // namespace

std::optional<std::vector<ReachRect>> formula_reach(const Expr& tree, std::string_view own_sheet) {
  Walker w(own_sheet);
  if (!w.walk(tree)) return std::nullopt;
  return std::move(w.rects);
}

}  // namespace movir::calc
