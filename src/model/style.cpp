/*
 * Turns cell formatting records into two outputs: canonical key bytes, and the SpreadsheetML
 * elements that describe them. The append_key overloads build on the small key helpers and nest, a
 * style calling those for its font, fill, border and alignment; record_key gathers the bytes, and
 * the equality operators compare them. The fragment writers take the same records and append to a
 * caller's buffer, leaving out many values that equal the default. Keys are therefore finer than
 * the text, so two unequal records can write the same element. A field added to a record has to be
 * handled on both sides.
 */
#include "model/style.h"

#include <cstring>

namespace movir::model {

using namespace movir::ooxml;

namespace {

// The key helpers append raw bytes with no field tags, so a key means something only through the
// fixed order of the calls. Integers and doubles go in as laid out in memory, which suits
// comparison on one machine but not a stored format.
void key_u8(std::string& k, std::uint8_t v) { k.push_back(static_cast<char>(v)); }
void key_u32(std::string& k, std::uint32_t v) { k.append(reinterpret_cast<const char*>(&v), 4); }
void key_i32(std::string& k, std::int32_t v) { k.append(reinterpret_cast<const char*>(&v), 4); }
// Copies the bit pattern, so 0.0 and -0.0 give different keys, while a NaN matches another NaN
// with the same bits.
void key_f64(std::string& k, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  k.append(reinterpret_cast<const char*>(&bits), 8);
}
// The length in front keeps neighbouring strings apart: "ab" then "c" gives 2,ab,1,c, while "a"
// then "bc" gives 1,a,2,bc. Without it both would run together as abc.
void key_str(std::string& k, const std::string& s) {
  key_u32(k, static_cast<std::uint32_t>(s.size()));
  k += s;
}
void key_bool(std::string& k, bool v) { key_u8(k, v ? 1 : 0); }

// Presence byte, then the value when present.
template <class T, class F>
void key_opt(std::string& k, const std::optional<T>& v, F&& f) {
  key_u8(k, v ? 1 : 0);
  if (v) f(k, *v);
}
void key_opt_str(std::string& k, const std::optional<std::string>& v) { key_opt(k, v, key_str); }
// Packs three states into one byte: 0 absent, 1 false, 2 true. An absent flag and an explicit
// false stay distinct even where the writers print nothing for either.
void key_opt_bool(std::string& k, const std::optional<bool>& v) {
  key_u8(k, v ? (*v ? 2 : 1) : 0);
}

// The lambda is needed because append_key is overloaded, and a bare name could not be deduced as
// the template's callable.
void key_side(std::string& k, const BorderSideSpec& s) {
  key_opt_str(k, s.style);
  key_opt(k, s.color, [](std::string& kk, const ColorSpec& c) { append_key(kk, c); });
}

// Leaves the tag open inside the quotes of val; the caller must add the value and the closing
// quote and slash.
void open_val(XmlBuf& buf, const char* element) {
  buf += '<';
  buf += element;
  buf += " val=\"";
}

void text_val(XmlBuf& buf, const char* element, const std::string& text) {
  open_val(buf, element);
  escape_xml(buf, text, true);
  buf += "\" />";
}

void int_val(XmlBuf& buf, const char* element, std::int64_t v) {
  open_val(buf, element);
  write_i64(buf, v);
  buf += "\" />";
}

void size_val(XmlBuf& buf, double size) {
  buf += "<sz val=\"";
  write_float_text(buf, size);
  buf += "\" />";
}

inline bool nonzero(double v) { return !(v == 0.0); }  // NaN counts as non-zero

// Stops are written in the order held, without sorting. The position is an attribute and the
// colour a child element.
void write_stops(const std::vector<GradientStop>& stops, XmlBuf& buf) {
  for (const GradientStop& s : stops) {
    buf += "<stop position=\"";
    write_compact_number(buf, s.position);
    buf += "\">";
    write_color_attrs(s.color, "color", buf);
    buf += "</stop>";
  }
}

}  // namespace

// A tint left on an Rgb or Indexed colour is keyed as 0.0, because write_color_attrs prints a tint
// for Theme alone. Such colours compare equal whatever their tint.
void append_key(std::string& k, const ColorSpec& c) {
  key_u8(k, static_cast<std::uint8_t>(c.kind));
  key_u32(k, c.value);
  key_f64(k, c.kind == ColorSpec::Kind::Theme ? c.tint : 0.0);
}

void append_key(std::string& k, const FontSpec& f) {
  key_opt_str(k, f.name);
  key_opt(k, f.size, key_f64);
  key_opt_bool(k, f.bold);
  key_opt_bool(k, f.italic);
  key_opt_str(k, f.underline);
  key_opt_bool(k, f.strike);
  key_opt_bool(k, f.outline);
  key_opt_bool(k, f.shadow);
  key_opt_bool(k, f.condense);
  key_opt_bool(k, f.extend);
  key_opt(k, f.color, [](std::string& kk, const ColorSpec& c) { append_key(kk, c); });
  key_opt(k, f.family, key_i32);
  key_opt_str(k, f.scheme);
  key_opt_str(k, f.vert_align);
  key_opt(k, f.charset, key_i32);
}

// Only the fields belonging to the kind enter the key, so a stray degree on a pattern fill does
// not make it a different fill. The kind byte comes first and tells the layouts apart.
void append_key(std::string& k, const FillSpec& f) {
  key_u8(k, static_cast<std::uint8_t>(f.kind));
  switch (f.kind) {
    case FillSpec::Kind::Pattern:
      key_opt_str(k, f.pattern_type);
      key_opt(k, f.fg_color, [](std::string& kk, const ColorSpec& c) { append_key(kk, c); });
      key_opt(k, f.bg_color, [](std::string& kk, const ColorSpec& c) { append_key(kk, c); });
      // Returns rather than breaks, since a pattern fill has no stops to key.
      return;
    case FillSpec::Kind::LinearGradient:
      key_f64(k, f.degree);
      break;
    case FillSpec::Kind::PathGradient:
      key_f64(k, f.left);
      key_f64(k, f.right);
      key_f64(k, f.top);
      key_f64(k, f.bottom);
      break;
  }
  // The count marks where the stop list ends, which matters when a style key continues with the
  // border after the fill.
  key_u32(k, static_cast<std::uint32_t>(f.stops.size()));
  for (const GradientStop& s : f.stops) {
    append_key(k, s.color);
    key_f64(k, s.position);
  }
}

void append_key(std::string& k, const BorderSpec& b) {
  // Each side has its own presence byte, so a style on the left alone differs from the same style
  // on the right alone.
  for (const auto* side : {&b.left, &b.right, &b.top, &b.bottom, &b.diagonal}) key_opt(k, *side, key_side);
  key_bool(k, b.diagonal_up);
  key_bool(k, b.diagonal_down);
  key_bool(k, b.outline);
  // Keyed although write_border_fragment ignores it, so the engine's own border stays distinct
  // from a caller's border with the same sides and flags.
  key_bool(k, b.engine_default);
}

void append_key(std::string& k, const AlignmentSpec& a) {
  key_opt_str(k, a.horizontal);
  key_opt_str(k, a.vertical);
  key_i32(k, a.text_rotation);
  key_opt_bool(k, a.wrap_text);
  key_opt_bool(k, a.shrink_to_fit);
  key_i32(k, a.indent);
  key_i32(k, a.relative_indent);
  key_opt_bool(k, a.justify_last_line);
  key_i32(k, a.reading_order);
}

// An absent part and a present but empty one differ: no font gives a single 0 byte, a default
// FontSpec gives a 1 followed by its fields.
void append_key(std::string& k, const StyleSpec& s) {
  key_opt(k, s.font, [](std::string& kk, const FontSpec& v) { append_key(kk, v); });
  key_opt(k, s.fill, [](std::string& kk, const FillSpec& v) { append_key(kk, v); });
  key_opt(k, s.border, [](std::string& kk, const BorderSpec& v) { append_key(kk, v); });
  key_opt_str(k, s.num_fmt);
  key_opt(k, s.alignment, [](std::string& kk, const AlignmentSpec& v) { append_key(kk, v); });
  key_opt(k, s.protection, [](std::string& kk, const CellProtectionSpec& v) {
    key_bool(kk, v.locked);
    key_bool(kk, v.hidden);
  });
  key_opt_str(k, s.named_style);
  key_bool(k, s.quote_prefix);
  key_bool(k, s.pivot_button);
}

// Comparing through the keys keeps equality in step with interning, at the cost of building two
// strings per call. It also takes over their float rule, so 0.0 and -0.0 are unequal here.
bool operator==(const ColorSpec& a, const ColorSpec& b) { return record_key(a) == record_key(b); }
bool operator==(const FontSpec& a, const FontSpec& b) { return record_key(a) == record_key(b); }
bool operator==(const FillSpec& a, const FillSpec& b) { return record_key(a) == record_key(b); }
bool operator==(const BorderSpec& a, const BorderSpec& b) { return record_key(a) == record_key(b); }
bool operator==(const AlignmentSpec& a, const AlignmentSpec& b) { return record_key(a) == record_key(b); }
bool operator==(const StyleSpec& a, const StyleSpec& b) { return record_key(a) == record_key(b); }

void write_color_attrs(const ColorSpec& color, std::string_view element, XmlBuf& buf) {
  buf += '<';
  buf += element;
  switch (color.kind) {
    case ColorSpec::Kind::Rgb: {
      static const char hex[] = "0123456789ABCDEF";
      char digits[8];
      // Takes the top four bits first: 0xFF123456 is shifted by 28 for F, and finally by 0 for 6,
      // giving FF123456. Leading zeros are kept, so there are exactly 8 digits, appended by length
      // because the array has no terminator.
      for (int i = 0; i < 8; ++i) digits[i] = hex[(color.value >> (28 - 4 * i)) & 0xF];
      buf += " rgb=\"";
      buf.append(digits, 8);
      buf += '"';
      break;
    }
    case ColorSpec::Kind::Theme:
      buf += " theme=\"";
      write_u64(buf, color.value);
      buf += '"';
      if (nonzero(color.tint)) {
        buf += " tint=\"";
        write_float_text(buf, color.tint);
        buf += '"';
      }
      break;
    case ColorSpec::Kind::Indexed:
      buf += " indexed=\"";
      write_u64(buf, color.value);
      buf += '"';
      break;
  }
  buf += " />";
}

// Child elements come out in a fixed order, whatever order the caller set the fields in. An absent
// field writes nothing.
void write_font_fragment(const FontSpec& f, XmlBuf& buf) {
  buf += "<font>";
  if (f.name) text_val(buf, "name", *f.name);
  if (f.family) int_val(buf, "family", *f.family);
  if (f.charset) int_val(buf, "charset", *f.charset);
  if (f.bold.value_or(false)) buf += "<b val=\"1\" />";
  if (f.italic.value_or(false)) buf += "<i val=\"1\" />";
  // Strike is the one flag here whose explicit false is written, as val="0"; a false bold or
  // italic is dropped just like an absent one.
  if (f.strike) buf += *f.strike ? "<strike val=\"1\" />" : "<strike val=\"0\" />";
  if (f.outline.value_or(false)) buf += "<outline/>";
  if (f.shadow.value_or(false)) buf += "<shadow/>";
  if (f.condense.value_or(false)) buf += "<condense/>";
  if (f.extend.value_or(false)) buf += "<extend/>";
  if (f.color) write_color_attrs(*f.color, "color", buf);
  if (f.size) size_val(buf, *f.size);
  if (f.underline) text_val(buf, "u", *f.underline);
  if (f.vert_align) text_val(buf, "vertAlign", *f.vert_align);
  if (f.scheme) text_val(buf, "scheme", *f.scheme);
  buf += "</font>";
}

void write_fill_fragment(const FillSpec& f, XmlBuf& buf) {
  buf += "<fill>";
  switch (f.kind) {
    case FillSpec::Kind::Pattern:
      buf += "<patternFill";
      if (f.pattern_type) {
        buf += " patternType=\"";
        escape_xml(buf, *f.pattern_type, true);
        buf += '"';
      }
      // With neither colour set the element closes itself; otherwise fgColor goes before bgColor,
      // the order the schema's sequence asks for.
      if (!f.fg_color && !f.bg_color) {
        buf += " />";
      } else {
        buf += '>';
        if (f.fg_color) write_color_attrs(*f.fg_color, "fgColor", buf);
        if (f.bg_color) write_color_attrs(*f.bg_color, "bgColor", buf);
        buf += "</patternFill>";
      }
      break;
    case FillSpec::Kind::LinearGradient:
      buf += "<gradientFill type=\"linear\"";
      if (nonzero(f.degree)) {
        buf += " degree=\"";
        write_compact_number(buf, f.degree);
        buf += '"';
      }
      buf += '>';
      write_stops(f.stops, buf);
      buf += "</gradientFill>";
      break;
    case FillSpec::Kind::PathGradient: {
      buf += "<gradientFill type=\"path\"";
      // Insets of zero, including -0.0, are skipped below, so a path gradient with only left = 0.5
      // carries a single inset attribute.
      const std::pair<const char*, double> insets[] = {{"left", f.left}, {"right", f.right}, {"top", f.top}, {"bottom", f.bottom}};
      for (const auto& [name, v] : insets) {
        if (!nonzero(v)) continue;
        buf += ' ';
        buf += name;
        buf += "=\"";
        write_compact_number(buf, v);
        buf += '"';
      }
      buf += '>';
      write_stops(f.stops, buf);
      buf += "</gradientFill>";
      break;
    }
  }
  buf += "</fill>";
}

void write_border_fragment(const BorderSpec& b, XmlBuf& buf) {
  buf += "<border";
  if (b.diagonal_up) buf += " diagonalUp=\"1\"";
  if (b.diagonal_down) buf += " diagonalDown=\"1\"";
  // Outline is true by default, so only false needs the attribute.
  if (!b.outline) buf += " outline=\"0\"";
  // The array order is the output order, and it follows the schema's sequence for border children.
  const std::pair<const char*, const std::optional<BorderSideSpec>*> sides[] = {
      {"left", &b.left}, {"right", &b.right}, {"top", &b.top}, {"bottom", &b.bottom}, {"diagonal", &b.diagonal}};
  bool any = false;
  for (const auto& s : sides) any = any || s.second->has_value();
  // The flags above are already in the tag, so a border with diagonal_up and no sides becomes one
  // self-closed element that still has diagonalUp.
  if (!any) {
    buf += " />";
    return;
  }
  buf += '>';
  for (const auto& [name, side] : sides) {
    // Absent sides get no element. A side that is present without style or colour still writes an
    // empty one, such as <left />.
    if (!*side) continue;
    buf += '<';
    buf += name;
    if ((*side)->style) {
      buf += " style=\"";
      escape_xml(buf, *(*side)->style, true);
      buf += '"';
    }
    if ((*side)->color) {
      buf += '>';
      write_color_attrs(*(*side)->color, "color", buf);
      buf += "</";
      buf += name;
      buf += '>';
    } else {
      buf += " />";
    }
  }
  buf += "</border>";
}

// Zero numbers and false flags are left out, so a default record gives a bare alignment element;
// negative numbers count as set and are written.
void write_alignment_fragment(const AlignmentSpec& a, XmlBuf& buf) {
  auto text_attr = [&](const char* name, const std::string& v) {
    buf += ' ';
    buf += name;
    buf += "=\"";
    escape_xml(buf, v, true);
    buf += '"';
  };
  auto int_attr = [&](const char* name, std::int32_t v) {
    buf += ' ';
    buf += name;
    buf += "=\"";
    write_i64(buf, v);
    buf += '"';
  };
  buf += "<alignment";
  if (a.horizontal) text_attr("horizontal", *a.horizontal);
  if (a.vertical) text_attr("vertical", *a.vertical);
  if (a.text_rotation != 0) int_attr("textRotation", a.text_rotation);
  if (a.wrap_text.value_or(false)) buf += " wrapText=\"1\"";
  if (a.shrink_to_fit.value_or(false)) buf += " shrinkToFit=\"1\"";
  if (a.indent != 0) int_attr("indent", a.indent);
  if (a.relative_indent != 0) int_attr("relativeIndent", a.relative_indent);
  if (a.justify_last_line.value_or(false)) buf += " justifyLastLine=\"1\"";
  if (a.reading_order != 0) int_attr("readingOrder", a.reading_order);
  buf += " />";
}

// Both attributes are written even at their defaults, unlike in the alignment writer.
void write_protection_fragment(bool locked, bool hidden, XmlBuf& buf) {
  buf += "<protection locked=\"";
  buf += locked ? '1' : '0';
  buf += "\" hidden=\"";
  buf += hidden ? '1' : '0';
  buf += "\" />";
}

void write_rich_text(const std::vector<RichRun>& runs, XmlBuf& buf) {
  buf += "<is>";
  for (const RichRun& r : runs) {
    buf += "<r>";
    // A run with props but no field set still gets an empty rPr, whereas a run without props gets
    // none. The font name goes under rFont here, not name as in a font element, and a false strike
    // is omitted.
    if (r.props) {
      const RunProps& p = *r.props;
      buf += "<rPr>";
      if (p.font_name) text_val(buf, "rFont", *p.font_name);
      if (p.bold.value_or(false)) buf += "<b val=\"1\" />";
      if (p.italic.value_or(false)) buf += "<i val=\"1\" />";
      if (p.strike.value_or(false)) buf += "<strike val=\"1\" />";
      if (p.color) write_color_attrs(*p.color, "color", buf);
      if (p.size) size_val(buf, *p.size);
      if (p.underline) text_val(buf, "u", *p.underline);
      if (p.vert_align) text_val(buf, "vertAlign", *p.vert_align);
      buf += "</rPr>";
    }
    auto edge_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    // XML readers may trim whitespace at the ends of the text, so " a" or "a\n" needs the preserve
    // mark; "a b" does not. The empty check must come first, as front and back are undefined on an
    // empty string.
    if (!r.text.empty() && (edge_space(r.text.front()) || edge_space(r.text.back())))
      buf += "<t xml:space=\"preserve\">";
    else
      buf += "<t>";
    // The flag is false for element text and true in the calls that fill a quoted attribute.
    escape_xml(buf, r.text, false);
    buf += "</t></r>";
  }
  buf += "</is>";
}

}  // namespace movir::model
