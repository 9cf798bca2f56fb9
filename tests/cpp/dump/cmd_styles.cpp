// Commands for styles and conditional formats: the parsed style sheet with
// every cell format resolved, the rules of a sheet text, the built-in number
// formats and the date rule over a list of codes.
#include <string>

#include "dump/commands.h"
#include "dump/json.h"
#include "turbo/meta/condfmt.h"
#include "turbo/styles/numfmt.h"
#include "turbo/styles/styles.h"

namespace dump {
namespace {

using namespace movir::turbo;

// There is no default case, so a compiler can warn when a new ColorKind is left out. The "?" after
// the switch is reached only by a value that matches none of the cases.
const char* kind_name(ColorKind k) {
  switch (k) {
    case ColorKind::None: return "none";
    case ColorKind::Auto: return "auto";
    case ColorKind::Rgb: return "rgb";
    case ColorKind::Indexed: return "indexed";
    case ColorKind::Theme: return "theme";
  }
  return "?";
}

// The value is printed as the bare number for each kind, so it can only be read together with
// "kind": the same number may be a palette index or a theme slot.
void color(Json& j, const Color& c) {
  j.begin_obj().key("kind").str(kind_name(c.kind)).key("value").num(c.value).key("tint").num(double(c.tint)).end_obj();
}

void opt_color(Json& j, const std::optional<Color>& c) {
  if (c) color(j, *c);
  else j.raw("null");
}

// Returns nothing, unlike the function of the same name in cmd_structure.cpp, so callers begin a
// new chain after it. Both sit in unnamed namespaces and do not collide.
void opt_flag(Json& j, const std::optional<bool>& b) {
  if (b) j.boolean(*b);
  else j.raw("null");
}

// For a complete font, where only scheme and underline can be null. The fonts inside a dxf have
// more optional fields and are written out in dxf() instead.
void font(Json& j, const Font& f) {
  j.begin_obj();
  j.key("name").str(f.name).key("size").num(double(f.size)).key("family").num(f.family);
  j.key("scheme").opt(f.scheme).key("bold").boolean(f.bold).key("italic").boolean(f.italic);
  j.key("underline").opt(f.underline).key("color");
  color(j, f.color);
  j.end_obj();
}

void fill(Json& j, const Fill& f) {
  j.begin_obj().key("pattern").str(f.pattern).key("fg");
  color(j, f.fg);
  j.key("bg");
  color(j, f.bg);
  j.end_obj();
}

// The sides are walked through a small table of names and pointers, so the five share one piece of
// code and none is copied. A side always prints an object, with a null style where no line style
// is set.
void border(Json& j, const Border& b) {
  j.begin_obj();
  const std::pair<const char*, const BorderSide*> sides[] = {
      {"left", &b.left}, {"right", &b.right}, {"top", &b.top}, {"bottom", &b.bottom}, {"diagonal", &b.diagonal}};
  for (auto [name, side] : sides) {
    j.key(name).begin_obj().key("style").opt(side->style).key("color");
    color(j, side->color);
    j.end_obj();
  }
  j.key("diagonal_up").boolean(b.diagonal_up).key("diagonal_down").boolean(b.diagonal_down);
  j.key("outline").boolean(b.outline).end_obj();
}

// The three flags can be null, which keeps "not given" apart from false. The numeric fields are
// converted to int so that they print as numbers.
void alignment(Json& j, const Alignment& a) {
  j.begin_obj().key("horizontal").opt(a.horizontal).key("vertical").opt(a.vertical);
  j.key("text_rotation").num(int(a.text_rotation)).key("relative_indent").num(int(a.relative_indent));
  j.key("wrap_text");
  opt_flag(j, a.wrap_text);
  j.key("shrink_to_fit");
  opt_flag(j, a.shrink_to_fit);
  j.key("justify_last_line");
  opt_flag(j, a.justify_last_line);
  j.key("indent").num(int(a.indent)).key("reading_order").num(int(a.reading_order)).end_obj();
}

void protection(Json& j, const CellProtection& p) {
  j.begin_obj().key("locked").boolean(p.locked).key("hidden").boolean(p.hidden).end_obj();
}

// A differential format holds only what it changes, so each part is optional, and within the font
// each field is too. Null therefore means the dxf says nothing about that property, which differs
// from an explicit false. The parts that are present reuse the writers for complete fills,
// borders, alignments and protections.
void dxf(Json& j, const Dxf& d) {
  j.begin_obj().key("font");
  if (d.font) {
    j.begin_obj().key("name").opt(d.font->name).key("size");
    // The size is tested by hand because it is converted to double before printing, and an empty
    // optional must not be dereferenced.
    if (d.font->size) j.num(double(*d.font->size));
    else j.raw("null");
    j.key("bold");
    opt_flag(j, d.font->bold);
    j.key("italic");
    opt_flag(j, d.font->italic);
    j.key("underline").opt(d.font->underline).key("color");
    opt_color(j, d.font->color);
    j.end_obj();
  } else {
    j.raw("null");
  }
  j.key("fill");
  if (d.fill) fill(j, *d.fill);
  else j.raw("null");
  j.key("border");
  if (d.border) border(j, *d.border);
  else j.raw("null");
  j.key("num_fmt").opt(d.num_fmt).key("alignment");
  if (d.alignment) alignment(j, *d.alignment);
  else j.raw("null");
  j.key("protection");
  if (d.protection) protection(j, *d.protection);
  else j.raw("null");
  j.end_obj();
}

// The whole style sheet plus every cell format resolved (and one index past
// the end, under "past_end").
Register styles_cmd("styles", [](const std::vector<std::string>& a) {
  const std::string text = read_file(a.at(0));
  // The text is kept in a named variable for the whole command, so it outlives the style sheet
  // parsed from it.
  const StyleSheet s = parse_styles_xml(text);
  Json j;
  j.begin_obj().key("num_fmts").begin_obj();
  // Written as an object, whose keys must be strings, so the numeric id is converted: format 164
  // appears under the key "164".
  for (const auto& [id, code] : s.num_fmts) j.key(std::to_string(id)).str(code);
  j.end_obj();
  j.key("fonts").begin_arr();
  for (const auto& f : s.fonts) font(j, f);
  j.end_arr().key("fills").begin_arr();
  for (const auto& f : s.fills) fill(j, f);
  j.end_arr().key("borders").begin_arr();
  for (const auto& b : s.borders) border(j, b);
  j.end_arr().key("cell_xfs").begin_arr();
  // These are the raw indexes into the lists above, before any lookup; the same formats appear
  // with their contents under "resolved".
  for (const auto& x : s.cell_xfs) {
    j.begin_obj().key("num_fmt_id").num(int(x.num_fmt_id)).key("font_id").num(int(x.font_id));
    j.key("fill_id").num(int(x.fill_id)).key("border_id").num(int(x.border_id)).key("xf_id").num(int(x.xf_id));
    j.end_obj();
  }
  j.end_arr().key("cell_styles").begin_arr();
  for (const auto& c : s.cell_styles) {
    j.begin_obj().key("name").str(c.name).key("xf_id").num(int(c.xf_id)).key("builtin_id");
    if (c.builtin_id) j.num(int(*c.builtin_id));
    else j.raw("null");
    j.key("hidden").boolean(c.hidden).end_obj();
  }
  j.end_arr().key("dxfs").begin_arr();
  for (const auto& d : s.dxfs) dxf(j, d);
  j.end_arr().key("indexed_colors");
  // Null means that the style sheet brings no palette of its own, which is not the same as an
  // empty list.
  if (s.indexed_colors) {
    j.begin_arr();
    for (auto v : *s.indexed_colors) j.num(v);
    j.end_arr();
  } else {
    j.raw("null");
  }
  // Resolves one cell format index and writes the result in full, so a wrong lookup shows up as
  // wrong contents and not just as a wrong id. The border id is kept beside the border itself.
  auto resolved = [&](std::uint32_t i) {
    const ResolvedStyle r = resolve_style(s, i);
    j.begin_obj().key("number_format").str(r.number_format).key("is_date").boolean(r.is_date).key("font");
    font(j, r.font);
    j.key("fill");
    fill(j, r.fill);
    j.key("border_id").num(int(r.border_id)).key("border");
    border(j, r.border);
    j.key("alignment");
    alignment(j, r.alignment);
    j.key("protection");
    protection(j, r.protection);
    j.key("name").opt(r.name).end_obj();
  };
  j.key("resolved").begin_arr();
  // Runs in the order of cell_xfs, so entry i here belongs to entry i there.
  for (std::uint32_t i = 0; i < s.cell_xfs.size(); ++i) resolved(i);
  j.end_arr().key("past_end");
  // The first index without a cell format. With three formats, 0 to 2 are under "resolved" and 3
  // is asked for here, which shows what resolve_style gives for an index outside the list.
  resolved(static_cast<std::uint32_t>(s.cell_xfs.size()));
  j.end_obj();
  return j.text();
});

// Shared by color scales, data bars and icon sets. The value is kept as optional text, not as a
// number, and gte is null when it was not given.
void cfvos(Json& j, const std::vector<Cfvo>& list) {
  j.begin_arr();
  for (const auto& v : list) {
    j.begin_obj().key("type").str(v.type).key("val").opt(v.val).key("gte");
    opt_flag(j, v.gte);
    j.end_obj();
  }
  j.end_arr();
}

// The rules of a sheet text (the tail after the cell data, or the whole part).
Register cf_cmd("cf", [](const std::vector<std::string>& a) {
  const std::string text = read_file(a.at(0));
  Json j;
  j.begin_arr();
  // One flat entry per rule, each with its own sqref. The keys are the same for each rule type,
  // and those that do not apply are printed as null.
  for (const CfRule& r : parse_conditional_formats(text)) {
    j.begin_obj().key("sqref").str(r.sqref).key("type").str(r.type).key("priority").num(r.priority);
    j.key("operator").opt(r.operator_).key("stop_if_true");
    opt_flag(j, r.stop_if_true);
    j.key("dxf_id").opt_num(r.dxf_id).key("formulas").begin_arr();
    for (const auto& f : r.formulas) j.str(f);
    j.end_arr().key("text").opt(r.text).key("rank").opt_num(r.rank);
    j.key("percent");
    opt_flag(j, r.percent);
    j.key("bottom");
    opt_flag(j, r.bottom);
    j.key("above_average");
    opt_flag(j, r.above_average);
    j.key("equal_average");
    opt_flag(j, r.equal_average);
    j.key("std_dev").opt_num(r.std_dev).key("time_period").opt(r.time_period);
    j.key("color_scale");
    // Thresholds and colors are two separate lists matched by position. Their lengths are printed
    // as found and not compared here.
    if (r.color_scale) {
      j.begin_obj().key("cfvos");
      cfvos(j, r.color_scale->cfvos);
      j.key("colors").begin_arr();
      for (const auto& c : r.color_scale->colors) color(j, c);
      j.end_arr().end_obj();
    } else {
      j.raw("null");
    }
    j.key("data_bar");
    // A data bar has a single color next to its thresholds, so it is written as one object and not
    // as a list.
    if (r.data_bar) {
      j.begin_obj().key("cfvos");
      cfvos(j, r.data_bar->cfvos);
      j.key("color");
      color(j, r.data_bar->color);
      j.key("min_length").opt_num(r.data_bar->min_length).key("max_length").opt_num(r.data_bar->max_length);
      j.key("show_value");
      opt_flag(j, r.data_bar->show_value);
      j.end_obj();
    } else {
      j.raw("null");
    }
    j.key("icon_set");
    // The name is optional, so an icon set that does not name its icons still prints its
    // thresholds and flags.
    if (r.icon_set) {
      j.begin_obj().key("name").opt(r.icon_set->name).key("cfvos");
      cfvos(j, r.icon_set->cfvos);
      j.key("show_value");
      opt_flag(j, r.icon_set->show_value);
      j.key("percent");
      opt_flag(j, r.icon_set->percent);
      j.key("reverse");
      opt_flag(j, r.icon_set->reverse);
      j.end_obj();
    } else {
      j.raw("null");
    }
    j.end_obj();
  }
  j.end_arr();
  return j.text();
});

// BUILTIN_NUM_FMTS as a list of 50 texts.
Register builtin_cmd("builtin-numfmts", [](const std::vector<std::string>&) {
  Json j;
  j.begin_arr();
  // The position in the array is the format id, so the order of the table must be kept.
  for (auto code : BUILTIN_NUM_FMTS) j.str(code);
  j.end_arr();
  return j.text();
});

// One number-format code per line in, one date flag per line out.
Register isdate_cmd("is-date", [](const std::vector<std::string>& a) {
  const std::string text = read_file(a.at(0));
  Json j;
  j.begin_arr();
  std::size_t start = 0;
  // Splits by hand so that an empty line still gives an entry but a final newline does not add
  // one. For "0.00\nyyyy" the first pass takes 0 to 4, the second 5 to 9, and start becomes 10 and
  // ends the loop.
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    // The last line may lack a newline; its end is then the end of the text.
    if (nl == std::string::npos) nl = text.size();
    j.boolean(is_date_format(std::string_view(text).substr(start, nl - start)));
    start = nl + 1;
  }
  j.end_arr();
  return j.text();
});

}  // namespace
}  // namespace dump
