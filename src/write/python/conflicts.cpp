// Items of one sheet, or names of one workbook, that contradict each other.
// Each input may be sound on its own and the whole still be a file that
// spreadsheet applications repair or read with a setting gone: two merged
// ranges over one cell, a table over merged cells, two rules of one priority,
// two names Excel takes for one. What no reader could keep is refused before
// anything is written; what opens, and what callers may rely on (a priority
// given twice, validations laid over each other), is written without the
// later item's conflicting part, with a UserWarning naming both items.
//
// Areas are compared by a sweep over rows or a cell index, never pair by
// pair, so that long lists (merges, links) cost about their length.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ooxml/a1ref.h"
#include "ooxml/overlap.h"
#include "util/namefold.h"
#include "util/unicode.h"
#include "write/pivot.h"
#include "write/python/input.h"
#include "write/python/where.h"
#include "write/workbook.h"

namespace movir::write::pyin {

using namespace movir::model;
using ooxml::A1Area;

namespace {

// ---- Areas -------------------------------------------------------------------------

// One rectangle of cells (1-based corners) and the item it belongs to.
struct ItemArea {
  A1Area area;
  std::size_t item = 0;
};

std::uint64_t cells_of(const A1Area& a) {
  return std::uint64_t{a.bottom - a.top + 1} * std::uint64_t{a.right - a.left + 1};
}

std::string area_text(const A1Area& a) {
  std::string out = ooxml::format_cell_a1(a.top - 1, a.left - 1);
  if (a.top != a.bottom || a.left != a.right) out += ":" + ooxml::format_cell_a1(a.bottom - 1, a.right - 1);
  return out;
}

// The first pair of areas found sharing a cell: both of `first`, or one of
// `first` and one of `second` (pairs within `second` are not looked for).
std::optional<std::pair<ooxml::OverlapItem, ooxml::OverlapItem>> first_overlap(
    const std::vector<ItemArea>& first, const std::vector<ItemArea>& second = {}) {
  const auto rectangles = [](const std::vector<ItemArea>& areas) {
    std::vector<A1Area> out;
    out.reserve(areas.size());
    for (const ItemArea& a : areas) out.push_back(a.area);
    return out;
  };
  std::optional<std::pair<ooxml::OverlapItem, ooxml::OverlapItem>> found;
  ooxml::for_each_overlap(rectangles(first), rectangles(second), [&](ooxml::OverlapItem a, ooxml::OverlapItem b) {
    found.emplace(a, b);
    return false;
  });
  return found;
}

// The items of two areas of one list, the earlier item first.
std::pair<std::size_t, std::size_t> in_item_order(const std::vector<ItemArea>& areas,
                                                  std::pair<ooxml::OverlapItem, ooxml::OverlapItem> met) {
  const std::size_t a = areas[met.first.index].item, b = areas[met.second.index].item;
  return {std::min(a, b), std::max(a, b)};
}

// The areas of the items kept so far, asked which of them share a cell with
// a new area. Areas of up to kSmall cells are found through their cells;
// larger ones (a validation down a whole column) are few and tested one by
// one.
class KeptAreas {
 public:
  // The kept areas sharing a cell with `area`: together they cover every
  // kept cell of it.
  std::vector<ItemArea> meeting(const A1Area& area) const {
    std::vector<ItemArea> out;
    if (cells_of(area) <= kSmall) {
      std::vector<std::size_t> seen;
      for (std::uint32_t r = area.top; r <= area.bottom; ++r)
        for (std::uint32_t c = area.left; c <= area.right; ++c)
          if (auto it = cells_.find(key(r, c)); it != cells_.end()) seen.push_back(it->second);
      std::sort(seen.begin(), seen.end());
      seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
      for (std::size_t i : seen) out.push_back(small_[i]);
    } else {
      for (const ItemArea& k : small_)
        if (intersects(k.area, area)) out.push_back(k);
    }
    for (const ItemArea& k : large_)
      if (intersects(k.area, area)) out.push_back(k);
    return out;
  }

  void add(const A1Area& area, std::size_t item) {
    if (cells_of(area) > kSmall) {
      large_.push_back({area, item});
      return;
    }
    const std::size_t at = small_.size();
    small_.push_back({area, item});
    for (std::uint32_t r = area.top; r <= area.bottom; ++r)
      for (std::uint32_t c = area.left; c <= area.right; ++c) cells_.try_emplace(key(r, c), at);
  }

 private:
  static constexpr std::uint64_t kSmall = 64;
  static std::uint64_t key(std::uint32_t row, std::uint32_t col) { return std::uint64_t{row} << 32 | col; }
  std::unordered_map<std::uint64_t, std::size_t> cells_;  // cell -> position in small_
  std::vector<ItemArea> small_, large_;
};

// The lowest item among `hits`: the first earlier item an area meets.
std::size_t first_item(const std::vector<ItemArea>& hits) {
  std::size_t first = hits.front().item;
  for (const ItemArea& h : hits) first = std::min(first, h.item);
  return first;
}

// `a` less `hole`, as up to four rectangles: the rows above and below the
// hole across the whole width, then the columns left and right of it.
void subtract(const A1Area& a, const A1Area& hole, std::vector<A1Area>& out) {
  if (!intersects(a, hole)) {
    out.push_back(a);
    return;
  }
  const std::uint32_t top = std::max(a.top, hole.top), bottom = std::min(a.bottom, hole.bottom);
  if (hole.top > a.top) out.push_back({a.top, a.left, hole.top - 1, a.right});
  if (hole.bottom < a.bottom) out.push_back({hole.bottom + 1, a.left, a.bottom, a.right});
  if (hole.left > a.left) out.push_back({top, a.left, bottom, hole.left - 1});
  if (hole.right < a.right) out.push_back({top, hole.right + 1, bottom, a.right});
}

// The areas of a range list that the input conversion already wrote in its
// plain form ("A1:B2 C3").
std::vector<A1Area> areas_of(std::string_view list) {
  std::vector<A1Area> out;
  std::size_t from = 0;
  while (from < list.size()) {
    const std::size_t to = std::min(list.find(' ', from), list.size());
    if (to > from)
      if (auto a = ooxml::parse_a1_range(list.substr(from, to - from))) out.push_back(*a);
    from = to + 1;
  }
  return out;
}

std::string indexed(std::string_view key, std::size_t i) { return std::string(key) + "[" + std::to_string(i) + "]"; }

// Level 1 names the Python line that called the write function.
bool warn(const std::string& text) { return PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) == 0; }

// ---- Conditional-format priorities -----------------------------------------------------

// The largest priority readers keep: a positive 32-bit signed number.
constexpr std::uint64_t kMaxCfPriority = 2147483647;

std::string rule_label(const CfRulePlace& p) {
  std::string out = indexed("conditional_formatting", p.block);
  if (p.rule >= 0) out += " " + indexed("rules", static_cast<std::size_t>(p.rule));
  return out;
}

}  // namespace

// ---- Merges and tables -----------------------------------------------------------------------

bool settle_merges(SheetModel& sheet) {
  std::vector<ItemArea> areas;
  std::vector<std::size_t> single;
  for (std::size_t i = 0; i < sheet.merges.size(); ++i) {
    const auto a = ooxml::parse_a1_range(sheet.merges[i]);
    if (!a) continue;  // the conversion wrote every merge in plain form
    if (cells_of(*a) == 1) single.push_back(i);
    else areas.push_back({*a, i});
  }
  if (auto met = first_overlap(areas)) {
    const auto [first, second] = in_item_order(areas, *met);
    const std::string& earlier = sheet.merges[first];
    const std::string& later = sheet.merges[second];
    return named_value_error(indexed("merges", second) + " " + bind::quoted(later) + of_sheet() +
                             (later == earlier ? " repeats " : " overlaps ") + indexed("merges", first) + " " +
                             bind::quoted(earlier) + " (a cell belongs to one merged range at most)");
  }
  // Readers drop a merged range of one cell; it merges nothing.
  for (std::size_t i : single)
    if (!warn(indexed("merges", i) + " " + bind::quoted(sheet.merges[i]) + of_sheet() +
              " is one cell and is left out (a merged range spans two cells or more)"))
      return false;
  if (single.empty()) return true;
  std::vector<std::string> kept;
  kept.reserve(sheet.merges.size() - single.size());
  for (std::size_t i = 0, next = 0; i < sheet.merges.size(); ++i) {
    if (next < single.size() && single[next] == i) {
      ++next;
      continue;
    }
    kept.push_back(std::move(sheet.merges[i]));
  }
  sheet.merges = std::move(kept);
  return true;
}

bool check_table_areas(const SheetModel& sheet, const std::vector<TableSpec>& tables) {
  std::vector<ItemArea> areas;
  for (std::size_t i = 0; i < tables.size(); ++i)
    if (auto a = ooxml::parse_a1_range(tables[i].ref)) areas.push_back({*a, i});
  const auto table = [&](std::size_t i) {
    return indexed("tables", i) + " " + bind::quoted(tables[i].display_name) + " ref " + bind::quoted(tables[i].ref);
  };
  if (auto met = first_overlap(areas)) {
    const auto [earlier, later] = in_item_order(areas, *met);
    return named_value_error(table(later) + of_sheet() + " overlaps " + table(earlier) +
                             " (a cell belongs to one table at most)");
  }
  // The tables are apart from each other by now: a pair found is a table
  // over merged cells. A merge is named by its range: one-cell merges left
  // out before have moved the others' places.
  std::vector<ItemArea> merges;
  for (std::size_t i = 0; i < sheet.merges.size(); ++i)
    if (auto a = ooxml::parse_a1_range(sheet.merges[i])) merges.push_back({*a, i});
  if (auto met = first_overlap(areas, merges)) {
    const auto [t, m] = met->first.second ? std::pair{met->second, met->first} : *met;
    return named_value_error(table(areas[t.index].item) + of_sheet() + " overlaps merges " +
                             bind::quoted(sheet.merges[merges[m.index].item]) + " (a table holds no merged cells)");
  }
  return true;
}

// ---- Hyperlinks and validations ------------------------------------------------------------

bool settle_hyperlinks(SheetModel& sheet) {
  KeptAreas kept;
  std::vector<HyperlinkSpec> links;
  links.reserve(sheet.hyperlinks.size());
  std::vector<std::size_t> positions;  // of the kept links in the input
  for (std::size_t i = 0; i < sheet.hyperlinks.size(); ++i) {
    HyperlinkSpec& h = sheet.hyperlinks[i];
    // An empty target or location points nowhere: a link with a location
    // and an empty target goes to the location.
    if (h.target && h.target->empty()) h.target.reset();
    if (h.location && h.location->empty()) h.location.reset();
    const std::string label = indexed("hyperlinks", i) + " ref " + bind::quoted(h.ref);
    if (!h.target && !h.location) {
      if (!warn(label + of_sheet() + " has no target and no location (an empty one counts as none) and is left out"))
        return false;
      continue;
    }
    const auto area = ooxml::parse_a1_range(h.ref);
    if (area) {
      const std::vector<ItemArea> hits = kept.meeting(*area);
      if (!hits.empty()) {
        const std::size_t earlier = first_item(hits);
        if (!warn(label + of_sheet() + " overlaps " + indexed("hyperlinks", positions[earlier]) + " ref " +
                  bind::quoted(links[earlier].ref) + " and is left out (a cell holds one link at most)"))
          return false;
        continue;
      }
      kept.add(*area, links.size());
    }
    positions.push_back(i);
    links.push_back(std::move(h));
  }
  sheet.hyperlinks = std::move(links);
  return true;
}

bool settle_validations(SheetModel& sheet) {
  KeptAreas kept;
  std::vector<DataValidationSpec> out;
  out.reserve(sheet.data_validations.size());
  const std::vector<DataValidationSpec>& given = sheet.data_validations;
  std::vector<std::string> original(given.size());
  for (std::size_t i = 0; i < given.size(); ++i) original[i] = given[i].sqref;
  for (std::size_t i = 0; i < given.size(); ++i) {
    DataValidationSpec v = std::move(sheet.data_validations[i]);
    std::vector<A1Area> pieces = areas_of(v.sqref);
    std::optional<std::size_t> earlier;
    std::vector<A1Area> left;
    for (const A1Area& piece : pieces) {
      std::vector<A1Area> parts{piece};
      for (const ItemArea& hit : kept.meeting(piece)) {
        earlier = std::min(earlier.value_or(hit.item), hit.item);
        std::vector<A1Area> cut;
        for (const A1Area& p : parts) subtract(p, hit.area, cut);
        parts = std::move(cut);
      }
      left.insert(left.end(), parts.begin(), parts.end());
    }
    if (earlier) {
      // The cells both cover keep the earlier validation, as the first item
      // wins everywhere in the writer; the later one keeps the rest.
      const std::string head = indexed("data_validations", i) + " sqref " + bind::quoted(original[i]) + of_sheet() +
                               " overlaps " + indexed("data_validations", *earlier) + " sqref " +
                               bind::quoted(original[*earlier]);
      if (left.empty()) {
        if (!warn(head + " and is left out (a cell takes one validation at most)")) return false;
        continue;
      }
      std::sort(left.begin(), left.end(), [](const A1Area& a, const A1Area& b) {
        return std::tie(a.top, a.left) < std::tie(b.top, b.left);
      });
      std::string list;
      for (const A1Area& a : left) list += (list.empty() ? "" : " ") + area_text(a);
      if (!warn(head + "; it is written over " + bind::quoted(list) + " only, the shared cells keeping " +
                indexed("data_validations", *earlier) + " (a cell takes one validation at most)"))
        return false;
      v.sqref = std::move(list);
    }
    for (const A1Area& a : left) kept.add(a, i);
    out.push_back(std::move(v));
  }
  sheet.data_validations = std::move(out);
  return true;
}

// ---- Priorities and names ------------------------------------------------------------------

bool settle_cf_priorities(std::vector<ConditionalFormatSpec>& blocks, const std::vector<CfRulePlace>& places) {
  std::vector<CfRuleSpec*> rules;
  for (ConditionalFormatSpec& b : blocks)
    for (CfRuleSpec& r : b.rules) rules.push_back(&r);
  const std::size_t count = std::min(rules.size(), places.size());
  // A priority given twice, or twice in one block (given beside a rule's
  // place), is one rule too many: readers keep one of the two. Rules of
  // different blocks that take their places as priorities are renumbered by
  // readers and lose nothing. A rule's new priority never meets another's,
  // so the clashes are found on the priorities as given.
  struct Clash {
    std::size_t rule, holder;
  };
  std::vector<Clash> clashes;
  std::unordered_map<std::uint32_t, std::size_t> given;                 // priority -> rule that gave it
  std::map<std::pair<std::size_t, std::uint32_t>, std::size_t> in_block;  // (block, priority) -> rule
  std::uint64_t highest = 0;
  for (std::size_t i = 0; i < count; ++i) highest = std::max<std::uint64_t>(highest, rules[i]->priority);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t priority = rules[i]->priority;
    const CfRulePlace& p = places[i];
    std::optional<std::size_t> holder;
    if (auto it = in_block.find({p.block, priority}); it != in_block.end()) holder = it->second;
    else if (auto g = given.find(priority); p.explicit_priority && g != given.end()) holder = g->second;
    if (holder) {
      clashes.push_back({i, *holder});
      continue;
    }
    in_block.emplace(std::pair{p.block, priority}, i);
    if (p.explicit_priority) given.emplace(priority, i);
  }
  if (clashes.empty()) return true;
  // Each rule of a clash runs after every rule there was: after the sheet's
  // highest priority while room is left below the largest one, else with
  // every rule of the sheet numbered 1, 2, ... in the order they run (by
  // priority, then by place), so that the earlier of two equal ones still
  // runs first.
  std::vector<std::uint32_t> was(count);
  for (std::size_t i = 0; i < count; ++i) was[i] = rules[i]->priority;
  const bool renumber_all = highest + clashes.size() > kMaxCfPriority;
  if (renumber_all) {
    std::vector<bool> clashing(count, false);
    for (const Clash& c : clashes) clashing[c.rule] = true;
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    // The clashing rules keep their place after every other, in input order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return std::pair{clashing[a], clashing[a] ? 0u : was[a]} < std::pair{clashing[b], clashing[b] ? 0u : was[b]};
    });
    for (std::size_t k = 0; k < count; ++k) rules[order[k]]->priority = static_cast<std::uint32_t>(k + 1);
  } else {
    for (const Clash& c : clashes) rules[c.rule]->priority = static_cast<std::uint32_t>(++highest);
  }
  for (const Clash& c : clashes) {
    const std::uint32_t now = rules[c.rule]->priority;
    std::string text = rule_label(places[c.rule]) + " priority " + std::to_string(was[c.rule]) + of_sheet() +
                       " is the priority of " + rule_label(places[c.holder]) + "; it is written with priority " +
                       std::to_string(now);
    if (renumber_all)
      text += ", every rule of the sheet numbered 1 to " + std::to_string(count) +
              " in the order they run, since no priority is left after " + std::to_string(kMaxCfPriority);
    if (!warn(text + " (each rule of a sheet takes its own priority)")) return false;
  }
  return true;
}

bool settle_pivot_names(WorkbookModel& model) {
  std::uint64_t k = 0;  // pivots are numbered across the workbook, sheet by sheet
  for (SheetModel& sheet : model.sheets) {
    InSheet in_sheet(sheet.name);
    std::vector<std::string> names;
    for (const PivotSpec& p : sheet.pivots) names.push_back(write::pivot_table_name(p, k++));
    std::unordered_set<std::string> taken(names.begin(), names.end());
    std::unordered_map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto [it, fresh] = first.try_emplace(names[i], i);
      if (fresh) continue;
      std::string renamed;
      for (std::uint64_t n = 2;; ++n) {
        renamed = names[i] + std::to_string(n);
        if (!taken.count(renamed)) break;
      }
      taken.insert(renamed);
      const std::string what = sheet.pivots[i].name.empty() ? " default name " : " name ";
      if (!warn(indexed("pivots", i) + what + bind::quoted(names[i]) + of_sheet() + " is the name of " +
                indexed("pivots", it->second) + "; it is written as " + bind::quoted(renamed) +
                " (each pivot table of a sheet takes its own name)"))
        return false;
      sheet.pivots[i].name = renamed;
    }
  }
  return true;
}

bool check_defined_name_scopes(const WorkbookModel& model) {
  // The sheets a name may be local to: worksheets, then chartsheets.
  const auto sheet_name = [&](std::uint32_t i) -> std::string {
    const std::size_t worksheets = model.grid ? 1 : model.sheets.size();
    if (i < worksheets) return model.grid ? model.grid->name : model.sheets[i].name;
    i -= static_cast<std::uint32_t>(worksheets);
    return i < model.chartsheets.size() ? model.chartsheets[i].name : std::string();
  };
  const auto scope = [&](const std::optional<std::uint32_t>& local) {
    return local ? "the scope of sheet " + bind::quoted(sheet_name(*local)) : std::string("the workbook scope");
  };
  // (scope, folded name) -> what holds it: a defined name's place, or the
  // sheet key the writer names an area after.
  std::map<std::pair<std::int64_t, std::string>, std::string> held;
  const auto key = [](const std::optional<std::uint32_t>& local, const std::string& name) {
    return std::pair{local ? std::int64_t{*local} : std::int64_t{-1}, unicode::fold_name(name)};
  };
  std::vector<DefinedNameSpec> own;
  for (std::size_t i = 0; i < model.sheets.size(); ++i)
    write::append_sheet_defined_names(model.sheets[i], static_cast<std::uint32_t>(i), own);
  for (const DefinedNameSpec& d : own)
    held.emplace(key(d.local_sheet, d.name),
                 bind::quoted(d.name) + ", which the writer gives the sheet's auto_filter, print_area or print_titles,");
  for (std::size_t i = 0; i < model.defined_names.size(); ++i) {
    const DefinedNameSpec& d = model.defined_names[i];
    const std::string place = indexed("defined_names", i) + " " + bind::quoted(d.name);
    auto [it, fresh] = held.try_emplace(key(d.local_sheet, d.name), place);
    if (!fresh)
      return named_value_error(place + " has the name of " + it->second + " in " + scope(d.local_sheet) +
                               " (names are compared ignoring case)");
  }
  return true;
}

bool check_named_style_names(const WorkbookModel& model) {
  std::unordered_map<std::string, std::string> held{{"normal", "the built-in named style \"Normal\""}};
  for (const NamedStyleSpec& n : model.named_styles) {
    // "Normal" itself names the built-in style, as it always has.
    if (n.name == "Normal") continue;
    auto [it, fresh] = held.try_emplace(unicode::lower_one_for_one(n.name), "the named style " + bind::quoted(n.name));
    if (!fresh)
      return named_value_error("named style " + bind::quoted(n.name) + " has the name of " + it->second +
                               " in the workbook (names are compared ignoring case)");
  }
  return true;
}

}  // namespace movir::write::pyin
