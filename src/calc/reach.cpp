#include "calc/reach.h"

#include <algorithm>
#include <string>

#include "calc/chars.h"
#include "ooxml/a1ref.h"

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

// A plain identifier: a name reference without a sheet.
const NameRef* plain_name(const Expr& e) {
  if (e.kind != ExprKind::Reference) return nullptr;
  const auto* n = std::get_if<NameRef>(e.reference.get());
  return n && !n->sheet ? n : nullptr;
}

// Every name LET or LAMBDA binds anywhere in the tree, lower-cased. Scopes
// are not told apart: a word that is bound somewhere is treated as bound
// everywhere, which can only widen the reach.
void bound_names(const Expr& e, std::vector<std::string>& out) {
  if (e.kind == ExprKind::Call && (e.name == "LET" || e.name == "LAMBDA")) {
    const bool let = e.name == "LET";
    for (std::size_t i = 0; i + 1 < e.children.size(); ++i) {
      if (let && i % 2 == 1) continue;
      if (const NameRef* n = plain_name(e.children[i])) {
        std::string lower = n->name;
        for (char& c : lower) c = ascii_lower(c);
        out.push_back(std::move(lower));
      }
    }
  }
  for (const Expr& c : e.children) bound_names(c, out);
}

class Walker {
 public:
  Walker(std::string_view own_sheet, std::vector<std::string> names)
      : own_sheet_(own_sheet), names_(std::move(names)) {}

  // False when the formula's reach depends on evaluation.
  bool walk(const Expr& e) {
    switch (e.kind) {
      case ExprKind::Reference:
        // "a:b" with a word bound by LET or LAMBDA is the range between
        // the names' cells, known only once evaluated.
        if (e.op == kWordRange && binds_word_of(e)) return false;
        if (auto a = own_area(*e.reference, own_sheet_)) rects.push_back(rect_of(*a));
        return true;
      case ExprKind::Range: {
        // Only two plain references give a known rectangle (their bounding
        // box). A name, a function's result or a nested range on either side
        // stands for cells found while evaluating, which may lie anywhere
        // between the two sides.
        if (e.children.size() != 2) return false;
        const Expr& l = e.children[0];
        const Expr& r = e.children[1];
        if (l.kind != ExprKind::Reference || r.kind != ExprKind::Reference) return false;
        if (std::holds_alternative<NameRef>(*l.reference) || std::holds_alternative<NameRef>(*r.reference))
          return false;
        if ((l.op == kWordRange && binds_word_of(l)) || (r.op == kWordRange && binds_word_of(r))) return false;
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

  // Whether either word of an "a:b" reference is a bound name.
  bool binds_word_of(const Expr& e) const {
    if (names_.empty()) return false;
    const auto* local = std::get_if<LocalRef>(e.reference.get());
    if (!local || local->area.kind != Area::Kind::Columns) return false;
    for (std::uint32_t line : {local->area.first_line, local->area.last_line}) {
      std::string word = ooxml::column_to_letters(line + 1);
      for (char& c : word) c = ascii_lower(c);
      if (std::find(names_.begin(), names_.end(), word) != names_.end()) return true;
    }
    return false;
  }

  std::string_view own_sheet_;
  std::vector<std::string> names_;
};

}  // namespace

std::optional<std::vector<ReachRect>> formula_reach(const Expr& tree, std::string_view own_sheet) {
  std::vector<std::string> names;
  bound_names(tree, names);
  Walker w(own_sheet, std::move(names));
  if (!w.walk(tree)) return std::nullopt;
  return std::move(w.rects);
}

}  // namespace movir::calc
