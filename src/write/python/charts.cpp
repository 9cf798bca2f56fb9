// Charts, anchors, pictures and chartsheets of the write functions' input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "ooxml/a1ref.h"
#include "util/numparse.h"
#include "write/chart.h"
#include "write/media.h"
#include "write/python/choices.h"
#include "write/python/input.h"
#include "write/python/keys.h"
#include "write/python/where.h"
#include "write/zip.h"

namespace movir::write::pyin {

using namespace movir::model;

using bind::Ref;

namespace {

// A number of a range of the table (style numbers, marker sizes), given under `what`.
bool conv_small(PyObject* v, const char* what, Choice id, std::uint8_t& out) {
  std::int64_t x = 0;
  // The range check works on the 64-bit value, before the cast narrows it: in the other order 260
  // would become 4 and pass as a small number.
  if (!conv_i64(v, what, x) || !check_integer(id, x, what)) return false;
  out = static_cast<std::uint8_t>(x);
  return true;
}

// The first present key of a group converted to text; the others are looked
// up but not read.
bool first_str(PyObject* d, std::initializer_list<const char*> keys, std::optional<std::string>& out) {
  Ref v;
  const char* key = nullptr;
  if (!dict_first(d, keys, v, &key)) return false;
  // No key of the group is not a failure: out stays unset and the call succeeds, so callers tell
  // "absent" from "refused" by looking at out.
  if (!v) return true;
  std::string t;
  // The conversion is given the key that was found, so an error names the spelling the caller used
  // and not the first one of the group.
  if (!conv_str(v.get(), key, t)) return false;
  out = std::move(t);
  return true;
}

// A cell of an anchor: one A1 cell, "$" markers allowed and dropped. Anything
// else would place the object at a wrapped-around marker.
bool anchor_cell(std::string_view text, const AnchorPlace& place, std::string& out) {
  if (!check_range_limits(place.sheet, std::string(place.key) + " anchor", text)) return false;
  const auto cell = ooxml::parse_cell_ref_strict(text);
  if (!cell) return value_error("anchor cell must be one A1 cell such as E15; got " + bind::quoted(text));
  // The parsed row and column count from 1 while the formatter counts from 0, hence the two
  // subtractions: "$E$15" parses to row 15, column 5, is formatted from (14, 4) and comes out as
  // "E15".
  out = ooxml::format_cell_a1(cell->row - 1, cell->col - 1);
  return true;
}

// Reports a missing key through present, apart from failure. When it is missing, out keeps the
// value it had: one_cell_anchor relies on this to keep its default cell, while two_cell_anchor
// turns it into an error.
bool anchor_cell_key(PyObject* d, std::initializer_list<const char*> keys, const AnchorPlace& place, std::string& out,
                     bool& present) {
  std::optional<std::string> t;
  if (!first_str(d, keys, t)) return false;
  present = t.has_value();
  return !t || anchor_cell(*t, place, out);
}

// The largest coordinate a drawing holds, in EMU (about 758 km): sizes and
// offsets run from 0 to it. Readers drop an object whose size or offset is
// negative (a NaN size would be written as 0), so such values are refused
// rather than written.
constexpr std::int64_t kMaxEmu = 27273042316900;
// With this factor the largest coordinate is about 75758450.88 cm, the upper limit conv_cm names
// in its refusals.
constexpr double kEmuPerCm = 360000.0;

// Both ends are allowed, so 0 and kMaxEmu pass. Outside them the result is that of refuse_range,
// so callers can chain this check with && and return at once.
bool check_emu(const char* key, std::int64_t value) {
  return (value >= 0 && value <= kMaxEmu) || refuse_range(key, value, 0, kMaxEmu);
}

// A size in centimetres: a finite number, 0 or more, within the largest coordinate.
bool conv_cm(PyObject* v, const char* key, double& out) {
  if (!conv_size(v, key, out)) return false;
  // The comparison is made in EMU, the unit of the limit, but the refusal gives the limit in
  // centimetres, the unit the caller wrote. A width of 15 cm is compared as 5400000.
  return out * kEmuPerCm <= static_cast<double>(kMaxEmu) ||
         refuse_fraction(key, out, 0, static_cast<double>(kMaxEmu) / kEmuPerCm);
}

// Used whole when a chart or picture has no anchor, and as the starting point when only some parts
// of a one-cell anchor are given.
AnchorSpec default_anchor() {
  AnchorSpec a;
  a.cell = "E15";
  a.width_cm = 15.0;
  a.height_cm = 7.5;
  return a;
}

// The text a refusal shows for a value: a str in double quotes, anything
// else as Python shows it.
std::string shown_value(PyObject* v) {
  if (PyUnicode_Check(v)) {
    Py_ssize_t n = 0;
    // A str holding a lone surrogate has no UTF-8 form. The error from that is cleared and the
    // text falls through to repr, which shows such characters escaped.
    if (const char* p = PyUnicode_AsUTF8AndSize(v, &n)) return bind::quoted(std::string_view(p, static_cast<std::size_t>(n)));
    PyErr_Clear();
  }
  Ref repr = Ref::steal(PyObject_Repr(v));
  const char* text = repr ? PyUnicode_AsUTF8(repr.get()) : nullptr;
  // The pointer belongs to repr, so the text is copied into the returned string before repr is
  // released.
  if (text) return text;
  // The caller is about to raise its own error, so one left by a failing repr must not stay
  // pending. The type's name then stands in for the value.
  PyErr_Clear();
  return Py_TYPE(v)->tp_name;
}

// One offset of a pair in EMU. A whole number outside the drawing's range
// is refused by its value; a fraction is rounded to the nearest EMU.
enum class Offset { Ok, NotANumber, Refused };

// The three results tell the caller whether a Python exception is pending: Refused comes with one,
// NotANumber with none, so that offset_pair_from_dict can word the message for the whole pair.
Offset offset_number(double x, const char* key, std::int64_t& out) {
  if (!std::isfinite(x)) return Offset::NotANumber;
  if (x < 0 || x > static_cast<double>(kMaxEmu)) {
    refuse_fraction(key, x, 0, static_cast<double>(kMaxEmu));
    return Offset::Refused;
  }
  // Rounding comes after the range check, so -0.4 is refused and not rounded up to 0. Halves go
  // away from zero: 2.5 becomes 3.
  out = std::llround(x);
  return Offset::Ok;
}

Offset offset_item(PyObject* v, const char* key, std::int64_t& out) {
  if (PyFloat_Check(v)) return offset_number(PyFloat_AS_DOUBLE(v), key, out);
  // Floats were handled above because they have no __index__. Whatever offers one, such as a NumPy
  // integer, is taken as a whole number without passing through a double.
  if (!PyIndex_Check(v)) return Offset::NotANumber;
  Ref index = Ref::steal(PyNumber_Index(v));
  if (!index) return Offset::Refused;
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // -1 is both a possible value and the error mark, so only a pending exception makes it a
  // failure. An overflow also gives -1 but sets no exception, which is why it is tested separately
  // below.
  if (x == -1 && PyErr_Occurred()) return Offset::Refused;
  // A number beyond 64 bits cannot be handed to check_emu, so it is left to the pair's message,
  // which shows the value as Python writes it.
  if (overflow) return Offset::NotANumber;
  if (!check_emu(key, x)) return Offset::Refused;
  out = x;
  return Offset::Ok;
}

// White space around each half is dropped before parsing, so "100, 200" gives 100 and 200 although
// the second half arrives as " 200".
Offset offset_text(std::string_view t, const char* key, std::int64_t& out) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  const std::optional<double> x = num::parse_f64(t);
  return x ? offset_number(*x, key, out) : Offset::NotANumber;
}

// (column offset, row offset) in EMU: a two-item list or tuple of numbers,
// or "c, r". Anything else would be written as no offset at all, moving the
// object, so it is refused.
bool offset_pair_from_dict(PyObject* d, const char* key, std::int64_t& col, std::int64_t& row) {
  // Both offsets are cleared before the lookup, so a missing key or None means no offset, whatever
  // the fields held before.
  col = row = 0;
  Ref v;
  if (!dict_item(d, key, v)) return false;
  if (!v || v.get() == Py_None) return true;
  PyObject* o = v.get();
  Offset a = Offset::NotANumber, b = Offset::NotANumber;
  if (PyUnicode_Check(o)) {
    std::string t;
    if (!conv_str(o, key, t)) return false;
    const std::size_t comma = t.find(',');
    // Exactly one comma is needed. "100" and "1,2,3" skip the parsing, leave both results at
    // NotANumber and end in the message below.
    if (comma != std::string::npos && t.find(',', comma + 1) == std::string::npos) {
      a = offset_text(std::string_view(t).substr(0, comma), key, col);
      // The second half is read only after a good first one: a refusal has already set an
      // exception, and another conversion must not run or raise on top of it.
      if (a == Offset::Ok) b = offset_text(std::string_view(t).substr(comma + 1), key, row);
    }
  } else if (PyList_Check(o) || PyTuple_Check(o)) {
    Ref seq = Ref::steal(PySequence_Tuple(o));  // a stable snapshot of a list
    if (!seq) return false;
    if (PyTuple_GET_SIZE(seq.get()) == 2) {
      // Converting the first item may run its own __index__, and that code could change the
      // caller's list. The tuple keeps the second item alive and in place meanwhile.
      a = offset_item(PyTuple_GET_ITEM(seq.get(), 0), key, col);
      if (a == Offset::Ok) b = offset_item(PyTuple_GET_ITEM(seq.get(), 1), key, row);
    }
  }
  // Refused is tested first because its exception is already set and says more than the general
  // message, which would replace it. Only NotANumber reaches the last return.
  if (a == Offset::Refused || b == Offset::Refused) return false;
  if (a == Offset::Ok && b == Offset::Ok) return true;
  return named_value_error(item_key(key) + " " + shown_value(o) + of_sheet() +
                           " is not two finite numbers from 0 to " + std::to_string(kMaxEmu) +
                           " (column and row offsets in EMU), nor a \"c, r\" text of them");
}

bool one_cell_anchor(PyObject* d, const AnchorPlace& place, AnchorSpec& a) {
  if (!warn_unknown_keys(d, Keys::OneCellAnchor)) return false;
  // Each key that is missing keeps its default: {"width": 20} gives an object at E15, 20 cm wide
  // and 7.5 cm high.
  a = default_anchor();
  bool present = false;
  if (!anchor_cell_key(d, {"cell"}, place, a.cell, present)) return false;
  Ref v;
  const char* key = nullptr;
  // width_cm goes before width when both are present. The key found is passed on to conv_cm, so a
  // refusal names it; the height below works the same way.
  if (!dict_first(d, {"width_cm", "width"}, v, &key)) return false;
  if (v && !conv_cm(v.get(), key, a.width_cm)) return false;
  if (!dict_first(d, {"height_cm", "height"}, v, &key)) return false;
  if (v && !conv_cm(v.get(), key, a.height_cm)) return false;
  return dict_get_i64(d, "col_off", a.col_off) && check_emu("col_off", a.col_off) &&
         dict_get_i64(d, "row_off", a.row_off) && check_emu("row_off", a.row_off);
}

// The corners of a two-cell anchor top left first, as every range's are: a
// reader drops an object that runs backwards (from F6 to B2). Each axis is
// ordered on its own, the offset staying with its cell.
void order_corners(AnchorSpec& a) {
  const auto from = ooxml::parse_cell_ref_strict(a.from);
  const auto to = ooxml::parse_cell_ref_strict(a.to);
  // The corners are read back from the text anchor_cell wrote. Should one not parse, the anchor is
  // left just as it was.
  if (!from || !to) return;
  std::uint32_t from_col = from->col, from_row = from->row, to_col = to->col, to_row = to->row;
  // Pairs compare the column first and the offset second, so two corners in one column are also
  // ordered by their offsets. From B6 to F2 the columns 2 and 6 stay and only the rows swap,
  // giving B2 to F6.
  if (std::pair{to_col, a.to_col_off} < std::pair{from_col, a.from_col_off}) {
    std::swap(from_col, to_col);
    std::swap(a.from_col_off, a.to_col_off);
  }
  if (std::pair{to_row, a.to_row_off} < std::pair{from_row, a.from_row_off}) {
    std::swap(from_row, to_row);
    std::swap(a.from_row_off, a.to_row_off);
  }
  // The parsed numbers count from 1, the formatter's from 0, as in anchor_cell.
  a.from = ooxml::format_cell_a1(from_row - 1, from_col - 1);
  a.to = ooxml::format_cell_a1(to_row - 1, to_col - 1);
}

bool two_cell_anchor(PyObject* d, const AnchorPlace& place, AnchorSpec& a) {
  if (!warn_unknown_keys(d, Keys::TwoCellAnchor)) return false;
  a = AnchorSpec{};
  // The kind is set on a fresh spec, so nothing of the one-cell defaults carries over. Neither
  // corner has a default, and a missing one is refused below.
  a.kind = AnchorSpec::Kind::TwoCell;
  bool present = false;
  if (!anchor_cell_key(d, {"from", "from_cell"}, place, a.from, present)) return false;
  if (!present) return value_error("twoCell needs from");
  if (!offset_pair_from_dict(d, "from_off", a.from_col_off, a.from_row_off)) return false;
  if (!anchor_cell_key(d, {"to", "to_cell"}, place, a.to, present)) return false;
  if (!present) return value_error("twoCell needs to");
  if (!offset_pair_from_dict(d, "to_off", a.to_col_off, a.to_row_off)) return false;
  // edit_as is optional: when absent it stays unset and is not checked against the word list.
  if (!dict_get_str(d, "edit_as", a.edit_as) || (a.edit_as && !check_word(Choice::EditAs, *a.edit_as))) return false;
  // This has to come last, since it swaps cells together with their offsets and so needs all four
  // read.
  order_corners(a);
  return true;
}

bool absolute_anchor(PyObject* d, AnchorSpec& a) {
  if (!warn_unknown_keys(d, Keys::AbsoluteAnchor)) return false;
  a = AnchorSpec{};
  a.kind = AnchorSpec::Kind::Absolute;
  // In EMU, the same size as the default one-cell anchor: 15 cm is 5400000 and 7.5 cm is 2700000.
  a.cx = 5400000;
  a.cy = 2700000;
  // A reader drops an object placed left of or above the sheet, or past the
  // largest coordinate, as it drops one of such a size.
  if (!dict_get_i64(d, "x", a.x) || !check_emu("x", a.x) || !dict_get_i64(d, "y", a.y) || !check_emu("y", a.y))
    return false;
  // Each key is paired with a pointer to its field, so both take the same steps. A missing key
  // leaves the default set above, which then passes the range check too.
  for (auto [key, field] : {std::pair{"cx", &a.cx}, std::pair{"cy", &a.cy}}) {
    Ref v;
    if (!dict_item(d, key, v)) return false;
    if (v && !conv_i64(v.get(), key, *field)) return false;
    if (!check_emu(key, *field)) return false;
  }
  return true;
}

// Series colour: six hex digits after one optional "#", kept upper-case, so
// that "#4472c4" gives a colour the chart accepts rather than an invalid one.
bool series_colour(std::string text, std::optional<std::string>& out) {
  std::string_view t = text;
  // At most one "#" is dropped. "##4472c" leaves "#4472c", which has six characters but fails the
  // hex test; a short form such as "#abc" fails on its length.
  if (!t.empty() && t.front() == '#') t.remove_prefix(1);
  bool ok = t.size() == 6;
  for (char c : t) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
  // The message quotes text and not the view, so the caller sees the value as given, "#" included.
  if (!ok) return value_error("series color must be 6 hex digits such as 4472C4; got " + bind::quoted(text));
  std::string up(t);
  for (char& c : up)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  out = std::move(up);
  return true;
}

// A direct colour key wins, and graphicalProperties is then not even looked up. The two routes
// differ in strictness: a direct colour of another type is an error, while graphicalProperties or
// solidFill of another type leaves the series without a colour of its own.
bool colour_from_series(PyObject* d, std::optional<std::string>& out) {
  Ref v;
  const char* key = nullptr;
  if (!dict_first(d, {"colour", "color"}, v, &key)) return false;
  if (v) {
    constexpr const char* kBad = "series color must be hex str or {rgb: ...}";
    std::string t;
    if (PyUnicode_Check(v.get())) {
      if (!conv_str(v.get(), key, t)) return false;
    } else if (PyDict_Check(v.get())) {
      if (!warn_unknown_keys(v.get(), Keys::SeriesColor)) return false;
      Ref rgb;
      if (!dict_item(v.get(), "rgb", rgb)) return false;
      if (!rgb) return value_error(kBad);
      if (!conv_str(rgb.get(), "rgb", t)) return false;
    } else {
      return value_error(kBad);
    }
    return series_colour(std::move(t), out);
  }
  Ref gp;
  if (!dict_item(d, "graphicalProperties", gp)) return false;
  if (!gp || !PyDict_Check(gp.get())) return true;
  if (!warn_unknown_keys(gp.get(), Keys::GraphicalProperties)) return false;
  Ref fill;
  if (!dict_item(gp.get(), "solidFill", fill)) return false;
  if (!fill) return true;
  std::string t;
  if (PyUnicode_Check(fill.get())) {
    if (!conv_str(fill.get(), "solidFill", t)) return false;
    return series_colour(std::move(t), out);
  }
  if (!PyDict_Check(fill.get())) return true;
  if (!warn_unknown_keys(fill.get(), Keys::SolidFill)) return false;
  std::optional<std::string> inner;
  if (!first_str(fill.get(), {"rgb", "color"}, inner)) return false;
  // A fill dict with neither rgb nor color is no error and leaves out unset. A colour that is
  // present passes the same six-digit check as a direct one.
  return !inner || series_colour(std::move(*inner), out);
}

bool smooth_from_py(PyObject* v, bool& out) {
  if (conv_bool(v, "smooth", out)) return true;  // a bool or a NumPy boolean
  // The failed bool conversion has left an exception, which must go before the integer route calls
  // into Python again.
  PyErr_Clear();
  // Any other integer (a NumPy integer too) counts by being non-zero.
  if (PyFloat_Check(v) || !PyIndex_Check(v)) return value_error("smooth must be a bool");
  Ref index = Ref::steal(PyNumber_Index(v));
  if (!index) return false;
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (x == -1 && PyErr_Occurred()) return false;
  // Integers are accepted only within 32 bits: 2 and -1 count as true, 0 as false, and 2**40 is
  // refused.
  if (overflow || x < INT32_MIN || x > INT32_MAX) return value_error("smooth must be a bool");
  out = x != 0;
  return true;
}

bool series_from_py(PyObject* d, ChartSeriesSpec& s) {
  if (!warn_unknown_keys(d, Keys::Series)) return false;
  Ref marker;
  if (!dict_item(d, "marker", marker)) return false;
  // A marker can be a dict with symbol and size, or a str that is the symbol alone. What it sets
  // here takes precedence over the flat keys read further down.
  if (marker && PyDict_Check(marker.get())) {
    if (!warn_unknown_keys(marker.get(), Keys::Marker)) return false;
    if (!dict_get_str(marker.get(), "symbol", s.marker_symbol)) return false;
    Ref size;
    if (!dict_item(marker.get(), "size", size)) return false;
    if (size) {
      std::uint8_t n = 0;
      if (!conv_small(size.get(), "size", Choice::MarkerSize, n)) return false;
      s.marker_size = n;
    }
  } else if (marker && PyUnicode_Check(marker.get())) {
    std::string t;
    if (!conv_str(marker.get(), "marker", t)) return false;
    s.marker_symbol = std::move(t);
  }
  // The flat keys only fill what the marker left unset, symbol and size each on its own: a marker
  // of "circle" can be joined by a marker_size beside it.
  if (!s.marker_symbol && !first_str(d, {"marker_symbol", "symbol"}, s.marker_symbol)) return false;
  if (!s.marker_size) {
    Ref v;
    const char* key = nullptr;
    if (!dict_first(d, {"marker_size", "size"}, v, &key)) return false;
    if (v) {
      std::uint8_t n = 0;
      if (!conv_small(v.get(), key, Choice::MarkerSize, n)) return false;
      s.marker_size = n;
    }
  }
  // The check waits until all the places a symbol can come from have been read, so one test covers
  // them all.
  if (s.marker_symbol && !is_marker_symbol(*s.marker_symbol))
    return value_error("unknown marker symbol " + bind::quoted(*s.marker_symbol) +
                       "; expected one of circle, dash, diamond, dot, none, plus, square, star, triangle, x, auto");
  Ref smooth;
  if (!dict_item(d, "smooth", smooth)) return false;
  if (smooth) {
    bool b = false;
    if (!smooth_from_py(smooth.get(), b)) return false;
    s.smooth = b;
  }
  // The chain stops at the first failure and keeps its exception. title_ref and the literal title
  // go to separate fields, so giving one does not hide the other.
  return dict_get_str(d, "title_ref", s.name_ref) && first_str(d, {"title_literal", "title"}, s.name) &&
         first_str(d, {"cat_ref", "cat"}, s.cat_ref) && first_str(d, {"val_ref", "val"}, s.val_ref) &&
         first_str(d, {"x_ref", "x"}, s.x_ref) && first_str(d, {"y_ref", "y"}, s.y_ref) &&
         first_str(d, {"bubble_size_ref", "bubble"}, s.bubble_size_ref) && colour_from_series(d, s.colour);
}

bool chart_from_py(PyObject* d, const AnchorPlace& place, ChartSpec& c) {
  if (!warn_unknown_keys(d, Keys::Chart)) return false;
  std::optional<std::string> type;
  if (!first_str(d, {"type", "chart_type"}, type)) return false;
  if (!type) return value_error("chart requires type");
  const auto t = parse_chart_type(*type);
  if (!t) return value_error("unknown chart type " + bind::quoted(*type) + "; expected one of " + chart_type_names() +
                             " (case ignored)");
  // The type is settled first, before the title or any series is converted, so a chart without a
  // known type is refused early.
  c.chart_type = *t;
  if (!dict_get_str(d, "title", c.title)) return false;
  Ref v;
  if (!dict_item(d, "series", v)) return false;
  if (v) {
    if (!PyList_Check(v.get())) return value_error("chart series must be a list");
    // The list's length is not taken beforehand. Reading a series can run Python code that changes
    // the list, so each turn asks for its item again and an empty result ends the loop.
    for (Py_ssize_t i = 0;; ++i) {
      Ref item = list_item(v.get(), i);
      if (!item) break;
      Step in_series("series", i);
      if (!PyDict_Check(item.get())) return value_error("series must be a dict");
      ChartSeriesSpec s;
      if (!series_from_py(item.get(), s)) return false;
      c.series.push_back(std::move(s));
    }
  }
  if (!dict_item(d, "anchor", v)) return false;
  if (v) {
    Step in_anchor("anchor");
    if (!parse_anchor(v.get(), place, c.anchor)) return false;
  } else {
    c.anchor = default_anchor();
  }
  if (!dict_get_str(d, "legend_pos", c.legend_pos)) return false;
  // An absent legend_pos stays unset, and only a given one is checked against the allowed words.
  if (c.legend_pos && !check_word(Choice::LegendPos, *c.legend_pos)) return false;
  if (!dict_item(d, "style", v)) return false;
  if (v) {
    std::uint8_t n = 0;
    if (!conv_small(v.get(), "style", Choice::ChartStyle, n)) return false;
    c.style = n;
  }
  std::optional<std::string> grouping;
  if (!dict_get_str(d, "grouping", grouping)) return false;
  if (grouping) {
    const auto g = parse_chart_grouping(*grouping);
    if (!g)
      return value_error("unknown grouping " + bind::quoted(*grouping) + "; expected one of " + chart_grouping_names() +
                         " (case ignored)");
    c.grouping = *g;
  }
  return true;
}

// ---- Images ------------------------------------------------------------------------

std::optional<ImageKind> image_kind(std::string_view b) {
  // The kind is judged by the leading bytes alone, so a wrong file extension has no effect. Bytes
  // too short for a signature match nothing.
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return ImageKind::Png;
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return ImageKind::Jpeg;
  // This matches GIF87a and GIF89a alike. Whether the rest of the header is there is left to
  // check_image_header.
  if (b.size() >= 4 && b.substr(0, 4) == "GIF8") return ImageKind::Gif;
  return std::nullopt;
}

// What reading an image file gave: the bytes, or errno, or a file that is not
// regular (a FIFO would block the call, a device could never end).
struct FileRead {
  std::string bytes;
  int error = 0;
  bool not_regular = false;
};

// Failures come back as data instead of Python exceptions, because image_from_path runs this
// inside bind::detached and raises only afterwards.
FileRead read_regular_file(const std::string& path) {
  FileRead r;
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  struct stat st {};
  // The type is read from the open descriptor and not from the path, so the file tested is the one
  // then read, even if the path is replaced in between.
  if (::fstat(fd, &st) != 0) {
    // errno is saved at once, since the close below could change it.
    r.error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    r.not_regular = true;
  } else {
    // The size only serves to reserve memory. The loop reads until read returns 0, so a file that
    // grows meanwhile, or one that reports size 0, is still read to its end.
    if (st.st_size > 0) r.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0) {
        // A signal that interrupts the read is no error; the same read is tried again.
        if (errno == EINTR) continue;
        r.error = errno;
        break;
      }
      if (n == 0) break;
      r.bytes.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return r;
}

bool image_from_path(PyObject* v, std::string& out) {
  // The file system encoding turns names that Python decoded with surrogate escapes back into
  // their original bytes, which a plain UTF-8 conversion would refuse.
  Ref fs = Ref::steal(PyUnicode_EncodeFSDefault(v));
  if (!fs) return false;
  // The length is passed explicitly, so that an embedded NUL stays in the string and the test
  // below can find it.
  const std::string path(PyBytes_AS_STRING(fs.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(fs.get())));
  const std::string shown = "cannot read image path " + bind::quoted(path) + ": ";
  // The OS would stop at the first NUL and open another file than the one named.
  if (path.find('\0') != std::string::npos) return value_error(shown + "embedded null byte");
  FileRead r = bind::detached([&] { return read_regular_file(path); });
  if (r.not_regular) return value_error(shown + "not a regular file");
  // A read that fails midway leaves part of the bytes in r, so the error has to be tested before
  // they are moved out.
  if (r.error != 0) return value_error(shown + errno_error(r.error).message);
  out = std::move(r.bytes);
  return true;
}

// bytes, bytearray, a one-byte-per-item buffer, or a sequence of ints 0..255.
// Absent when the value is none of these.
bool image_from_bytes_like(PyObject* v, std::optional<std::string>& out) {
  if (PyBytes_Check(v)) {
    out.emplace(PyBytes_AS_STRING(v), static_cast<std::size_t>(PyBytes_GET_SIZE(v)));
    return true;
  }
  if (PyObject_CheckBuffer(v)) {
    Py_buffer view;
    if (PyObject_GetBuffer(v, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
      // A buffer that cannot be given as one contiguous block counts as absent. The exception is
      // dropped so that image_from_py can raise its own message.
      PyErr_Clear();
      return true;
    }
    // Wider items, such as 32-bit integers, leave out absent, because their memory is not a list
    // of byte values. The copy is made before the view is released.
    if (view.itemsize == 1) out.emplace(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    return true;
  }
  if (PyUnicode_Check(v) || PyDict_Check(v) || !PySequence_Check(v)) return true;
  Ref seq = Ref::steal(PySequence_Tuple(v));
  if (!seq) {
    PyErr_Clear();
    return true;
  }
  // The bytes are gathered in a local string, so a bad item late in the sequence still leaves out
  // absent: [137, 80, 300] yields nothing, not two bytes.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(seq.get())));
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(seq.get()); ++i) {
    PyObject* item = PyTuple_GET_ITEM(seq.get(), i);
    if (!PyLong_Check(item)) return true;
    const long x = PyLong_AsLong(item);
    // An integer too large for a long raises here. It is treated like any other value outside 0 to
    // 255, with the exception cleared.
    if (x == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return true;
    }
    if (x < 0 || x > 255) return true;
    bytes.push_back(static_cast<char>(x));
  }
  out = std::move(bytes);
  return true;
}

// Bytes whose header gives no size are no picture a reader shows: the
// refusal names the key, the path when one was given, and what is missing.
bool check_image_header(std::string_view bytes, ImageKind kind, const char* key, PyObject* source) {
  if (write::image_pixel_size(bytes, kind)) return true;
  std::string shown;
  // A str source was read as a path, so its text can be shown. Raw bytes have no name, and the
  // message then carries the key alone.
  if (PyUnicode_Check(source)) {
    std::string path;
    if (!conv_str(source, key, path)) return false;
    shown = " " + bind::quoted(path);
  }
  const char* missing = kind == ImageKind::Png   ? "a PNG image without its IHDR header chunk"
                        : kind == ImageKind::Gif ? "a GIF image without its 13-byte GIF87a or GIF89a header"
                                                 : "a JPEG image without a start-of-frame segment";
  return named_value_error(item_key(key) + shown + of_sheet() + " is " + missing +
                           ", which gives the picture's width and height");
}

bool image_from_py(PyObject* d, const AnchorPlace& place, ImageSpec& img) {
  if (!warn_unknown_keys(d, Keys::Image)) return false;
  Ref src;
  const char* key = nullptr;
  if (!dict_first(d, {"data", "bytes", "path"}, src, &key)) return false;
  if (!src || src.get() == Py_None) return value_error("image requires 'data' (bytes) or 'path' (str)");
  std::string bytes;
  // The type of the value decides, not the key: a str is opened as a path even under "data", and
  // bytes under "path" are taken as the picture itself.
  if (PyUnicode_Check(src.get())) {
    if (!image_from_path(src.get(), bytes)) return false;
  } else {
    std::optional<std::string> b;
    if (!image_from_bytes_like(src.get(), b)) return false;
    if (!b) return value_error("image 'data' must be bytes");
    bytes = std::move(*b);
  }
  const auto kind = image_kind(bytes);
  if (!kind) return value_error("unsupported image format: expected png, jpeg, or gif magic bytes");
  if (!check_image_header(bytes, *kind, key, src.get())) return false;
  Ref anchor;
  if (!dict_item(d, "anchor", anchor)) return false;
  // None counts as no anchor here and gets the default place and size.
  if (anchor && anchor.get() != Py_None) {
    Step in_anchor("anchor");
    if (!parse_anchor(anchor.get(), place, img.anchor)) return false;
  } else {
    img.anchor = default_anchor();
  }
  img.kind = *kind;
  // The bytes are moved last, once the kind and header checks have read them. Copies of the spec
  // then share one constant buffer instead of duplicating the picture.
  img.data = std::make_shared<const std::string>(std::move(bytes));
  return true;
}

}  // namespace

bool parse_anchor(PyObject* v, const AnchorPlace& place, AnchorSpec& out) {
  if (PyUnicode_Check(v)) {
    std::string t;
    if (!conv_str(v, "anchor", t)) return false;
    // A plain cell text changes only the cell: "B2" places the object at B2 with the default 15 by
    // 7.5 cm.
    out = default_anchor();
    return anchor_cell(t, place, out.cell);
  }
  if (!PyDict_Check(v)) return value_error("anchor must be str or dict");
  std::optional<std::string> type;
  if (!dict_get_str(v, "type", type) || (type && !check_word(Choice::AnchorType, *type))) return false;
  if (type && (*type == "twoCell" || *type == "two_cell")) return two_cell_anchor(v, place, out);
  if (type && *type == "absolute") return absolute_anchor(v, out);
  // Taken when there is no type, and for each word check_word accepts that the branches above do
  // not name. A new kind of anchor therefore needs its own branch, or it would be read as a
  // one-cell anchor.
  return one_cell_anchor(v, place, out);
}

bool charts_from_py(PyObject* v, const std::string& sheet, std::vector<ChartSpec>& out) {
  if (!PyList_Check(v)) return value_error("charts must be a list");
  // Charts are collected apart and moved to out only when all have been read, so a failure leaves
  // out as it was. On success they replace what it held, and an empty list empties it.
  std::vector<ChartSpec> charts;
  for (Py_ssize_t i = 0;; ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("charts", i);
    if (!PyDict_Check(item.get())) return value_error("chart must be a dict");
    ChartSpec c;
    if (!chart_from_py(item.get(), AnchorPlace{sheet, "charts"}, c)) return false;
    charts.push_back(std::move(c));
  }
  out = std::move(charts);
  return true;
}

bool images_from_py(PyObject* v, const std::string& sheet, std::vector<ImageSpec>& out) {
  if (!PyList_Check(v)) return value_error("images must be a list of dicts");
  // As with charts, out changes only after the last picture has been accepted.
  std::vector<ImageSpec> images;
  for (Py_ssize_t i = 0;; ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("images", i);
    if (!PyDict_Check(item.get())) return value_error("each image must be a dict");
    ImageSpec img;
    if (!image_from_py(item.get(), AnchorPlace{sheet, "images"}, img)) return false;
    images.push_back(std::move(img));
  }
  out = std::move(images);
  return true;
}

bool chartsheets_from_py(PyObject* v, std::vector<ChartsheetSpec>& out) {
  if (!PyList_Check(v)) return value_error("chartsheets must be a list");
  std::vector<ChartsheetSpec> sheets;
  for (Py_ssize_t i = 0;; ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("chartsheets", i);
    if (!PyDict_Check(item.get())) return value_error("chartsheet must be a dict");
    if (!warn_unknown_keys(item.get(), Keys::Chartsheet)) return false;
    Ref name;
    const char* key = nullptr;
    if (!dict_item(item.get(), "name", name)) return false;
    key = "name";
    // title is looked up only when name is absent. key follows the choice, so that a conversion
    // error names the key the value came from.
    if (!name) {
      if (!dict_item(item.get(), "title", name)) return false;
      key = "title";
    }
    if (!name) return value_error("chartsheet requires name");
    ChartsheetSpec cs;
    if (!conv_str(name.get(), key, cs.name)) return false;
    Ref charts;
    if (!dict_item(item.get(), "charts", charts)) return false;
    // This needs the converted name, so it stands after conv_str, and it stays in scope while the
    // sheet's charts are read.
    InSheet in_sheet(cs.name);
    // A chartsheet without a charts key is accepted and keeps its list empty.
    if (charts && !charts_from_py(charts.get(), cs.name, cs.charts)) return false;
    sheets.push_back(std::move(cs));
  }
  out = std::move(sheets);
  return true;
}

}  // namespace movir::write::pyin
