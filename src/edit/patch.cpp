#include "edit/patch.h"

#include <algorithm>
#include <array>
#include <set>

#include "model/style.h"
#include "ooxml/plainxml.h"
#include "ooxml/closure.h"
#include "ooxml/decode.h"
#include "ooxml/sheettext.h"
#include "ooxml/xml.h"
#include "ooxml/xmltext.h"
#include "ooxml/xmlwrite.h"
#include "util/ascii.h"
#include "util/numparse.h"

namespace movir::edit {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where a new calcPr goes when the workbook part has none: after the element
// that comes before calcPr in the schema, or before the first that follows it.
struct Anchor {
  std::string_view text;
  bool after;
};
constexpr std::array<Anchor, 11> kCalcPrAnchors{{{"</definedNames>", true},
                                                 {"<oleSize", false},
                                                 {"<customWorkbookViews", false},
                                                 {"<pivotCaches", false},
                                                 {"<smartTagPr", false},
                                                 {"<smartTagTypes", false},
                                                 {"<webPublishing", false},
                                                 {"<fileRecoveryPr", false},
                                                 {"<webPublishObjects", false},
                                                 {"<extLst", false},
                                                 {"</workbook>", false}}};

// The elements of a styles part in schema order: a missing section goes in
// before the first of its successors that is present.
constexpr std::array<std::string_view, 11> kStyleSections{"numFmts",  "fonts",      "fills",       "borders",
                                                          "cellStyleXfs", "cellXfs", "cellStyles", "dxfs",
                                                          "tableStyles",  "colors",  "extLst"};

// The offset of the value of a count attribute that follows XML white space
// inside the start tag [tag, gt), and its length.
std::optional<std::pair<std::size_t, std::size_t>> count_attr(std::string_view text, std::size_t tag,
                                                             std::size_t gt) {
  const std::string_view start = text.substr(tag, gt - tag);
  auto v = xml::attr_span(start, "count");
  if (!v) return std::nullopt;
  return std::make_pair(tag + static_cast<std::size_t>(v->data() - start.data()), v->size());
}

// Opens `name` so that children can be appended: a self-closing element gets
// an end tag, a missing one is created empty at its schema place. False when
// there is no place for it.
bool open_section(std::string& text, std::string_view name) {
  if (auto tag = find_tag(text, name, 0)) {
    const std::size_t gt = text.find('>', *tag);
    if (gt == npos) return false;
    if (text[gt - 1] == '/') {
      std::size_t slash = gt - 1;
      while (slash > *tag && is_space(text[slash - 1])) --slash;
      text.replace(slash, gt + 1 - slash, ">" + std::string("</") + std::string(name) + ">");
    }
    return text.find("</" + std::string(name) + ">", gt) != npos;
  }
  const std::string fresh = "<" + std::string(name) + " count=\"0\"></" + std::string(name) + ">";
  const auto self = std::find(kStyleSections.begin(), kStyleSections.end(), name);
  for (auto it = self == kStyleSections.end() ? self : self + 1; it != kStyleSections.end(); ++it) {
    if (auto at = find_tag(text, *it, 0)) {
      text.insert(*at, fresh);
      return true;
    }
  }
  const std::size_t end = text.find("</styleSheet>");
  if (end == npos) return false;
  text.insert(end, fresh);
  return true;
}

// Appends `fragment` as the last children of `name` and sets its count (when
// it has one) to the children it now holds.
void append_children(std::string& text, std::string_view name, std::string_view child, std::string_view fragment) {
  if (fragment.empty() || !open_section(text, name)) return;
  auto tag = find_tag(text, name, 0);
  if (!tag) return;
  const std::size_t close = text.find("</" + std::string(name) + ">", *tag);
  if (close == npos) return;
  text.insert(close, fragment);
  const std::size_t gt = text.find('>', *tag);
  if (auto c = count_attr(text, *tag, gt)) text.replace(c->first, c->second, std::to_string(count_children(text, name, child)));
}

// The package's styles part in the plain spelling the searches below read
// (tags spelled one way, comments and instructions left out); as written
// when it is not well-formed, where they find what they find.
std::optional<std::string> plain_styles(std::optional<std::string> source) {
  if (!source) return source;
  auto plain = plainxml::plain_xml(*source);
  if (!plain || !plain->changed()) return source;
  return std::move(plain).value().take();
}

// Where a last child of a package part's root goes: before the root's end
// tag, written under the root's prefix ("ns0:" where the part's elements
// all carry one, as Python's ElementTree writes them). None when the root
// does not close.
struct ChildPlace {
  std::size_t at = 0;
  std::string prefix;  // with its ":", or empty
};
std::optional<ChildPlace> last_child_place(std::string_view text) {
  const auto root = read_root_tag(text);
  if (!root || root->self_closing) return std::nullopt;
  const std::size_t at = text.rfind("</" + std::string(root->name) + ">");
  if (at == npos || at < root->end) return std::nullopt;
  const std::size_t colon = root->name.find(':');
  return ChildPlace{at, colon == npos ? std::string() : std::string(root->name.substr(0, colon + 1))};
}

void xf_attr(std::string& out, const char* name, std::uint32_t v) {
  out += ' ';
  out += name;
  out += "=\"";
  out += std::to_string(v);
  out += '"';
}

}  // namespace

Result<std::optional<std::string>, TurboError> set_full_calc_on_load(std::string_view w) {
  const std::size_t p = w.find("<calcPr");
  if (p != npos) {
    const std::size_t gt = w.find('>', p);
    if (gt == npos) return err(TurboError::format("unterminated <calcPr> tag in xl/workbook.xml"));
    const std::string_view tag = w.substr(p, gt - p);
    // The attribute counts after any XML white space, a line break included.
    if (auto v = xml::attr_span(tag, "fullCalcOnLoad")) {
      if (*v == "1") return std::optional<std::string>();
      const std::size_t begin = p + static_cast<std::size_t>(v->data() - tag.data());
      std::string out(w);
      out.replace(begin, v->size(), "1");
      return std::optional<std::string>(std::move(out));
    }
    // Named but with no closing quote inside the tag: adding a second one
    // would make the tag worse, not right.
    for (std::size_t at = tag.find("fullCalcOnLoad=\""); at != npos; at = tag.find("fullCalcOnLoad=\"", at + 1))
      if (at > 0 && is_space(tag[at - 1])) return err(TurboError::format("malformed fullCalcOnLoad in xl/workbook.xml"));
    std::string out(w);
    out.insert(w[gt - 1] == '/' ? gt - 1 : gt, " fullCalcOnLoad=\"1\"");
    return std::optional<std::string>(std::move(out));
  }
  for (const Anchor& a : kCalcPrAnchors) {
    const std::size_t at = w.find(a.text);
    if (at == npos) continue;
    std::string out(w);
    out.insert(a.after ? at + a.text.size() : at, "<calcPr fullCalcOnLoad=\"1\"/>");
    return std::optional<std::string>(std::move(out));
  }
  return err(TurboError::format("xl/workbook.xml is missing </workbook>"));
}

std::uint32_t count_children(std::string_view styles, std::string_view section, std::string_view child) {
  auto tag = find_tag(styles, section, 0);
  if (!tag) return 0;
  const std::size_t gt = styles.find('>', *tag);
  if (gt == npos || styles[gt - 1] == '/') return 0;
  const std::size_t close = styles.find("</" + std::string(section) + ">", gt);
  const std::string_view inner = styles.substr(0, close == npos ? styles.size() : close);
  std::uint32_t n = 0;
  for (auto at = find_tag(inner, child, gt + 1); at; at = find_tag(inner, child, *at + 1)) ++n;
  return n;
}

StylesPatch::StylesPatch(std::optional<std::string> source, const write::StyleEngine& engine)
    : source_(plain_styles(std::move(source))), engine_(engine) {
  const auto& customs = engine.custom_num_fmts.items;
  num_fmt_ids_.resize(customs.size());
  num_fmt_new_.assign(customs.size(), false);
  if (!source_) {
    for (std::size_t i = 0; i < customs.size(); ++i) num_fmt_ids_[i] = static_cast<std::uint32_t>(164 + i);
    return;
  }
  const std::string_view s = *source_;
  auto section = [&](std::string_view name, std::string_view child, std::uint32_t defaults) {
    Section sec;
    sec.count = count_children(s, name, child);
    sec.start = std::min(sec.count, defaults);
    return sec;
  };
  fonts_ = section("fonts", "font", 1);
  fills_ = section("fills", "fill", 2);
  borders_ = section("borders", "border", 1);
  xfs_ = section("cellXfs", "xf", 1);

  // The package's own number formats: a code it declares keeps its id; a new
  // one gets an id above every declared one, so it can clash with none.
  std::vector<std::pair<std::uint32_t, std::string>> declared;
  std::uint32_t top = 163;
  if (auto tag = find_tag(s, "numFmts", 0)) {
    const std::size_t close = s.find("</numFmts>", *tag);
    const std::string_view inner = s.substr(0, close == npos ? s.size() : close);
    std::string scratch;
    for (auto at = find_tag(inner, "numFmt", *tag + 1); at; at = find_tag(inner, "numFmt", *at + 1)) {
      const std::size_t gt = inner.find('>', *at);
      if (gt == npos) break;
      const std::string_view t = inner.substr(*at, gt - *at);
      auto id = xml::attr_span(t, "numFmtId");
      auto code = xml::attr_span(t, "formatCode");
      auto n = id ? num::parse_u32(*id) : std::nullopt;
      if (!n) continue;
      top = std::max(top, *n);
      if (code) declared.emplace_back(*n, std::string(decode_xml_entities(*code, scratch).view()));
    }
  }
  for (const auto& [id, code] : declared) declared_codes_.try_emplace(id, code);
  // The package's cell formats, for the date formats made of them.
  if (auto tag = find_tag(s, "cellXfs", 0)) {
    const std::size_t close = s.find("</cellXfs>", *tag);
    const std::string_view inner = s.substr(0, close == npos ? s.size() : close);
    for (auto at = find_tag(inner, "xf", *tag + 1); at;) {
      auto span = element_span(inner, *at, "</xf>");
      if (!span) break;
      source_xfs_.emplace_back(span->begin, span->end);
      at = find_tag(inner, "xf", span->end);
    }
  }
  for (std::size_t i = 0; i < customs.size(); ++i) {
    auto same = std::find_if(declared.begin(), declared.end(), [&](const auto& d) { return d.second == customs[i]; });
    if (same != declared.end()) {
      num_fmt_ids_[i] = same->first;
    } else {
      num_fmt_ids_[i] = top < UINT32_MAX ? ++top : top;
      num_fmt_new_[i] = true;
    }
  }
}

std::uint32_t StylesPatch::map_num_fmt(std::uint32_t id) const {
  if (id < 164 || id - 164 >= num_fmt_ids_.size()) return id;
  return num_fmt_ids_[id - 164];
}

std::uint32_t StylesPatch::map_cell_format(std::uint32_t xf) const { return source_ ? xfs_.map(xf) : xf; }

std::optional<std::uint32_t> StylesPatch::dated_cell_format(std::uint32_t xf, std::uint32_t num_fmt_id) {
  if (!source_) return std::nullopt;
  if (xf >= source_xfs_.size()) xf = 0;
  if (source_xfs_.empty()) return std::nullopt;
  const std::string_view s = *source_;
  const auto [begin, end] = source_xfs_[xf];
  const std::string_view element = s.substr(begin, end - begin);
  const std::string_view tag = element.substr(0, element.find('>') + 1);
  // Only a format that shows numbers as General takes the date format: a
  // number format of the cell's own is the user's choice.
  const auto id = xml::attr_span(tag, "numFmtId");
  const std::uint32_t current = id ? num::parse_u32(*id).value_or(0) : 0;
  if (current != 0) {
    const auto code = declared_codes_.find(current);
    if (code == declared_codes_.end() || !ascii::iequals(code->second, "General")) return std::nullopt;
  }
  const auto key = std::make_pair(xf, num_fmt_id);
  if (auto it = dated_index_.find(key); it != dated_index_.end()) return it->second;
  // The package's entry with the number format set, everything else kept.
  std::string copy(element);
  for (const auto& [name, value] : {std::pair<std::string_view, std::string>{"applyNumberFormat", "1"},
                                    std::pair<std::string_view, std::string>{"numFmtId", std::to_string(num_fmt_id)}}) {
    const std::string_view head = std::string_view(copy).substr(0, copy.find('>') + 1);
    if (auto v = find_attr_value(head, name))
      copy.replace(v->first, v->second - v->first, value);
    else
      copy.insert(3, " " + std::string(name) + "=\"" + value + "\"");
  }
  const auto index = static_cast<std::uint32_t>(xfs_.count + (engine_.cell_xfs.items.size() - xfs_.start) + dated_.size());
  dated_.push_back(std::move(copy));
  dated_index_.emplace(key, index);
  return index;
}

std::string StylesPatch::text() const {
  if (!source_) return write::write_styles_xml(engine_);
  std::string text = *source_;
  std::string fragment;
  const auto& customs = engine_.custom_num_fmts.items;
  for (std::size_t i = 0; i < customs.size(); ++i) {
    if (!num_fmt_new_[i]) continue;
    fragment += "<numFmt numFmtId=\"" + std::to_string(num_fmt_ids_[i]) + "\" formatCode=\"";
    ooxml::escape_xml(fragment, customs[i], true);
    fragment += "\"/>";
  }
  append_children(text, "numFmts", "numFmt", fragment);

  fragment.clear();
  for (std::size_t i = fonts_.start; i < engine_.fonts.items.size(); ++i)
    model::write_font_fragment(engine_.fonts.items[i], fragment);
  append_children(text, "fonts", "font", fragment);
  fragment.clear();
  for (std::size_t i = fills_.start; i < engine_.fills.items.size(); ++i)
    model::write_fill_fragment(engine_.fills.items[i], fragment);
  append_children(text, "fills", "fill", fragment);
  fragment.clear();
  for (std::size_t i = borders_.start; i < engine_.borders.items.size(); ++i)
    model::write_border_fragment(engine_.borders.items[i], fragment);
  append_children(text, "borders", "border", fragment);
  fragment.clear();
  for (std::size_t i = xfs_.start; i < engine_.cell_xfs.items.size(); ++i) {
    const write::XfEntry& x = engine_.cell_xfs.items[i];
    fragment += "<xf";
    xf_attr(fragment, "numFmtId", map_num_fmt(x.num_fmt_id));
    xf_attr(fragment, "fontId", fonts_.map(x.font_id));
    xf_attr(fragment, "fillId", fills_.map(x.fill_id));
    xf_attr(fragment, "borderId", borders_.map(x.border_id));
    if (x.alignment_id != 0) fragment += " applyAlignment=\"1\"";
    if (x.protection_id != 0) fragment += " applyProtection=\"1\"";
    fragment += " />";
  }
  for (const std::string& xf : dated_) fragment += xf;
  append_children(text, "cellXfs", "xf", fragment);
  return text;
}

std::optional<std::string> declare_styles_content_type(std::string_view content_types) {
  if (content_types.find("/xl/styles.xml") != npos) return std::nullopt;
  const auto end = last_child_place(content_types);
  if (!end) return std::nullopt;
  std::string out(content_types);
  out.insert(end->at, "<" + end->prefix + "Override PartName=\"/xl/styles.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>");
  return out;
}

std::optional<std::string> add_styles_relationship(std::string_view rels) {
  if (rels.find("/relationships/styles\"") != npos) return std::nullopt;
  const auto end = last_child_place(rels);
  if (!end) return std::nullopt;
  // Every Id written counts, that of an element the readers skip included.
  std::set<std::string, std::less<>> ids;
  for (auto tag = xml::find_start_local(rels, 0, "Relationship"); tag && tag->has_end();
       tag = xml::find_start_local(rels, tag->gt + 1, "Relationship"))
    if (auto id = xml::attr_span(rels.substr(tag->lt, tag->gt - tag->lt), "Id")) ids.emplace(*id);
  std::string id;
  for (std::uint64_t k = ids.size() + 1;; ++k) {
    id = "rId" + std::to_string(k);
    if (!ids.contains(id)) break;
  }
  std::string out(rels);
  out.insert(end->at, "<" + end->prefix + "Relationship Id=\"" + id +
                          "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                          "Target=\"styles.xml\"/>");
  return out;
}

namespace {

// `text` without the elements `local` whose attribute `attr` `drop` takes;
// none when it drops none.
template <class Drop>
std::optional<std::string> remove_elements(std::string_view text, std::string_view local, xml::AttrName attr,
                                           Drop&& drop) {
  std::string out;
  std::size_t copied = 0;
  bool removed = false;
  for (auto tag = xml::find_start_local(text, 0, local); tag && tag->has_end();
       tag = xml::find_start_local(text, tag->gt + 1, local)) {
    const auto value = xml::attr_span(text.substr(tag->lt, tag->gt - tag->lt), attr);
    if (!value || !drop(*value)) continue;
    out.append(text.substr(copied, tag->lt - copied));
    copied = xml::element_end(text, tag->lt, local);
    removed = true;
  }
  if (!removed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::optional<std::string> remove_relationships(std::string_view rels, const std::set<std::string, std::less<>>& ids) {
  if (ids.empty()) return std::nullopt;
  return remove_elements(rels, "Relationship", "Id", [&](std::string_view id) { return ids.contains(id); });
}

std::optional<std::string> remove_content_overrides(std::string_view content_types,
                                                    const std::set<std::string, std::less<>>& parts) {
  return remove_elements(content_types, "Override", "PartName", [&](std::string_view name) {
    if (name.starts_with('/')) name.remove_prefix(1);
    for (const std::string& p : parts)
      if (ascii::iequals(p, name)) return true;
    return false;
  });
}

}  // namespace movir::edit
