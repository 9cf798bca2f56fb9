// Style dictionaries of the writer input: colours, fonts, fills, borders,
// alignment, protection, whole cell styles, named styles and differential formats.
#include "write/python/input.h"
#include "write/python/keys.h"
#include "write/python/choices.h"
#include "write/python/where.h"

namespace movir::write::pyin {

using namespace movir::model;

using bind::Ref;

namespace {

// Turns Python dicts and lists into the model's style records, checking them on the way. The dict
// readers follow one order: refuse a wrong type, warn about unknown keys, read the values, then
// check words and numbers; false means the read stopped, and callers pass it straight up. Cell
// styles run from cell_styles_from_py through style_spec_from_dict to read_parts, which hands each
// part to its own reader, and colours end in color_from_py. Differential formats share read_parts,
// while named styles enter one level lower, at style_spec_keys. Colour text that cannot be read
// does not stop the read by itself: it becomes black or theme 0 with a warning.
constexpr const char* kColorMsg = "color must be hex str or dict{rgb|theme|indexed}";

// An optional word of the table: absent, or one it accepts.
bool check_choice(const std::optional<std::string>& value, Choice id) { return !value || check_word(id, *value); }

// The entries of keys are alternative spellings of one setting, and the converter is fixed here so
// that the dict readers can chain many settings in one condition.
bool str_group(PyObject* d, std::initializer_list<const char*> keys, std::optional<std::string>& out) {
  return converted_group(d, keys, out, conv_str);
}
bool bool_group(PyObject* d, std::initializer_list<const char*> keys, std::optional<bool>& out) {
  return converted_group(d, keys, out, conv_bool);
}
bool i32_group(PyObject* d, std::initializer_list<const char*> keys, std::optional<std::int32_t>& out) {
  return converted_group(d, keys, out, conv_i32);
}

// Writes v only when c is a digit of either case, so 'c' and 'C' both give 12; on false v keeps
// its old value.
bool hex_digit(char c, std::uint32_t& v) {
  if (c >= '0' && c <= '9') v = static_cast<std::uint32_t>(c - '0');
  else if (c >= 'a' && c <= 'f') v = static_cast<std::uint32_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') v = static_cast<std::uint32_t>(c - 'A' + 10);
  else return false;
  return true;
}

// Reads a colour that may be left out: with no key present it returns true and leaves out empty,
// so a caller must test out, not the result, to learn whether a colour was given. The spelling
// that was found is passed on, so a warning names the key the caller wrote.
bool optional_color(PyObject* d, std::initializer_list<const char*> keys, std::optional<ColorSpec>& out) {
  Ref v;
  const char* key = nullptr;
  if (!dict_first(d, keys, v, &key)) return false;
  out.reset();
  if (!v) return true;
  // Filled in a local first, so out stays empty when the colour fails to read.
  ColorSpec c;
  if (!color_from_py(v.get(), key, c)) return false;
  out = c;
  return true;
}

// A side is either a bare style word, such as "thin", or a dict with a style and a colour. The
// bare word leaves the colour empty.
bool border_side_from_py(PyObject* v, BorderSideSpec& out) {
  out = BorderSideSpec{};
  if (PyUnicode_Check(v)) {
    std::string s;
    if (!conv_str(v, "style", s)) return false;
    out.style = std::move(s);
    // The check looks at out.style because s has been moved from by now.
    return check_choice(out.style, Choice::BorderStyle);
  }
  if (!PyDict_Check(v)) return value_error("border side must be str or dict");
  if (!warn_unknown_keys(v, Keys::BorderSide)) return false;
  if (!str_group(v, {"style", "border_style"}, out.style) || !check_choice(out.style, Choice::BorderStyle))
    return false;
  return optional_color(v, {"color"}, out.color);
}

// A float read leniently: missing or unconvertible gives 0.0.
double lenient_f64(PyObject* d, const char* key) {
  Ref v;
  if (!dict_item(d, key, v)) {
    // The exception has to be cleared, since returning a normal number with one still pending
    // would make a later, unrelated Python call appear to fail.
    PyErr_Clear();
    return 0.0;
  }
  if (!v) return 0.0;
  double x = PyFloat_AsDouble(v.get());
  // PyFloat_AsDouble returns -1.0 both for a failure and for a genuine -1.0, so the pending
  // exception is what tells them apart.
  if (x == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return 0.0;
  }
  return x;
}

// 6 or 8 hexadecimal digits after any number of "#"; none for other text.
std::optional<std::uint32_t> read_rgb_hex(std::string_view t) {
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  // Testing the length before the loop also bounds the shifts below: eight digits fill the 32 bits
  // exactly and none is pushed out.
  if (t.size() != 8 && t.size() != 6) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : t) {
    std::uint32_t d = 0;
    if (!hex_digit(c, d)) return std::nullopt;
    // Each digit moves the earlier ones up four bits. "FF0000" ends as 0x00FF0000, with a zero top
    // byte, while "FFFF0000" ends as 0xFFFF0000.
    v = (v << 4) | d;
  }
  return v;
}

// A colour text the writer cannot read is written as the black or theme 0 it
// always was, but with a UserWarning naming the value and its key, as an
// unknown key gets: a typo such as "red" or "#12345" would otherwise go
// unnoticed until the file is opened. False when issuing it raised.
bool warn_unread_color(PyObject* value, const char* key, const char* expected, const char* written) {
  Ref repr = Ref::steal(PyObject_Repr(value));
  // The UTF-8 text belongs to the repr object, so repr must stay alive until the message has been
  // built.
  const char* shown = repr ? PyUnicode_AsUTF8(repr.get()) : nullptr;
  // Both calls leave a Python exception set when they fail, so false is enough here.
  if (!shown) return false;
  const std::string text = std::string("colour ") + shown + " of key '" + key + "' is not one the writer reads (" +
                           expected + ") and was written as " + written;
  // Level 1 names the Python line that called the write function.
  return PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) == 0;
}

// An RGB colour from `s`, the text of `v`.
bool rgb_text(PyObject* v, std::string_view s, const char* key, ColorSpec& out) {
  const auto rgb = read_rgb_hex(s);
  // The colour is stored before any warning goes out. If the warning does not raise, the result is
  // true and the caller carries on with black.
  out = ColorSpec::rgb(rgb.value_or(0));
  return rgb || warn_unread_color(v, key, "6 or 8 hexadecimal digits such as 'FF0000'", "black (00000000)");
}

}  // namespace

// Gives the colour as eight upper-case digits instead of a ColorSpec: "#ff8000" becomes
// "00FF8000". Unreadable text gives eight zeros, and the result then depends on whether the
// warning raised.
bool rgb_hex_from_py(PyObject* v, const char* key, std::string& out) {
  std::string s;
  if (!conv_str(v, key, s)) return false;
  const auto rgb = read_rgb_hex(s);
  if (!rgb) {
    out = "00000000";
    return warn_unread_color(v, key, "6 or 8 hexadecimal digits such as 'FF0000'", "black (00000000)");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.assign(8, '0');
  std::uint32_t x = *rgb;
  // Fills the text from the right, taking the lowest four bits each time. The test compares i
  // before lowering it, so the body sees 7 down to 0 and the unsigned index never wraps inside it.
  for (std::size_t i = 8; i-- > 0; x >>= 4) out[i] = kHex[x & 0xF];
  return true;
}

// Accepts text, either "theme:N" or hex digits, or a dict. In a dict the first key present
// decides, in the order rgb, theme, indexed, so {"rgb": "FF0000", "theme": 4} is plain red and the
// theme is not looked at. A dict with none of the three is an error, unlike unreadable text, which
// only warns.
bool color_from_py(PyObject* v, const char* key, ColorSpec& out) {
  Step in_color(key);
  if (PyUnicode_Check(v)) {
    std::string s;
    if (!conv_str(v, "", s)) return false;
    if (s.size() >= 6 && s.compare(0, 6, "theme:") == 0) {
      std::uint64_t n = 0;
      // A bare "theme:" has no digits to read, so it starts out as not ok and ends as theme 0 with
      // the warning.
      bool ok = s.size() > 6;
      for (std::size_t i = 6; i < s.size() && ok; ++i) {
        ok = s[i] >= '0' && s[i] <= '9';
        // For a character that is not a digit this value is meaningless, but ok is already false,
        // so the loop ends and n is not used.
        n = n * 10 + static_cast<std::uint64_t>(s[i] - '0');
        // Checked after each digit, so n never grows far past 32 bits and the 64-bit sum cannot
        // wrap. "theme:4294967295" passes; one more is refused at its last digit.
        ok = ok && n <= 0xFFFFFFFFull;
      }
      out = ColorSpec::theme(ok ? static_cast<std::uint32_t>(n) : 0);
      return ok || warn_unread_color(v, key, "'theme:' and a number such as 'theme:4'", "theme 0");
    }
    return rgb_text(v, s, key, out);
  }
  if (!PyDict_Check(v)) return value_error(kColorMsg);
  if (!warn_unknown_keys(v, Keys::Color)) return false;
  Ref x;
  if (!dict_item(v, "rgb", x)) return false;
  if (x) {
    std::string s;
    // The inner key "rgb" is passed on, so a warning names the entry holding the bad text and not
    // the dict around it.
    return conv_str(x.get(), "rgb", s) && rgb_text(x.get(), s, "rgb", out);
  }
  if (!dict_item(v, "theme", x)) return false;
  if (x) {
    std::uint32_t index = 0;
    if (!conv_u32(x.get(), "theme", index)) return false;
    std::optional<double> tint;
    if (!dict_get_f64(v, "tint", tint)) return false;
    // A tint lightens (towards 1) or darkens (towards -1) the theme colour.
    if (tint && !check_fraction(Choice::Tint, *tint)) return false;
    // A theme colour without a tint gets 0.0. The tint is read in this branch alone.
    out = ColorSpec::theme(index, tint.value_or(0.0));
    return true;
  }
  if (!dict_item(v, "indexed", x)) return false;
  if (x) {
    std::uint32_t index = 0;
    if (!conv_u32(x.get(), "indexed", index)) return false;
    out = ColorSpec::indexed(index);
    return true;
  }
  return value_error(kColorMsg);
}

namespace {

// A font's "sz" or "size", named as given in the message.
bool font_size(PyObject* v, const char* key, double& out) {
  return conv_size(v, key, out);
}

}  // namespace

// Resets f before reading, so nothing from an earlier use survives, but a failure can leave it
// partly filled; callers should use it only after true.
bool font_from_dict(PyObject* v, FontSpec& f) {
  if (!PyDict_Check(v)) return value_error("font must be a dict");
  if (!warn_unknown_keys(v, Keys::Font)) return false;
  f = FontSpec{};
  std::optional<double> size;
  if (!str_group(v, {"name"}, f.name) || !bool_group(v, {"bold", "b"}, f.bold) ||
      !bool_group(v, {"italic", "i"}, f.italic) || !str_group(v, {"underline", "u"}, f.underline) ||
      !bool_group(v, {"strike"}, f.strike) || !bool_group(v, {"outline"}, f.outline) ||
      !bool_group(v, {"shadow"}, f.shadow) || !bool_group(v, {"condense"}, f.condense) ||
      !bool_group(v, {"extend"}, f.extend) || !i32_group(v, {"family"}, f.family) ||
      !str_group(v, {"scheme"}, f.scheme) || !str_group(v, {"vertAlign", "vert_align"}, f.vert_align) ||
      !i32_group(v, {"charset"}, f.charset) || !converted_group(v, {"sz", "size"}, size, font_size))
    return false;
  f.size = size;
  // These checks run after all the values above have been converted, so a value of the wrong type
  // is reported ahead of a word or number that is not accepted. Settings left out pass.
  if (!check_choice(f.underline, Choice::Underline) || !check_choice(f.vert_align, Choice::VertAlign) ||
      !check_choice(f.scheme, Choice::Scheme) || (f.family && !check_integer(Choice::FontFamily, *f.family)))
    return false;
  return optional_color(v, {"color"}, f.color);
}

// Reads either a pattern or a gradient. It is a gradient when the kind is "linear" or "path", or
// when "degree", "stops" or "stop" is present, so {"stops": ["FF0000", "0000FF"]} needs no type.
// Everything else is a pattern: {"color": "FF0000"} becomes a solid red fill.
bool fill_from_dict(PyObject* v, FillSpec& f) {
  if (!PyDict_Check(v)) return value_error("fill must be a dict");
  if (!warn_unknown_keys(v, Keys::Fill)) return false;
  f = FillSpec{};
  std::optional<std::string> kind;
  if (!str_group(v, {"type", "fill_type"}, kind)) return false;
  // "type" names only a gradient's kind ("fill_type" is also the pattern's):
  // another word would be dropped for a solid fill without a word said.
  Ref type_key;
  if (!dict_item(v, "type", type_key)) return false;
  // Using *kind here relies on str_group above having filled it from the same "type" entry.
  if (type_key && !check_word(Choice::GradientType, *kind)) return false;
  bool gradient = kind && (*kind == "linear" || *kind == "path");
  for (const char* key : {"degree", "stops", "stop"}) {
    if (gradient) break;
    Ref x;
    if (!dict_item(v, key, x)) return false;
    gradient = static_cast<bool>(x);
  }
  if (!gradient) {
    std::optional<std::string> pattern;
    if (!str_group(v, {"patternType", "pattern_type", "fill_type"}, pattern)) return false;
    if (!check_choice(pattern, Choice::Pattern)) return false;
    f.kind = FillSpec::Kind::Pattern;
    // With no pattern given, a fill dict means a solid fill, so a colour alone is enough.
    f.pattern_type = pattern.value_or("solid");
    Ref fg;
    const char* fg_key = nullptr;
    if (!dict_first(v, {"fgColor", "fg_color", "fgColorRgb", "start_color", "color"}, fg, &fg_key)) return false;
    std::optional<ColorSpec> bg;
    if (fg) {
      ColorSpec c;
      if (!color_from_py(fg.get(), fg_key, c)) return false;
      f.fg_color = c;
    }
    if (!optional_color(v, {"bgColor", "bg_color", "end_color"}, bg)) return false;
    f.bg_color = bg;
    // "fg" is looked up only when none of the five spellings above was found, so it cannot
    // override them.
    if (!fg) {
      std::optional<ColorSpec> alt;
      if (!optional_color(v, {"fg"}, alt)) return false;
      f.fg_color = alt;
    }
    return true;
  }
  const std::string type = kind.value_or("linear");
  Ref stops;
  const char* stops_key = nullptr;
  if (!dict_first(v, {"stops", "stop"}, stops, &stops_key)) return false;
  // Other keys can make the fill a gradient on their own, so {"degree": 45} gets this far and
  // fails here.
  if (!stops) return value_error("gradient fill needs 'stops' (list of {position, color} dicts or colors)");
  // The stops are gathered before any colour is read. Reading one may issue a warning, which can
  // run Python code, and the loops below should not depend on the caller's list staying the same.
  std::vector<Ref> items;
  if (PyList_Check(stops.get())) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stops.get()); ++i) {
      Ref it = list_item(stops.get(), i);
      if (!it) break;
      items.push_back(std::move(it));
    }
  } else {
    // A single value that is not a list counts as a list of one.
    items.push_back(stops);
  }
  bool all_text = true;
  // One form is chosen for the whole list. A mix of text and dicts takes the dict branch, where
  // the text item is refused. An empty list counts as all text and adds no stops.
  for (const Ref& it : items) all_text = all_text && PyUnicode_Check(it.get());
  if (all_text) {
    // Bare colours are spread evenly from 0 to 1: three give a step of 0.5 and positions 0, 0.5
    // and 1. The size test avoids dividing by zero for one colour.
    const double step = items.size() > 1 ? 1.0 / static_cast<double>(items.size() - 1) : 0.0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      GradientStop s;
      if (!color_from_py(items[i].get(), stops_key, s.color)) return false;
      s.position = items.size() > 1 ? static_cast<double>(i) * step : 0.0;
      f.stops.push_back(s);
    }
  } else {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Ref& it = items[i];
      if (!PyDict_Check(it.get())) return value_error("each gradient stop must be a {position, color} dict");
      Step in_stop(stops_key, static_cast<std::int64_t>(i));
      if (!warn_unknown_keys(it.get(), Keys::GradientStop)) return false;
      std::optional<double> pos;
      if (!dict_get_f64(it.get(), "position", pos)) return false;
      Ref c;
      if (!dict_item(it.get(), "color", c)) return false;
      if (!c) return value_error("gradient stop missing 'color'");
      GradientStop s;
      if (!color_from_py(c.get(), "color", s.color)) return false;
      if (pos && !check_fraction(Choice::StopPosition, *pos)) return false;
      // Dict stops are not spread out: one without a position sits at 0.0, whatever its place in
      // the list.
      s.position = pos.value_or(0.0);
      f.stops.push_back(s);
    }
  }
  if (type == "linear") {
    std::optional<double> degree;
    if (!dict_get_f64(v, "degree", degree)) return false;
    f.kind = FillSpec::Kind::LinearGradient;
    f.degree = degree.value_or(0.0);
    return true;
  }
  if (type == "path") {
    f.kind = FillSpec::Kind::PathGradient;
    // The centre box, as fractions of the cell.
    for (auto [key, field] : {std::pair{"left", &f.left}, std::pair{"right", &f.right}, std::pair{"top", &f.top},
                              std::pair{"bottom", &f.bottom}}) {
      *field = lenient_f64(v, key);
      // Text that is not a number has already become 0.0, but a number that did convert must still
      // pass the range check, and a failure names the edge.
      if (!check_fraction(Choice::PathBox, *field, key)) return false;
    }
    return true;
  }
  // Reached when "fill_type" holds some other word while a gradient key is present, as in
  // {"fill_type": "solid", "stops": [...]}. A bad word under "type" was refused earlier.
  return value_error("gradient type must be 'linear' or 'path'; got " + type);
}

// Takes either separate sides or a shorthand in which one style and colour serve all four edges.
// The shorthand applies only when left, right, top and bottom are all absent: {"style": "thin"}
// draws four edges, while {"style": "thin", "left": "thick"} sets the left one alone.
bool border_from_dict(PyObject* v, BorderSpec& b) {
  if (!PyDict_Check(v)) return value_error("border must be a dict");
  if (!warn_unknown_keys(v, Keys::Border)) return false;
  b = BorderSpec{};
  bool side_key = false;
  for (const char* key : {"left", "right", "top", "bottom"}) {
    Ref x;
    if (!dict_item(v, key, x)) return false;
    if (x) {
      side_key = true;
      break;
    }
  }
  if (!side_key) {
    std::optional<std::string> style;
    if (!dict_get_str(v, "style", style) || !check_choice(style, Choice::BorderStyle)) return false;
    // Without a style the shorthand does not apply and the read goes on to the table below, which
    // is how a dict holding just "diagonal" is handled.
    if (style) {
      BorderSideSpec side;
      side.style = style;
      if (!optional_color(v, {"color"}, side.color)) return false;
      b.left = b.right = b.top = b.bottom = side;
      return true;
    }
  }
  const std::pair<const char*, std::optional<BorderSideSpec>*> sides[] = {
      {"left", &b.left}, {"right", &b.right}, {"top", &b.top}, {"bottom", &b.bottom}, {"diagonal", &b.diagonal}};
  for (const auto& [key, field] : sides) {
    Ref x;
    if (!dict_item(v, key, x)) return false;
    // A side that is not given stays empty, because b was reset at the top.
    if (!x) continue;
    BorderSideSpec side;
    Step in_side(key);
    if (!border_side_from_py(x.get(), side)) return false;
    *field = std::move(side);
  }
  return true;
}

bool alignment_from_dict(PyObject* v, AlignmentSpec& a) {
  if (!PyDict_Check(v)) return value_error("alignment must be a dict");
  if (!warn_unknown_keys(v, Keys::Alignment)) return false;
  a = AlignmentSpec{};
  // The numbers are held apart until checked, so one out of range never reaches a, and the checks
  // can skip those left out.
  std::optional<std::int32_t> rotation, indent, relative, order;
  if (!str_group(v, {"horizontal"}, a.horizontal) || !str_group(v, {"vertical"}, a.vertical) ||
      !i32_group(v, {"textRotation", "text_rotation"}, rotation) || !bool_group(v, {"wrapText", "wrap_text"}, a.wrap_text) ||
      !bool_group(v, {"shrinkToFit", "shrink_to_fit"}, a.shrink_to_fit) || !i32_group(v, {"indent"}, indent) ||
      !i32_group(v, {"relativeIndent", "relative_indent"}, relative) ||
      !bool_group(v, {"justifyLastLine", "justify_last_line"}, a.justify_last_line) ||
      !i32_group(v, {"readingOrder", "reading_order"}, order))
    return false;
  if (!check_choice(a.horizontal, Choice::Horizontal) || !check_choice(a.vertical, Choice::Vertical) ||
      (rotation && !check_integer(Choice::TextRotation, *rotation)) ||
      (indent && !check_integer(Choice::Indent, *indent)) ||
      (relative && !check_integer(Choice::RelativeIndent, *relative)) ||
      (order && !check_integer(Choice::ReadingOrder, *order)))
    return false;
  // From here on, a number left out can no longer be told from an explicit 0.
  a.text_rotation = rotation.value_or(0);
  a.indent = indent.value_or(0);
  a.relative_indent = relative.value_or(0);
  a.reading_order = order.value_or(0);
  return true;
}

bool protection_from_dict(PyObject* v, CellProtectionSpec& p) {
  if (!PyDict_Check(v)) return value_error("protection must be a dict");
  if (!warn_unknown_keys(v, Keys::CellProtection)) return false;
  std::optional<bool> locked, hidden;
  if (!dict_get_bool(v, "locked", locked) || !dict_get_bool(v, "hidden", hidden)) return false;
  // Locked is the default, so {"hidden": True} gives a cell that is both locked and hidden. Both
  // fields are assigned here, so p needs no reset first.
  p.locked = locked.value_or(true);
  p.hidden = hidden.value_or(false);
  return true;
}

namespace {
// The five sub-records shared by cell styles and differential formats.
template <class Spec>
bool read_parts(PyObject* v, Spec& s, bool with_number_format) {
  // One reference serves all five lookups, so dict_item must leave it empty for an absent key;
  // otherwise the previous part would be read again under the next name.
  Ref x;
  if (!dict_item(v, "font", x)) return false;
  if (x) {
    FontSpec f;
    // Lives only inside this block, so the parts that follow are not reported as being within
    // "font". The other parts do the same.
    Step in_part("font");
    if (!font_from_dict(x.get(), f)) return false;
    s.font = std::move(f);
  }
  if (!dict_item(v, "fill", x)) return false;
  if (x) {
    FillSpec f;
    Step in_part("fill");
    if (!fill_from_dict(x.get(), f)) return false;
    s.fill = std::move(f);
  }
  if (!dict_item(v, "border", x)) return false;
  if (x) {
    BorderSpec b;
    Step in_part("border");
    if (!border_from_dict(x.get(), b)) return false;
    s.border = std::move(b);
  }
  // For a DxfSpec this branch is dropped at compile time, so that type need not have a num_fmt
  // that str_group can fill. The flag is a second, run-time switch for StyleSpec.
  if constexpr (std::is_same_v<Spec, StyleSpec>) {
    if (with_number_format && !str_group(v, {"num_fmt", "numFmt", "number_format", "numberFormat"}, s.num_fmt))
      return false;
  }
  if (!dict_item(v, "alignment", x)) return false;
  if (x) {
    AlignmentSpec a;
    Step in_part("alignment");
    if (!alignment_from_dict(x.get(), a)) return false;
    s.alignment = std::move(a);
  }
  if (!dict_item(v, "protection", x)) return false;
  if (x) {
    CellProtectionSpec p;
    Step in_part("protection");
    if (!protection_from_dict(x.get(), p)) return false;
    s.protection = p;
  }
  return true;
}

// A style's keys, read from a dict whose keys have been checked already (a
// named style holds them beside its own).
bool style_spec_keys(PyObject* v, StyleSpec& s) {
  s = StyleSpec{};
  if (!read_parts(v, s, true)) return false;
  std::optional<bool> quote, pivot;
  if (!str_group(v, {"named_style", "style", "namedStyle"}, s.named_style) ||
      !bool_group(v, {"quotePrefix", "quote_prefix"}, quote) || !bool_group(v, {"pivotButton", "pivot_button"}, pivot))
    return false;
  // Both flags end up plain false when left out, so absent and False mean the same.
  s.quote_prefix = quote.value_or(false);
  s.pivot_button = pivot.value_or(false);
  return true;
}
}  // namespace

bool style_spec_from_dict(PyObject* v, StyleSpec& s) {
  if (!PyDict_Check(v)) return value_error("style must be a dict with font/fill/border/...");
  if (!warn_unknown_keys(v, Keys::Style) || !style_spec_keys(v, s)) return false;
  if (!s.named_style) return true;
  // Its name is known to be a style only once every sheet's named styles are read.
  Ref given;
  const char* key = "named_style";
  // Looked up a second time because str_group does not tell which spelling it found, and the note
  // should carry the caller's own.
  if (!dict_first(v, {"named_style", "style", "namedStyle"}, given, &key)) return false;
  note_named_style(*s.named_style, key);
  return true;
}

// Uses the same part readers as a cell style, but without the number format, named style, quote
// prefix and pivot button.
bool dxf_from_dict(PyObject* v, DxfSpec& d) {
  if (!PyDict_Check(v)) return value_error("dxf must be a dict");
  if (!warn_unknown_keys(v, Keys::Dxf)) return false;
  d = DxfSpec{};
  return read_parts(v, d, false);
}

// Takes a dict from cell to style, or a list of dicts with row, col and style. The two count
// differently: dict keys have one added to row and column, while list items are used as they
// stand. The sheet is changed only by place_cells at the end, so an entry that fails to read
// leaves it untouched.
bool cell_styles_from_py(SheetModel& sheet, PyObject* v) {
  // Collected and merged in once, as for formulas.
  std::vector<CellPlacement> placed;
  if (PyDict_Check(v)) {
    // PyDict_Items makes a separate list of pairs, so Python code run by a warning can change the
    // dict without upsetting this loop. The list also keeps alive the borrowed keys and values
    // used below.
    Ref items = Ref::steal(PyDict_Items(v));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      std::uint32_t row = 0, col = 0;
      if (!formula_key_from_py(PyTuple_GET_ITEM(pair, 0), row, col)) return false;
      // The cell as the caller gave it: "cell_styles (2, 1) font underline".
      Step in_cell("cell_styles", PyTuple_GET_ITEM(pair, 0));
      StyleSpec s;
      if (!style_spec_from_dict(PyTuple_GET_ITEM(pair, 1), s)) return false;
      // Turns a key counted from 0 into a cell counted from 1: a key read as row 2, column 1 is
      // placed at row 3, column 2.
      placed.push_back({row + 1, col + 1, std::nullopt, std::move(s)});
    }
    place_cells(sheet, std::move(placed));
    return true;
  }
  if (!PyList_Check(v)) return value_error("cell_styles must be dict{(r,c):style} or list of {row,col,style}");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("cell_styles", i);
    if (!PyDict_Check(item.get())) return value_error("cell_styles list items must be dicts");
    if (!warn_unknown_keys(item.get(), Keys::CellStyleItem)) return false;
    Ref r, c, st;
    if (!dict_item(item.get(), "row", r)) return false;
    if (!r) return value_error("style needs row");
    if (!dict_item(item.get(), "col", c)) return false;
    if (!c) return value_error("style needs col");
    std::uint32_t row = 0, col = 0;
    if (!conv_u32(r.get(), "row", row) || !conv_u32(c.get(), "col", col)) return false;
    if (!dict_item(item.get(), "style", st)) return false;
    if (!st) return value_error("style needs style dict");
    StyleSpec s;
    Step in_style("style");
    if (!style_spec_from_dict(st.get(), s)) return false;
    // List rows and columns count from 1, and a 0 is taken as 1, so (0, 0) and (1, 1) name the
    // same cell.
    row = row == 0 ? 1 : row;
    col = col == 0 ? 1 : col;
    // Tested after the lift from 0. Row 1048576 and column 16384 are still accepted; one more of
    // either is refused.
    if (row > 1048576 || col > 16384) {
      return value_error("cell (" + std::to_string(row) + ", " + std::to_string(col) +
                         ") is outside the sheet (1048576 rows, 16384 columns)");
    }
    placed.push_back({row, col, std::nullopt, std::move(s)});
  }
  place_cells(sheet, std::move(placed));
  return true;
}

// Adds to out without clearing it, and entries read before a failing one stay there, so the caller
// must not use out after false.
bool named_styles_from_py(PyObject* v, std::vector<NamedStyleSpec>& out) {
  if (!PyList_Check(v)) return value_error("named_styles must be a list of dicts");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("named_styles", i);
    if (!PyDict_Check(item.get())) return value_error("named style must be a dict");
    // Two key sets are allowed because the name and builtin id sit in the same dict as the style's
    // own keys.
    if (!warn_unknown_keys(item.get(), Keys::NamedStyle, Keys::Style)) return false;
    NamedStyleSpec n;
    if (!dict_require_str(item.get(), "name", "named style needs name", n.name)) return false;
    // Goes to style_spec_keys directly: the keys were checked just above, and checking against the
    // style set alone would warn about "name". It also means a style named inside this dict is not
    // passed to note_named_style.
    if (!style_spec_keys(item.get(), n.style)) return false;
    std::optional<std::int32_t> builtin;
    if (!i32_group(item.get(), {"builtinId", "builtin_id"}, builtin)) return false;
    if (builtin) n.builtin_id = static_cast<std::uint32_t>(*builtin);
    out.push_back(std::move(n));
  }
  return true;
}

}  // namespace movir::write::pyin
