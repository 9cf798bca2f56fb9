#include "edit/extfix.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "edit/fixup.h"
#include "edit/splice.h"
#include "edit/storedtext.h"
#include "ooxml/elementwalk.h"
#include "ooxml/xmltext.h"
#include "ooxml/xmlwrite.h"

namespace movir::edit {

using ooxml::kNsX14;
using ooxml::kNsXm;

namespace {

constexpr std::size_t npos = std::string_view::npos;

using ooxml::ElementNode;
using Node = ElementNode;

bool in(const Node& n, std::string_view ns) { return n.element.ns == ns; }

bool is_unit(const Node& n) {
  const std::string_view l = n.local();
  return in(n, kNsX14) && (l == "conditionalFormatting" || l == "dataValidation" || l == "sparklineGroup");
}

bool is_container(const Node& n) {
  const std::string_view l = n.local();
  return in(n, kNsX14) && (l == "conditionalFormattings" || l == "dataValidations" || l == "sparklineGroups");
}

bool is(const Node& n, std::string_view ns, std::string_view local) {
  return in(n, ns) && n.local() == local && n.closed();
}

std::string_view body_of(std::string_view t, const Node& n) { return t.substr(n.body, n.close - n.body); }

// The units' formulas, and on the edited sheet their range lists, through
// the edit: the splices that make the text follow it.
class ExtFix {
 public:
  // `own` names the sheet whose part it is; `own_sheet` when that is the
  // edited one.
  ExtFix(std::string_view text, const std::vector<Node>& nodes, const ShiftEdit& e, std::string_view edited,
         std::string_view own, bool own_sheet)
      : t_(text), nodes_(nodes), e_(e), edited_(edited), own_(own), own_sheet_(own_sheet) {}

  Splices run() {
    std::vector<bool> dropped(nodes_.size(), false);
    for (std::size_t u = 0; u < nodes_.size(); ++u)
      if (is_unit(nodes_[u]) && nodes_[u].closed() && nodes_[u].close != nodes_[u].body) dropped[u] = fix_unit(u);
    if (own_sheet_) tidy_containers(dropped);
    return std::move(splices_);
  }

 private:
  // One conditional format, validation or sparkline group; whether it goes.
  bool fix_unit(std::size_t u) {
    const Node& unit = nodes_[u];
    const bool group = unit.local() == "sparklineGroup";
    RuleOffset by;
    std::size_t sparklines = 0, sparklines_gone = 0;
    // Made only when the unit stays.
    struct Inner {
      std::size_t begin, end;
      std::string text;
    };
    std::vector<Inner> inner;
    for (std::size_t i = u + 1; i < nodes_.size() && nodes_[i].element.lt < unit.end; ++i) {
      const Node& n = nodes_[i];
      if (!own_sheet_ || !is(n, kNsXm, "sqref")) continue;
      // A sparkline's cell, or the unit's own range list.
      const bool sparkline_cell = group && n.parent != npos && is(nodes_[n.parent], kNsX14, "sparkline");
      if (!sparkline_cell && (group || n.parent != u)) continue;
      const std::string_view old = body_of(t_, n);
      const auto moved = shift_sqref(old, e_, TrimMode::Trim, true);
      if (!moved) continue;
      if (moved->empty()) {
        if (!sparkline_cell) return drop(unit);
        const Node& s = nodes_[n.parent];
        inner.push_back({s.element.lt, s.end, {}});
        ++sparklines_gone;
        continue;
      }
      if (!sparkline_cell) by = rule_offset(old, *moved, e_);
      inner.push_back({n.body, n.close, *moved});
    }
    if (group)
      for (std::size_t i = u + 1; i < nodes_.size() && nodes_[i].element.lt < unit.end; ++i)
        sparklines += is(nodes_[i], kNsX14, "sparkline") ? 1 : 0;
    if (sparklines > 0 && sparklines_gone == sparklines) return drop(unit);
    for (std::size_t i = u + 1; i < nodes_.size() && nodes_[i].element.lt < unit.end; ++i) {
      const Node& n = nodes_[i];
      if (!is(n, kNsXm, "f") || n.close == n.body) continue;
      // A sparkline's source and a group's date range are no rule's: they
      // are never re-based.
      const std::string_view body = body_of(t_, n);
      std::optional<std::string> moved =
          !group && own_sheet_ ? shift_rule_formula(body, e_, edited_, by)
                               : rewrite_stored_formula(body, [&](std::string_view f) {
                                   return shift_formula_refs(f, e_, edited_, own_);
                                 });
      if (moved) inner.push_back({n.body, n.close, std::move(*moved)});
    }
    for (Inner& s : inner) splices_.add(s.begin, s.end, std::move(s.text));
    return false;
  }

  bool drop(const Node& n) {
    splices_.add(n.element.lt, n.end, {});
    return true;
  }

  // A container some of whose units went: its ext goes with it when none is
  // left (an empty one is not valid), its count follows otherwise.
  void tidy_containers(const std::vector<bool>& dropped) {
    for (std::size_t c = 0; c < nodes_.size(); ++c) {
      const Node& box = nodes_[c];
      if (!is_container(box) || !box.closed()) continue;
      std::size_t units = 0, gone = 0;
      for (std::size_t i = c + 1; i < nodes_.size() && nodes_[i].element.lt < box.end; ++i)
        if (nodes_[i].parent == c && is_unit(nodes_[i])) {
          ++units;
          gone += dropped[i] ? 1 : 0;
        }
      if (gone == 0) continue;
      if (gone == units) {
        const bool in_ext = box.parent != npos && is(nodes_[box.parent], ooxml::kNsMain, "ext");
        drop(in_ext ? nodes_[box.parent] : box);
        continue;
      }
      const std::size_t at = box.element.lt;
      const std::string_view tag = t_.substr(at, box.body - at);
      if (const auto v = ooxml::find_attr_value(tag, "count")) {
        const std::string count = std::to_string(units - gone);
        if (tag.substr(v->first, v->second - v->first) != count) splices_.add(at + v->first, at + v->second, count);
      }
    }
  }

  std::string_view t_;
  const std::vector<Node>& nodes_;
  ShiftEdit e_;
  std::string_view edited_, own_;
  bool own_sheet_;
  Splices splices_;
};

PartRewrite::Kind fix(SheetXml& x, const ShiftEdit& e, std::string_view edited, std::string_view own, bool own_sheet) {
  if (e.amount == 0 || e.index == 0) return PartRewrite::Kind::Unchanged;
  const bool whole = x.data == SheetXml::Data::None;
  std::string& text = whole ? x.head : x.tail;
  // Without a binding of the extensions' namespace there is nothing of them.
  if (text.find(kNsX14) == npos && (whole || x.head.find(kNsX14) == npos)) return PartRewrite::Kind::Unchanged;
  // The text after the cell data is walked with the declarations and open
  // elements its head leaves in force.
  ooxml::ElementWalk walk(x.head);
  if (!whole) {
    while (walk.next_tag()) {
    }
    walk.go_on_in(x.tail);
  }
  const std::vector<Node> nodes = ooxml::kept_elements(walk, [](const ooxml::NamedElement& el) {
    return el.ns == kNsX14 || el.ns == kNsXm || el.local == "ext";
  });
  Splices splices = ExtFix(text, nodes, e, edited, own, own_sheet).run();
  if (splices.empty()) return PartRewrite::Kind::Unchanged;
  auto spliced = splices.apply(text);
  if (!spliced) return PartRewrite::Kind::Refused;
  text = std::move(*spliced);
  return PartRewrite::Kind::Rewritten;
}

}  // namespace

PartRewrite::Kind fix_extension_refs(SheetXml& x, const ShiftEdit& edit, std::string_view sheet) {
  return fix(x, edit, sheet, sheet, true);
}

PartRewrite::Kind shift_foreign_extension_refs(SheetXml& x, std::string_view own_sheet, const ShiftEdit& edit,
                                               std::string_view edited_sheet) {
  return fix(x, edit, edited_sheet, own_sheet, false);
}

}  // namespace movir::edit
