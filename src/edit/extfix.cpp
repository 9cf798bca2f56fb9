#include "edit/extfix.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "edit/fixup.h"
#include "edit/storedformula.h"
#include "ooxml/xml.h"
#include "ooxml/xmltext.h"

namespace movir::edit {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The namespaces of Excel 2010's worksheet extensions and of the formulas and
// range lists inside them.
constexpr std::string_view kX14Namespace = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
constexpr std::string_view kXmNamespace = "http://schemas.microsoft.com/office/excel/2006/main";

enum class Ns : std::uint8_t { Other, X14, Xm };

// An element the walk keeps: one of the two namespaces', or an ext, which
// goes when what it holds goes.
struct Node {
  Ns ns = Ns::Other;
  std::string_view local;
  std::size_t parent = npos;  // the element it stands directly in, when that is kept
  std::size_t begin = 0;      // its '<'
  std::size_t body = 0;       // past its start tag
  std::size_t close = npos;   // its end tag's '<' (`body` when it closes itself); npos while open
  std::size_t end = npos;     // past its end tag
  bool closed() const { return end != npos; }
};

// A walk of a worksheet's text after its cell data, as a parser reads it,
// with the namespace declarations in scope: the root's, then each element's.
// The text is well-formed where the save reads it; on any other text the
// walk keeps what it could place and leaves the rest.
class ExtWalk {
 public:
  // The declarations of the part's root start tag: the first start tag of
  // `head`.
  void enter_root(std::string_view head) { walk(head, false, true); }
  // Walks `text` (after the root's start tag, or a whole part), keeping
  // the elements of interest in `nodes`.
  void walk_kept(std::string_view text) { walk(text, true, false); }

  std::vector<Node> nodes;

 private:
  struct Binding {
    std::string_view prefix, uri;  // "" is the default namespace
  };
  struct Frame {
    std::string_view name;
    std::size_t bindings = 0;  // bindings in force before this element
    std::size_t node = npos;
  };

  static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  Ns resolve(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (it->prefix == prefix) return it->uri == kX14Namespace ? Ns::X14 : it->uri == kXmNamespace ? Ns::Xm : Ns::Other;
    return Ns::Other;
  }

  // Past the '>' of the start tag whose name ends at `i` (values in quotes
  // may hold one); the namespace declarations in it are bound. npos when
  // the tag does not end.
  std::size_t read_attributes(std::string_view t, std::size_t i) {
    while (i < t.size()) {
      while (i < t.size() && space(t[i])) ++i;
      if (i >= t.size()) return npos;
      if (t[i] == '>') return i + 1;
      if (t[i] == '/') {
        ++i;
        continue;
      }
      const std::size_t name_begin = i;
      while (i < t.size() && t[i] != '=' && t[i] != '>' && !space(t[i])) ++i;
      const std::string_view name = t.substr(name_begin, i - name_begin);
      while (i < t.size() && space(t[i])) ++i;
      if (i >= t.size() || t[i] != '=') continue;  // a name without a value: passed over
      ++i;
      while (i < t.size() && space(t[i])) ++i;
      if (i >= t.size() || (t[i] != '"' && t[i] != '\'')) continue;
      const std::size_t close = t.find(t[i], i + 1);
      if (close == npos) return npos;
      const std::string_view value = t.substr(i + 1, close - i - 1);
      if (name == "xmlns") bindings_.push_back({"", value});
      else if (name.starts_with("xmlns:")) bindings_.push_back({name.substr(6), value});
      i = close + 1;
    }
    return npos;
  }

  void walk(std::string_view t, bool keep, bool root_only) {
    std::size_t i = 0;
    while ((i = t.find('<', i)) != npos) {
      const std::string_view rest = t.substr(i);
      if (rest.starts_with("<!--")) {
        const std::size_t e = t.find("-->", i + 4);
        if (e == npos) return;
        i = e + 3;
      } else if (rest.starts_with("<![CDATA[")) {
        const std::size_t e = t.find("]]>", i + 9);
        if (e == npos) return;
        i = e + 3;
      } else if (rest.starts_with("<?")) {
        const std::size_t e = t.find("?>", i + 2);
        if (e == npos) return;
        i = e + 2;
      } else if (rest.starts_with("<!")) {
        const std::size_t e = t.find('>', i);
        if (e == npos) return;
        i = e + 1;
      } else if (rest.starts_with("</")) {
        const std::size_t e = t.find('>', i);
        if (e == npos) return;
        std::string_view name = t.substr(i + 2, e - i - 2);
        while (!name.empty() && space(name.back())) name.remove_suffix(1);
        // An end tag of an element opened before the text (the cell data's,
        // at the start of what follows it) closes nothing here.
        if (!frames_.empty() && frames_.back().name == name) {
          const Frame f = frames_.back();
          frames_.pop_back();
          bindings_.resize(f.bindings);
          if (f.node != npos) {
            nodes[f.node].close = i;
            nodes[f.node].end = e + 1;
          }
        }
        i = e + 1;
      } else {
        std::size_t n = i + 1;
        while (n < t.size() && !ooxml::xml::is_name_end(t[n])) ++n;
        const std::string_view name = t.substr(i + 1, n - i - 1);
        const std::size_t before = bindings_.size();
        const std::size_t gt_end = read_attributes(t, n);
        if (gt_end == npos) return;
        const bool self_closing = t[gt_end - 2] == '/';
        const std::size_t colon = name.find(':');
        const std::string_view prefix = colon == npos ? std::string_view() : name.substr(0, colon);
        const std::string_view local = colon == npos ? name : name.substr(colon + 1);
        const Ns ns = resolve(prefix);
        std::size_t node = npos;
        if (keep && (ns != Ns::Other || local == "ext")) {
          node = nodes.size();
          Node k{ns, local, frames_.empty() ? npos : frames_.back().node, i, gt_end};
          if (self_closing) {
            k.close = gt_end;
            k.end = gt_end;
          }
          nodes.push_back(k);
        }
        if (self_closing) bindings_.resize(before);
        else frames_.push_back({name, before, node});
        i = gt_end;
        if (root_only) return;
      }
    }
  }

  std::vector<Binding> bindings_;
  std::vector<Frame> frames_;
};

struct Splice {
  std::size_t begin, end;
  std::string text;
};

bool is_unit(const Node& n) {
  return n.ns == Ns::X14 && (n.local == "conditionalFormatting" || n.local == "dataValidation" || n.local == "sparklineGroup");
}

bool is_container(const Node& n) {
  return n.ns == Ns::X14 &&
         (n.local == "conditionalFormattings" || n.local == "dataValidations" || n.local == "sparklineGroups");
}

bool is(const Node& n, Ns ns, std::string_view local) { return n.ns == ns && n.local == local && n.closed(); }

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

  std::vector<Splice> run() {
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
    const bool group = unit.local == "sparklineGroup";
    RuleOffset by;
    std::size_t sparklines = 0, sparklines_gone = 0;
    std::vector<Splice> inner;
    for (std::size_t i = u + 1; i < nodes_.size() && nodes_[i].begin < unit.end; ++i) {
      const Node& n = nodes_[i];
      if (!own_sheet_ || !is(n, Ns::Xm, "sqref")) continue;
      // A sparkline's cell, or the unit's own range list.
      const bool sparkline_cell = group && n.parent != npos && is(nodes_[n.parent], Ns::X14, "sparkline");
      if (!sparkline_cell && (group || n.parent != u)) continue;
      const std::string_view old = body_of(t_, n);
      const auto moved = shift_sqref(old, e_, TrimMode::Trim, true);
      if (!moved) continue;
      if (moved->empty()) {
        if (!sparkline_cell) return drop(unit);
        const Node& s = nodes_[n.parent];
        inner.push_back({s.begin, s.end, {}});
        ++sparklines_gone;
        continue;
      }
      if (!sparkline_cell) by = rule_offset(old, *moved, e_);
      inner.push_back({n.body, n.close, *moved});
    }
    if (group)
      for (std::size_t i = u + 1; i < nodes_.size() && nodes_[i].begin < unit.end; ++i)
        sparklines += is(nodes_[i], Ns::X14, "sparkline") ? 1 : 0;
    if (sparklines > 0 && sparklines_gone == sparklines) return drop(unit);
    for (std::size_t i = u + 1; i < nodes_.size() && nodes_[i].begin < unit.end; ++i) {
      const Node& n = nodes_[i];
      if (!is(n, Ns::Xm, "f") || n.close == n.body) continue;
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
    for (Splice& s : inner) splices_.push_back(std::move(s));
    return false;
  }

  bool drop(const Node& n) {
    splices_.push_back({n.begin, n.end, {}});
    return true;
  }

  // A container some of whose units went: its ext goes with it when none is
  // left (an empty one is not valid), its count follows otherwise.
  void tidy_containers(const std::vector<bool>& dropped) {
    for (std::size_t c = 0; c < nodes_.size(); ++c) {
      const Node& box = nodes_[c];
      if (!is_container(box) || !box.closed()) continue;
      std::size_t units = 0, gone = 0;
      for (std::size_t i = c + 1; i < nodes_.size() && nodes_[i].begin < box.end; ++i)
        if (nodes_[i].parent == c && is_unit(nodes_[i])) {
          ++units;
          gone += dropped[i] ? 1 : 0;
        }
      if (gone == 0) continue;
      if (gone == units) {
        const bool in_ext = box.parent != npos && nodes_[box.parent].ns == Ns::Other &&
                            nodes_[box.parent].local == "ext" && nodes_[box.parent].closed();
        drop(in_ext ? nodes_[box.parent] : box);
        continue;
      }
      const std::string_view tag = t_.substr(box.begin, box.body - box.begin);
      if (const auto v = ooxml::find_attr_value(tag, "count")) {
        const std::string count = std::to_string(units - gone);
        if (tag.substr(v->first, v->second - v->first) != count)
          splices_.push_back({box.begin + v->first, box.begin + v->second, count});
      }
    }
  }

  std::string_view t_;
  const std::vector<Node>& nodes_;
  ShiftEdit e_;
  std::string_view edited_, own_;
  bool own_sheet_;
  std::vector<Splice> splices_;
};

// `text` with the splices made; one inside another that is made is left out.
std::string spliced(std::string_view text, std::vector<Splice> splices) {
  std::sort(splices.begin(), splices.end(),
            [](const Splice& a, const Splice& b) { return a.begin != b.begin ? a.begin < b.begin : a.end > b.end; });
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Splice& s : splices) {
    if (s.begin < copied) continue;
    out.append(text.substr(copied, s.begin - copied));
    out += s.text;
    copied = s.end;
  }
  out.append(text.substr(copied));
  return out;
}

bool fix(SheetXml& x, const ShiftEdit& e, std::string_view edited, std::string_view own, bool own_sheet) {
  if (e.amount == 0 || e.index == 0) return false;
  const bool whole = x.data == SheetXml::Data::None;
  std::string& text = whole ? x.head : x.tail;
  // Without a binding of the extensions' namespace there is nothing of them.
  if (text.find(kX14Namespace) == npos && (whole || x.head.find(kX14Namespace) == npos)) return false;
  ExtWalk walk;
  if (!whole) walk.enter_root(x.head);
  walk.walk_kept(text);
  std::vector<Splice> splices = ExtFix(text, walk.nodes, e, edited, own, own_sheet).run();
  if (splices.empty()) return false;
  text = spliced(text, std::move(splices));
  return true;
}

}  // namespace

bool fix_extension_refs(SheetXml& x, const ShiftEdit& edit, std::string_view sheet) {
  return fix(x, edit, sheet, sheet, true);
}

bool shift_foreign_extension_refs(SheetXml& x, std::string_view own_sheet, const ShiftEdit& edit,
                                  std::string_view edited_sheet) {
  return fix(x, edit, edited_sheet, own_sheet, false);
}

}  // namespace movir::edit
