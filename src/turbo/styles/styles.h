// The workbook's styles part read into a StyleSheet, and one cell-format
// index resolved into a self-contained style. Pure functions over the bytes
// of the part: no file access, nothing fails, every malformed piece falls back
// to a default.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ooxml/xml.h"
#include "turbo/styles/numfmt.h"
#include "util/sharedtext.h"

namespace movir::turbo {

using ::movir::SharedText;

enum class ColorKind : std::uint8_t { None = 0, Auto = 1, Rgb = 2, Indexed = 3, Theme = 4 };

// `value` is 0 (none), 1 (auto), the ARGB number (rgb), the palette index
// (indexed) or the theme colour index (theme). `tint` is read for theme only.
struct Color {
  std::uint32_t value = 0;
  float tint = 0.0f;
  ColorKind kind = ColorKind::None;

  static Color rgb(std::uint32_t argb) { return {argb, 0.0f, ColorKind::Rgb}; }
  bool operator==(const Color&) const = default;
};

struct Font {
  std::string name = "Calibri";
  float size = 11.0f;
  std::int32_t family = 0;
  std::optional<std::string> scheme;
  bool bold = false;
  bool italic = false;
  std::optional<std::string> underline;
  Color color = Color::rgb(0);
};

// `pattern` is the patternType, "none", or "gradient" for a gradient fill.
struct Fill {
  std::string pattern = "none";
  Color fg = Color::rgb(0);
  Color bg = Color::rgb(0);
};

struct BorderSide {
  std::optional<std::string> style;
  Color color;  // kind none when the side has no colour
};

struct Border {
  BorderSide left, right, top, bottom, diagonal;
  bool diagonal_up = false;
  bool diagonal_down = false;
  bool outline = true;
};

struct Alignment {
  std::optional<std::string> horizontal;
  std::optional<std::string> vertical;
  std::uint16_t text_rotation = 0;
  std::int16_t relative_indent = 0;
  std::optional<bool> wrap_text;
  std::optional<bool> shrink_to_fit;
  std::optional<bool> justify_last_line;
  std::uint8_t indent = 0;
  std::uint8_t reading_order = 0;
};

struct CellProtection {
  bool locked = true;
  bool hidden = false;
};

// One entry of cellXfs; the ids are stored as read, not validated.
struct Xf {
  std::uint16_t num_fmt_id = 0;
  std::uint16_t font_id = 0;
  std::uint16_t fill_id = 0;
  std::uint16_t border_id = 0;
  std::uint16_t xf_id = 0;
  Alignment alignment;
  CellProtection protection;
};

// One named style of cellStyles.
struct CellStyle {
  std::string name;
  std::uint16_t xf_id = 0;
  std::optional<std::uint16_t> builtin_id;
  bool hidden = false;
};

// Font of a differential format: only what the file states.
struct DxfFont {
  std::optional<std::string> name;
  std::optional<float> size;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<std::string> underline;
  std::optional<Color> color;
};

// Differential format, the target of a conditional-format rule's dxfId.
struct Dxf {
  std::optional<DxfFont> font;
  std::optional<Fill> fill;
  std::optional<Border> border;
  std::optional<std::string> num_fmt;
  std::optional<Alignment> alignment;
  std::optional<CellProtection> protection;
};

// fonts, fills, borders, cell_xfs and cell_styles are never empty, and
// cell_styles always holds a style for xf 0. xf_number_formats and xf_is_date
// run parallel to cell_xfs.
struct StyleSheet {
  NumFmtMap num_fmts;
  std::vector<Font> fonts;
  std::vector<Fill> fills;
  std::vector<Border> borders;
  std::vector<Xf> cell_xfs;
  std::vector<CellStyle> cell_styles;
  std::vector<Dxf> dxfs;
  std::optional<std::vector<std::uint32_t>> indexed_colors;
  std::vector<SharedText> xf_number_formats;
  std::vector<bool> xf_is_date;
};

// One cell format with every id followed: copies of what it names.
struct ResolvedStyle {
  std::string number_format;
  bool is_date = false;
  Font font;
  Fill fill;
  Border border;
  std::uint16_t border_id = 0;
  Alignment alignment;
  CellProtection protection;
  std::optional<std::string> name;
};

// An element found by styles_find_elements: "<" through its end tag (or the
// ">" of an empty-element tag), and its start tag without "<", ">" and a
// trailing "/" (it begins with the element name).
struct StylesElement {
  std::string_view whole;
  std::string_view tag;
};

// The whole styles part (any bytes) to a StyleSheet; an empty text gives the
// default sheet: one default font, fill, border and cell format, and "Normal".
// Well-formed text is read as an XML parser reads it (any spelling of its
// tags, comments and instructions left out, SpreadsheetML under a prefix);
// text that is not is read as written, as far as the element scans find
// their way.
StyleSheet parse_styles_xml(std::string_view text);

// Resolves a cell's style index; an index past cell_xfs gives format 0's
// parts with "General" and no date flag.
ResolvedStyle resolve_style(const StyleSheet& sheet, std::uint32_t index);

// Where the named style of each xf_id sits in cell_styles (the first one per
// id), so that resolving every format costs one lookup each.
using NamedStyleIndex = std::unordered_map<std::uint16_t, std::size_t>;
NamedStyleIndex named_style_index(const StyleSheet& sheet);
// resolve_style with the name found through `names` of the same sheet.
ResolvedStyle resolve_style(const StyleSheet& sheet, std::uint32_t index, const NamedStyleIndex& names);

// What resolve_style copies, left in place: references into the sheet (or
// into the defaults when a list is empty), for callers that resolve every
// format and should not copy what many formats share.
struct StyleParts {
  const Xf* xf = nullptr;
  const Font* font = nullptr;
  const Fill* fill = nullptr;
  const Border* border = nullptr;
  SharedText number_format;
  bool is_date = false;
  const CellStyle* named = nullptr;  // the format's named style, when it has one
};
StyleParts style_parts(const StyleSheet& sheet, std::uint32_t index, const NamedStyleIndex& names);

// Colour attributes of one tag span: rgb, then indexed, then theme (with
// tint), then auto="1"; otherwise rgb 0.
Color parse_color_attrs(std::string_view tag);

// The first side element called `name` inside a border's whole span.
BorderSide parse_border_side(std::string_view whole, std::string_view name);

// One border element from its whole span and its tag span.
Border parse_border_element(std::string_view whole, std::string_view tag);

Alignment parse_alignment(std::string_view tag);

// (locked, hidden) of one protection tag span; absent means (true, false).
std::pair<bool, bool> parse_protection_attrs(std::string_view tag);

// The rgb of one rgbColor tag span as ARGB hexadecimal; 0 when unreadable.
std::uint32_t parse_indexed_rgb(std::string_view tag);

// Every element called `name` in document order. The name must be followed by
// a space, "/" or ">"; the tag ends at the first ">"; nesting is not tracked.
std::vector<StylesElement> styles_find_elements(std::string_view haystack, std::string_view name);

// Content of the first section element found by its open needle ("<fonts")
// up to its close needle ("</fonts>"); none for an empty-element tag or a
// missing end tag.
std::optional<std::string_view> styles_element_body(std::string_view text, std::string_view open,
                                                    std::string_view close);

// Raw value of an attribute inside a tag span (the name must follow XML
// white space; double quotes only).
std::optional<std::string_view> styles_attr_span(std::string_view tag, ooxml::xml::AttrName name);

// The attribute entity-decoded into owned text, invalid UTF-8 replaced.
std::optional<std::string> styles_attr_str(std::string_view tag, ooxml::xml::AttrName name, std::string& scratch);

// The attribute as an unsigned 16-bit decimal; 0 when absent or unreadable.
std::uint16_t styles_attr_u16(std::string_view tag, ooxml::xml::AttrName name);

}  // namespace movir::turbo
