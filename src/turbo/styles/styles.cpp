/*
 * Reads a styles part into a StyleSheet and turns a cell format index into the font, fill, border
 * and number format behind it. parse_styles_xml cuts one section body at a time out of the text
 * and walks its elements, handing each to a small reader that works on views of that text. It
 * leaves no list that cell formats point into empty, so a lookup with a bad index can fall back to
 * the first entry. Resolving finds the named style by a linear search or through a NamedStyleIndex
 * built beforehand, and both forms of resolve_style end in copy_parts.
 */
#include "turbo/styles/styles.h"

#include <cstring>

#include "ooxml/decode.h"
#include "package/parttext.h"
#include "util/numparse.h"
#include "util/utf8.h"

namespace movir::turbo {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t find_bytes(std::string_view hay, std::string_view needle, std::size_t from) {
  // Tested in this order so that the subtraction cannot wrap. The result counts from the start of
  // hay, not from `from`.
  if (from > hay.size() || needle.size() > hay.size() - from) return npos;
  const void* at = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - hay.data()) : npos;
}

std::size_t find_byte(std::string_view hay, char c, std::size_t from) {
  if (from >= hay.size()) return npos;
  const void* at = std::memchr(hay.data() + from, c, hay.size() - from);
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - hay.data()) : npos;
}

// "<name" and "</name>" assembled on the stack. Element names are short
// literals of this module; a longer one simply matches nothing.
class ElementNeedles {
 public:
  static constexpr std::size_t kMaxName = 60;
  explicit ElementNeedles(std::string_view name) {
    if (name.empty() || name.size() > kMaxName) return;
    open_[0] = '<';
    std::memcpy(open_ + 1, name.data(), name.size());
    close_[0] = '<';
    close_[1] = '/';
    std::memcpy(close_ + 2, name.data(), name.size());
    close_[2 + name.size()] = '>';
    len_ = name.size();
  }
  // A length of 0 marks a name that was refused; callers test this before they use open() or
  // close().
  bool usable() const { return len_ != 0; }
  std::string_view open() const { return {open_, len_ + 1}; }
  std::string_view close() const { return {close_, len_ + 3}; }

 private:
  // The open form needs one byte more than the name and the close form three: "font" gives "<font"
  // and "</font>". There is no terminator, since the views carry the length.
  char open_[kMaxName + 1] = {};
  char close_[kMaxName + 3] = {};
  std::size_t len_ = 0;
};

// One step of the element scan from `pos`; advances `pos` past the element.
std::optional<StylesElement> next_element(std::string_view hay, std::string_view open, std::string_view close,
                                          std::size_t& pos) {
  for (;;) {
    const std::size_t lt = find_bytes(hay, open, pos);
    if (lt == npos) return std::nullopt;
    const std::size_t after = lt + open.size();
    if (after < hay.size()) {
      const char b = hay[after];
      // A search for "b" passes over "<border" and stops at "<b>", "<b/>" or "<b val=".
      if (b != ' ' && b != '/' && b != '>') {
        pos = after;  // a longer name, such as "<fonts" for "font"
        continue;
      }
    }
    const std::size_t gt = find_byte(hay, '>', lt);
    if (gt == npos) {
      // Puts pos at the end so that a further call finds nothing either.
      pos = hay.size();
      return std::nullopt;
    }
    StylesElement el;
    // The tag leaves out the brackets and the closing slash, while whole keeps them: <sz
    // val="11"/> gives the tag sz val="11".
    if (hay[gt - 1] == '/') {
      el.whole = hay.substr(lt, gt + 1 - lt);
      el.tag = hay.substr(lt + 1, gt - 1 - (lt + 1));
      pos = gt + 1;
    } else {
      el.tag = hay.substr(lt + 1, gt - (lt + 1));
      // The element ends at the first close tag of its name, without counting nested ones. If
      // there is none, it takes the rest of hay.
      const std::size_t c = find_bytes(hay, close, gt);
      const std::size_t end = c == npos ? hay.size() : c + close.size();
      el.whole = hay.substr(lt, end - lt);
      pos = end;
    }
    return el;
  }
}

// Not limited to direct children: the first match at any depth counts. Callers therefore pass the
// text of the closest enclosing element, which may begin with that element's own tag.
std::optional<StylesElement> first_element(std::string_view hay, std::string_view name) {
  const ElementNeedles needles(name);
  if (!needles.usable()) return std::nullopt;
  std::size_t pos = 0;
  return next_element(hay, needles.open(), needles.close(), pos);
}

// Calls fn(element) for every element called `name` in document order.
template <class Fn>
void for_each_element(std::string_view hay, std::string_view name, Fn&& fn) {
  // The views from open() and close() point into this object, so it has to outlive the loop.
  const ElementNeedles needles(name);
  if (!needles.usable()) return;
  std::size_t pos = 0;
  while (auto el = next_element(hay, needles.open(), needles.close(), pos)) fn(*el);
}

std::string owned_text(std::string_view raw, std::string& scratch) {
  // Entities are decoded before the UTF-8 check, so characters they produce are checked as well.
  // The result owns its bytes and does not depend on raw or scratch.
  return utf8::lossy(decode_xml_entities(raw, scratch).view());
}

// Raw text kept as written; invalid UTF-8 counts as absent.
std::optional<std::string> raw_text(std::string_view tag, xml::AttrName name) {
  const auto raw = styles_attr_span(tag, name);
  if (!raw || !utf8::valid(*raw)) return std::nullopt;
  return std::string(*raw);
}

std::optional<bool> flag_attr(std::string_view tag, xml::AttrName name) {
  const auto raw = styles_attr_span(tag, name);
  // Absent stays distinct from false, so each caller can choose its own default: "locked" and
  // "outline" fall back to true, "hidden" to false.
  if (!raw) return std::nullopt;
  return num::flag_any_case(*raw);
}

// Optional "+", then hexadecimal digits of either case fitting 32 bits.
std::optional<std::uint32_t> parse_hex_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Covers both empty input and a lone "+".
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    v = v * 16 + d;
    // Checked after every digit, so v fits 32 bits before each step and the 64-bit product cannot
    // overflow. "1FFFFFFFF" fails at its ninth digit, while "0FFFFFFFF" passes because leading
    // zeros add nothing.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Presence of a b / i child: absent, true without val, else the flag rule.
std::optional<bool> flag_element(std::string_view whole, std::string_view name) {
  const auto el = first_element(whole, name);
  if (!el) return std::nullopt;
  const auto val = styles_attr_span(el->tag, "val");
  return val ? num::flag_any_case(*val) : true;
}

// The font children shared by fonts and differential fonts, each absent
// unless stated.
DxfFont read_font_fields(std::string_view whole, std::string& scratch) {
  DxfFont f;
  if (auto el = first_element(whole, "name")) f.name = styles_attr_str(el->tag, "val", scratch);
  if (auto el = first_element(whole, "sz"))
    if (auto val = styles_attr_span(el->tag, "val")) f.size = num::parse_f32(*val);
  f.bold = flag_element(whole, "b");
  f.italic = flag_element(whole, "i");
  // A bare <u/> means a single underline; without the element the field stays absent.
  if (auto el = first_element(whole, "u")) {
    auto val = styles_attr_str(el->tag, "val", scratch);
    f.underline = val ? std::move(*val) : std::string("single");
  }
  if (auto el = first_element(whole, "color")) f.color = parse_color_attrs(el->tag);
  return f;
}

Font read_font(std::string_view whole, std::string& scratch) {
  // Goes through the optional fields so that only stated values replace the defaults of Font.
  // Family and scheme are read here only, as differential fonts do not carry them.
  DxfFont d = read_font_fields(whole, scratch);
  Font f;
  if (d.name) f.name = std::move(*d.name);
  if (d.size) f.size = *d.size;
  f.bold = d.bold.value_or(false);
  f.italic = d.italic.value_or(false);
  f.underline = std::move(d.underline);
  if (d.color) f.color = *d.color;
  if (auto el = first_element(whole, "family"))
    if (auto val = styles_attr_span(el->tag, "val")) f.family = num::parse_i32(*val).value_or(0);
  if (auto el = first_element(whole, "scheme")) f.scheme = styles_attr_str(el->tag, "val", scratch);
  return f;
}

Color child_color(std::string_view whole, std::string_view name) {
  const auto el = first_element(whole, name);
  // A missing child gives the same colour as a child that has no colour attribute.
  return el ? parse_color_attrs(el->tag) : Color::rgb(0);
}

// A fill element; differential fills know no gradient case.
Fill read_fill(std::string_view whole, bool gradient_case, std::string& scratch) {
  Fill f;
  // patternFill wins when both kinds are there. Without a patternType the pattern keeps its
  // default.
  if (auto pf = first_element(whole, "patternFill")) {
    if (auto p = styles_attr_str(pf->tag, "patternType", scratch)) f.pattern = std::move(*p);
    f.fg = child_color(pf->whole, "fgColor");
    f.bg = child_color(pf->whole, "bgColor");
  } else if (gradient_case && first_element(whole, "gradientFill")) {
    // Only the fact that it is a gradient is kept; its stops and colours are not read.
    f.pattern = "gradient";
  }
  return f;
}

CellProtection read_protection(std::string_view tag) {
  const auto [locked, hidden] = parse_protection_attrs(tag);
  return {locked, hidden};
}

Xf read_xf(const StylesElement& el) {
  Xf xf;
  // Alignment and protection are child elements and come from el.whole; the ids are attributes of
  // the xf's own tag and come from el.tag. An id that is missing or unreadable becomes 0, the
  // first entry of its list.
  if (auto a = first_element(el.whole, "alignment")) xf.alignment = parse_alignment(a->tag);
  if (auto p = first_element(el.whole, "protection")) xf.protection = read_protection(p->tag);
  xf.num_fmt_id = styles_attr_u16(el.tag, "numFmtId");
  xf.font_id = styles_attr_u16(el.tag, "fontId");
  xf.fill_id = styles_attr_u16(el.tag, "fillId");
  xf.border_id = styles_attr_u16(el.tag, "borderId");
  xf.xf_id = styles_attr_u16(el.tag, "xfId");
  return xf;
}

Dxf read_dxf(std::string_view whole, std::string& scratch) {
  Dxf d;
  // Each child is cut out first and read from its own text, so that the colour inside the border
  // cannot be taken for the font's.
  if (auto el = first_element(whole, "font")) d.font = read_font_fields(el->whole, scratch);
  if (auto el = first_element(whole, "fill")) d.fill = read_fill(el->whole, false, scratch);
  if (auto el = first_element(whole, "border")) d.border = parse_border_element(el->whole, el->tag);
  // A differential format carries its code itself, so no lookup by id is needed.
  if (auto el = first_element(whole, "numFmt")) d.num_fmt = styles_attr_str(el->tag, "formatCode", scratch);
  if (auto el = first_element(whole, "alignment")) d.alignment = parse_alignment(el->tag);
  if (auto el = first_element(whole, "protection")) d.protection = read_protection(el->tag);
  return d;
}

void read_cell_styles(std::string_view body, std::vector<CellStyle>& out, std::string& scratch) {
  // One flag for each value a 16-bit id can have, so indexing by xf_id needs no range check.
  std::vector<bool> taken(65536, false);  // first style per xf_id wins
  for_each_element(body, "cellStyle", [&](const StylesElement& el) {
    CellStyle s;
    // A style without a readable xfId counts as belonging to format 0 and can take that place from
    // a later one.
    s.xf_id = styles_attr_u16(el.tag, "xfId");
    if (taken[s.xf_id]) return;
    taken[s.xf_id] = true;
    if (auto n = styles_attr_str(el.tag, "name", scratch)) s.name = std::move(*n);
    if (auto b = styles_attr_span(el.tag, "builtinId")) s.builtin_id = num::parse_u16(*b);
    s.hidden = flag_attr(el.tag, "hidden").value_or(false);
    out.push_back(std::move(s));
  });
}

CellStyle normal_style() {
  CellStyle s;
  s.name = "Normal";
  s.builtin_id = 0;
  return s;
}

}  // namespace

// The elements are views into haystack and last only as long as its text does.
std::vector<StylesElement> styles_find_elements(std::string_view haystack, std::string_view name) {
  std::vector<StylesElement> out;
  for_each_element(haystack, name, [&](const StylesElement& el) { out.push_back(el); });
  return out;
}

std::optional<std::string_view> styles_element_body(std::string_view text, std::string_view open,
                                                    std::string_view close) {
  // `open` comes without its ">", so attributes such as a count may follow the name.
  const std::size_t lt = find_bytes(text, open, 0);
  if (lt == npos) return std::nullopt;
  const std::size_t gt = find_byte(text, '>', lt + open.size());
  // A self-closing section has no body and is reported like a missing one; the callers then use
  // their defaults.
  if (gt == npos || text[gt - 1] == '/') return std::nullopt;
  const std::size_t c = find_bytes(text, close, gt + 1);
  if (c == npos) return std::nullopt;
  return text.substr(gt + 1, c - (gt + 1));
}

std::optional<std::string_view> styles_attr_span(std::string_view tag, xml::AttrName name) {
  return xml::attr_span(tag, name);
}

std::optional<std::string> styles_attr_str(std::string_view tag, xml::AttrName name, std::string& scratch) {
  const auto raw = styles_attr_span(tag, name);
  if (!raw) return std::nullopt;
  return owned_text(*raw, scratch);
}

std::uint16_t styles_attr_u16(std::string_view tag, xml::AttrName name) {
  const auto raw = styles_attr_span(tag, name);
  // Values that do not fit 16 bits are treated like unreadable ones and give 0.
  return raw ? num::parse_u16(*raw).value_or(0) : 0;
}

Color parse_color_attrs(std::string_view tag) {
  // The first attribute present decides, in the order rgb, indexed, theme, auto, even when its
  // value cannot be read: a bad rgb beside a good theme gives rgb(0).
  if (auto rgb = styles_attr_span(tag, "rgb")) {
    std::string_view v = utf8::valid(*rgb) ? *rgb : std::string_view{};
    // Declared outside the branch because v still points at it when it is parsed below.
    char widened[8];
    if (v.size() == 6) {  // RRGGBB reads as 00RRGGBB
      // "FF8000" becomes "00FF8000". The zeros do not change the value of six digits, but they
      // make a "+12345" fail, since the sign is then no longer in front.
      widened[0] = widened[1] = '0';
      std::memcpy(widened + 2, v.data(), 6);
      v = {widened, 8};
    }
    return Color::rgb(parse_hex_u32(v).value_or(0));
  }
  if (auto idx = styles_attr_span(tag, "indexed"))
    return {num::parse_u32(*idx).value_or(0), 0.0f, ColorKind::Indexed};
  if (auto theme = styles_attr_span(tag, "theme")) {
    Color c{num::parse_u32(*theme).value_or(0), 0.0f, ColorKind::Theme};
    // Only theme colours carry a tint; the other kinds leave it at 0.
    if (auto tint = styles_attr_span(tag, "tint")) c.tint = num::parse_f32(*tint).value_or(0.0f);
    return c;
  }
  if (flag_attr(tag, "auto").value_or(false)) return {1, 0.0f, ColorKind::Auto};
  return Color::rgb(0);
}

std::uint32_t parse_indexed_rgb(std::string_view tag) {
  // Unreadable entries give 0 instead of being skipped, so that later palette entries keep their
  // positions.
  const auto rgb = styles_attr_span(tag, "rgb");
  if (!rgb || !utf8::valid(*rgb)) return 0;
  return parse_hex_u32(*rgb).value_or(0);
}

BorderSide parse_border_side(std::string_view whole, std::string_view name) {
  BorderSide side;
  const auto el = first_element(whole, name);
  if (!el) return side;
  side.style = raw_text(el->tag, "style");
  // An empty style attribute counts as no style at all.
  if (side.style && side.style->empty()) side.style.reset();
  // Searched inside this side's own element, so that one side cannot pick up the colour of
  // another.
  if (auto c = first_element(el->whole, "color")) side.color = parse_color_attrs(c->tag);
  return side;
}

// whole and tag have to come from the same element: the flags are attributes of the tag, the sides
// are children found in whole.
Border parse_border_element(std::string_view whole, std::string_view tag) {
  Border b;
  b.outline = flag_attr(tag, "outline").value_or(true);
  b.left = parse_border_side(whole, "left");
  b.right = parse_border_side(whole, "right");
  b.top = parse_border_side(whole, "top");
  b.bottom = parse_border_side(whole, "bottom");
  b.diagonal = parse_border_side(whole, "diagonal");
  b.diagonal_up = flag_attr(tag, "diagonalUp").value_or(false);
  b.diagonal_down = flag_attr(tag, "diagonalDown").value_or(false);
  return b;
}

Alignment parse_alignment(std::string_view tag) {
  Alignment a;
  a.horizontal = raw_text(tag, "horizontal");
  a.vertical = raw_text(tag, "vertical");
  a.text_rotation = styles_attr_u16(tag, "textRotation");
  a.wrap_text = flag_attr(tag, "wrapText");
  a.shrink_to_fit = flag_attr(tag, "shrinkToFit");
  if (auto v = styles_attr_span(tag, "indent")) a.indent = num::parse_u8(*v).value_or(0);
  if (auto v = styles_attr_span(tag, "relativeIndent")) {
    const auto n = num::parse_i32(*v);
    // Parsed as 32 bits and then range-checked, so 40000 leaves the field untouched instead of
    // wrapping to a negative number. An indent of 300, by contrast, does not fit 8 bits and gives
    // 0.
    if (n && *n >= INT16_MIN && *n <= INT16_MAX) a.relative_indent = static_cast<std::int16_t>(*n);
  }
  a.justify_last_line = flag_attr(tag, "justifyLastLine");
  if (auto v = styles_attr_span(tag, "readingOrder")) a.reading_order = num::parse_u8(*v).value_or(0);
  return a;
}

std::pair<bool, bool> parse_protection_attrs(std::string_view tag) {
  return {flag_attr(tag, "locked").value_or(true), flag_attr(tag, "hidden").value_or(false)};
}

StyleSheet parse_styles_xml(std::string_view written) {
  // The scans below look for one spelling of each tag; the part is small, so
  // it is respelled whole first.
  const auto plain = package::part_as_read(written);
  // The bodies, elements and tags below are all views of plain's text, so plain has to live until
  // the sheet is filled.
  const std::string_view text = plain.view();
  StyleSheet sheet;
  std::string scratch;

  if (auto body = styles_element_body(text, "<numFmts", "</numFmts>")) {
    for_each_element(*body, "numFmt", [&](const StylesElement& el) {
      const auto id_raw = styles_attr_span(el.tag, "numFmtId");
      // Read without the usual fallback to 0: an entry with an unreadable id is dropped, as it
      // would otherwise replace the code of id 0.
      const auto id = id_raw ? num::parse_u16(*id_raw) : std::nullopt;
      if (!id) return;
      auto code = styles_attr_str(el.tag, "formatCode", scratch);
      if (!code) return;
      // When an id is defined twice, the later code wins.
      sheet.num_fmts.insert_or_assign(*id, std::move(*code));
    });
  }

  if (auto body = styles_element_body(text, "<fonts", "</fonts>"))
    for_each_element(*body, "font", [&](const StylesElement& el) { sheet.fonts.push_back(read_font(el.whole, scratch)); });
  // Cell formats refer to fonts by position, and a missing id reads as 0, so entry 0 has to exist.
  // The same holds for fills, borders and cell formats below.
  if (sheet.fonts.empty()) sheet.fonts.emplace_back();

  if (auto body = styles_element_body(text, "<fills", "</fills>"))
    for_each_element(*body, "fill",
                     [&](const StylesElement& el) { sheet.fills.push_back(read_fill(el.whole, true, scratch)); });
  if (sheet.fills.empty()) sheet.fills.emplace_back();

  if (auto body = styles_element_body(text, "<borders", "</borders>"))
    for_each_element(*body, "border", [&](const StylesElement& el) {
      sheet.borders.push_back(parse_border_element(el.whole, el.tag));
    });
  if (sheet.borders.empty()) sheet.borders.emplace_back();

  if (auto body = styles_element_body(text, "<cellStyles", "</cellStyles>"))
    read_cell_styles(*body, sheet.cell_styles, scratch);
  bool has_xf0 = false;
  for (const auto& s : sheet.cell_styles) has_xf0 = has_xf0 || s.xf_id == 0;
  // Format 0 needs a named style. Putting it in front shifts the others, which is harmless here
  // because styles are matched by xf_id, and a NamedStyleIndex is built from the finished sheet.
  if (!has_xf0) sheet.cell_styles.insert(sheet.cell_styles.begin(), normal_style());

  if (auto body = styles_element_body(text, "<cellXfs", "</cellXfs>"))
    for_each_element(*body, "xf", [&](const StylesElement& el) { sheet.cell_xfs.push_back(read_xf(el)); });
  if (sheet.cell_xfs.empty()) sheet.cell_xfs.emplace_back();

  if (auto body = styles_element_body(text, "<dxfs", "</dxfs>"))
    for_each_element(*body, "dxf", [&](const StylesElement& el) { sheet.dxfs.push_back(read_dxf(el.whole, scratch)); });

  if (auto body = styles_element_body(text, "<indexedColors", "</indexedColors>")) {
    // Makes the palette present even when its body holds no colours, which keeps an empty palette
    // apart from none.
    auto& palette = sheet.indexed_colors.emplace();
    for_each_element(*body, "rgbColor", [&](const StylesElement& el) { palette.push_back(parse_indexed_rgb(el.tag)); });
  }

  // Each distinct number format is read once and its code shared by the
  // cell formats that use it: a long code under many formats is held once.
  struct Code {
    SharedText text;
    bool is_date = false;
  };
  std::unordered_map<std::uint16_t, Code> codes;
  // Both lists run parallel to cell_xfs: entry i describes format i. They can be filled only now,
  // when the cell formats and the custom codes are complete.
  sheet.xf_number_formats.reserve(sheet.cell_xfs.size());
  sheet.xf_is_date.reserve(sheet.cell_xfs.size());
  for (const auto& xf : sheet.cell_xfs) {
    auto [at, fresh] = codes.try_emplace(xf.num_fmt_id);
    // The date test also runs once per id: with 500 formats that use 3 ids, three codes are looked
    // up and tested.
    if (fresh) {
      const std::string_view code = number_format_code(sheet.num_fmts, xf.num_fmt_id);
      at->second = Code{std::string(code), is_date_format(code)};
    }
    sheet.xf_number_formats.push_back(at->second.text);
    sheet.xf_is_date.push_back(at->second.is_date);
  }
  return sheet;
}

namespace {

// Entry `id` of a list, else its first entry, else `fallback` (a sheet made
// by parse_styles_xml never has an empty list).
template <class T, class I>
const T* entry_or_first(const std::vector<T>& list, I id, const T& fallback) {
  // With three fonts, id 2 gives the third and id 9 the first. The pointer leads into the list or
  // to `fallback`, so both have to outlive its use.
  if (id < list.size()) return &list[id];
  return list.empty() ? &fallback : &list.front();
}

const SharedText& general_text() {
  static const SharedText general(std::string("General"));
  return general;
}

// Every part but the named style.
StyleParts resolve_parts(const StyleSheet& sheet, std::uint32_t index) {
  // Static because the returned parts may point at them after this function has ended.
  static const Xf kXf;
  static const Font kFont;
  static const Fill kFill;
  static const Border kBorder;
  StyleParts p;
  p.xf = entry_or_first(sheet.cell_xfs, index, kXf);
  // Unlike the format itself, an index out of range does not take the first entry here: it gives
  // "General" and no date.
  p.number_format = index < sheet.xf_number_formats.size() ? sheet.xf_number_formats[index] : general_text();
  // An element of a bool vector is a proxy object; the cast gives both branches the same type.
  p.is_date = index < sheet.xf_is_date.size() ? static_cast<bool>(sheet.xf_is_date[index]) : false;
  // Font, fill and border follow from the ids of the chosen format, so p.xf has to be set before
  // them.
  p.font = entry_or_first(sheet.fonts, p.xf->font_id, kFont);
  p.fill = entry_or_first(sheet.fills, p.xf->fill_id, kFill);
  p.border = entry_or_first(sheet.borders, p.xf->border_id, kBorder);
  return p;
}

ResolvedStyle copy_parts(const StyleParts& p) {
  // Everything is copied, so the result stays good when the sheet changes or goes away; StyleParts
  // only points into the sheet.
  ResolvedStyle r;
  r.number_format = std::string(p.number_format.view());
  r.is_date = p.is_date;
  r.font = *p.font;
  r.fill = *p.fill;
  r.border = *p.border;
  r.border_id = p.xf->border_id;
  r.alignment = p.xf->alignment;
  r.protection = p.xf->protection;
  // Without a matching named style the name keeps its default.
  if (p.named) r.name = p.named->name;
  return r;
}

}  // namespace

ResolvedStyle resolve_style(const StyleSheet& sheet, std::uint32_t index) {
  StyleParts p = resolve_parts(sheet, index);
  for (const auto& s : sheet.cell_styles) {
    // Compares the format's xf_id, not the index that was asked for. The first match wins.
    if (s.xf_id == p.xf->xf_id) {
      p.named = &s;
      break;
    }
  }
  return copy_parts(p);
}

NamedStyleIndex named_style_index(const StyleSheet& sheet) {
  NamedStyleIndex names;
  names.reserve(sheet.cell_styles.size());
  // try_emplace keeps the first position for an xf_id, so a lookup agrees with the linear search
  // in resolve_style. With xf_ids 0, 4, 4 the entry for 4 is position 1.
  for (std::size_t i = 0; i < sheet.cell_styles.size(); ++i) names.try_emplace(sheet.cell_styles[i].xf_id, i);
  return names;
}

StyleParts style_parts(const StyleSheet& sheet, std::uint32_t index, const NamedStyleIndex& names) {
  StyleParts p = resolve_parts(sheet, index);
  // The position is checked against this sheet's list, as names may have been built from a longer
  // one.
  if (const auto it = names.find(p.xf->xf_id); it != names.end() && it->second < sheet.cell_styles.size())
    p.named = &sheet.cell_styles[it->second];
  return p;
}

ResolvedStyle resolve_style(const StyleSheet& sheet, std::uint32_t index, const NamedStyleIndex& names) {
  return copy_parts(style_parts(sheet, index, names));
}

}  // namespace movir::turbo
