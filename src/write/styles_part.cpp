// xl/styles.xml from a filled style engine.
#include "write/style_engine.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

// The default indexed colour palette (00RRGGBB).
constexpr std::uint32_t kIndexedColors[64] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,  //
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,  //
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,  //
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,  //
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,  //
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,  //
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,  //
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
};

// Puts its own space in front, so calls can follow an element name or another attribute directly.
// The name goes out unescaped and must therefore be a plain literal.
void id_attr(std::string& out, const char* name, std::uint32_t v) {
  out += ' ';
  out += name;
  out += "=\"";
  write_i64(out, static_cast<std::int32_t>(v));
  out += '"';
}

// Leaves the start tag open so that callers can add more attributes. Each caller must then finish
// it, with " />" when there are no children or with ">", the children and "</xf>".
void xf_head(std::string& out, std::uint32_t num_fmt, std::uint32_t font, std::uint32_t fill, std::uint32_t border) {
  out += "<xf";
  id_attr(out, "numFmtId", num_fmt);
  id_attr(out, "fontId", font);
  id_attr(out, "fillId", fill);
  id_attr(out, "borderId", border);
}

}  // namespace

// Only reads the engine. Fonts, fills, borders, formats and dxfs have no id of their own in the
// XML and are referred to by position, so each table must go out in vector order with no entry
// skipped. The sections themselves follow the sequence the SpreadsheetML schema fixes for
// styleSheet children.
std::string write_styles_xml(const StyleEngine& e) {
  std::string out;
  out.reserve(16384);
  out += kXmlDecl;
  out += "<styleSheet xmlns=\"";
  out += kNsMain;
  out += "\"><numFmts count=\"";
  write_u64(out, e.custom_num_fmts.items.size());
  out += "\">";
  for (std::size_t i = 0; i < e.custom_num_fmts.items.size(); ++i) {
    out += "<numFmt numFmtId=\"";
    // Must agree with the ids register_number_format hands out: 164 plus the position, so the
    // third custom code (i = 2) is written as 166.
    write_u64(out, 164 + i);
    out += "\" formatCode=\"";
    escape_xml(out, e.custom_num_fmts.items[i], true);
    out += "\" />";
  }
  out += "</numFmts><fonts count=\"";
  write_u64(out, e.fonts.items.size());
  out += "\">";
  for (const FontSpec& f : e.fonts.items) write_font_fragment(f, out);
  out += "</fonts><fills count=\"";
  write_u64(out, e.fills.items.size());
  out += "\">";
  for (const FillSpec& f : e.fills.items) write_fill_fragment(f, out);
  out += "</fills><borders count=\"";
  write_u64(out, e.borders.items.size());
  out += "\">";
  for (const BorderSpec& b : e.borders.items) write_border_fragment(b, out);
  out += "</borders><cellStyleXfs count=\"";
  write_u64(out, e.named_styles.size());
  out += "\">";
  for (const NamedStyleEntry& n : e.named_styles) {
    // A named style carries its alignment and protection as optional values in the entry itself,
    // so presence decides here. The cell formats below go through table indexes instead.
    xf_head(out, n.num_fmt_id, n.font_id, n.fill_id, n.border_id);
    if (n.alignment) out += " applyAlignment=\"1\"";
    if (n.protection) out += " applyProtection=\"1\"";
    if (!n.alignment && !n.protection) {
      out += " />";
      continue;
    }
    out += '>';
    if (n.alignment) write_alignment_fragment(*n.alignment, out);
    if (n.protection) write_protection_fragment(n.protection->first, n.protection->second, out);
    out += "</xf>";
  }
  out += "</cellStyleXfs><cellXfs count=\"";
  write_u64(out, e.cell_xfs.items.size());
  out += "\">";
  for (const XfEntry& x : e.cell_xfs.items) {
    // The style this format is compared with. An index past the end falls back to style 0, so
    // named_styles must hold at least one entry whenever there are cell formats.
    const NamedStyleEntry& base = e.named_styles[x.xf_id < e.named_styles.size() ? x.xf_id : 0];
    xf_head(out, x.num_fmt_id, x.font_id, x.fill_id, x.border_id);
    // An apply flag appears only where the format departs from its named style: with font 3 over a
    // style using font 0, applyFont="1" is written, and with equal ids the attribute is left out.
    if (x.num_fmt_id != base.num_fmt_id) out += " applyNumberFormat=\"1\"";
    if (x.font_id != base.font_id) out += " applyFont=\"1\"";
    if (x.fill_id != base.fill_id) out += " applyFill=\"1\"";
    if (x.border_id != base.border_id) out += " applyBorder=\"1\"";
    if (x.alignment_id != 0) out += " applyAlignment=\"1\"";
    if (x.protection_id != 0) out += " applyProtection=\"1\"";
    id_attr(out, "pivotButton", x.pivot_button);
    id_attr(out, "quotePrefix", x.quote_prefix);
    id_attr(out, "xfId", x.xf_id);
    // Index 0 is the default entry in both tables and is never spelled out, so a format with 0 for
    // both has no children and closes at once.
    if (x.alignment_id == 0 && x.protection_id == 0) {
      out += " />";
      continue;
    }
    out += '>';
    if (x.alignment_id != 0) write_alignment_fragment(e.alignments.items[x.alignment_id], out);
    if (x.protection_id != 0) {
      const ProtectionPair& p = e.protections.items[x.protection_id];
      write_protection_fragment(p.first, p.second, out);
    }
    out += "</xf>";
  }
  out += "</cellXfs><cellStyles count=\"";
  write_u64(out, e.named_styles.size());
  out += "\">";
  for (std::size_t i = 0; i < e.named_styles.size(); ++i) {
    const NamedStyleEntry& n = e.named_styles[i];
    out += "<cellStyle name=\"";
    escape_xml(out, n.name, true);
    out += "\" xfId=\"";
    // The loop index serves as xfId because cellStyleXfs was written from the same vector in the
    // same order. The entry's own xf_id is not used here.
    write_i64(out, static_cast<std::int32_t>(i));
    out += '"';
    if (n.builtin_id) id_attr(out, "builtinId", *n.builtin_id);
    out += n.hidden ? " hidden=\"1\" />" : " hidden=\"0\" />";
  }
  out += "</cellStyles>";
  // Unlike the sections above, which are written even with a count of 0, this one is dropped when
  // empty.
  if (!e.dxfs.items.empty()) {
    out += "<dxfs count=\"";
    write_u64(out, e.dxfs.items.size());
    out += "\">";
    for (const DxfSpec& d : e.dxfs.items) {
      out += "<dxf>";
      // The children follow the schema's fixed order for dxf: font, numFmt, fill, alignment,
      // border, protection. The number format brings its own id instead of one derived from its
      // position.
      if (d.font) write_font_fragment(*d.font, out);
      if (d.num_fmt) {
        out += "<numFmt numFmtId=\"";
        write_i64(out, static_cast<std::int32_t>(d.num_fmt->first));
        out += "\" formatCode=\"";
        escape_xml(out, d.num_fmt->second, true);
        out += "\" />";
      }
      if (d.fill) write_fill_fragment(*d.fill, out);
      if (d.alignment) write_alignment_fragment(*d.alignment, out);
      if (d.border) write_border_fragment(*d.border, out);
      if (d.protection) write_protection_fragment(d.protection->locked, d.protection->hidden, out);
      out += "</dxf>";
    }
    out += "</dxfs>";
  }
  out += "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\" />"
         "<colors><indexedColors>";
  static const char hex[] = "0123456789ABCDEF";
  for (std::uint32_t c : kIndexedColors) {
    char digits[8] = {'0', '0'};
    // Takes the six hex digits from the highest down, after the "00" set by the initializer:
    // 0x993366 gives 9 at shift 20 and 6 at shift 0, so "00993366". The array has no terminator,
    // hence the explicit length in the append.
    for (int i = 0; i < 6; ++i) digits[2 + i] = hex[(c >> (20 - 4 * i)) & 0xF];
    out += "<rgbColor rgb=\"";
    out.append(digits, 8);
    out += "\" />";
  }
  out += "</indexedColors></colors></styleSheet>";
  return out;
}

}  // namespace movir::write
