/*
 * Collects the fonts, fills, borders, number formats and cell formats of a workbook, storing equal
 * ones once and handing out their positions as ids. A StyleSpec goes through register_cell_style,
 * which interns its parts and then the combination of their ids. new_style_engine has to run
 * first, because the rest relies on index 0 of the tables being the default. assign_cell_styles
 * then replaces the style requests in the sheets with those indexes. Ids follow the order of
 * registration, so reordering calls renumbers the output.
 */
#include "write/style_engine.h"

#include <algorithm>
#include <cmath>

#include "util/cancel.h"

namespace movir::write {

using namespace movir::model;

namespace {

// intern compares keys alone, never the values, so two different values with the same key would be
// merged. A new field in one of these types has to reach its key.
std::string key_of(const FontSpec& v) { return record_key(v); }
std::string key_of(const FillSpec& v) { return record_key(v); }
std::string key_of(const BorderSpec& v) { return record_key(v); }
std::string key_of(const AlignmentSpec& v) { return record_key(v); }
std::string key_of(const std::string& v) { return v; }
// Braces build a two-character string from the two flags, here and nowhere a count and a fill
// character.
std::string key_of(const ProtectionPair& v) { return {static_cast<char>(v.first), static_cast<char>(v.second)}; }
std::string key_of(const XfEntry& x) {
  // Nine 32-bit values are copied as raw bytes, giving a 36-byte key. The fixed width makes
  // separators unnecessary, and the array has no padding that could differ between equal entries.
  const std::uint32_t f[] = {x.font_id,      x.fill_id,      x.border_id,    x.num_fmt_id, x.protection_id,
                             x.alignment_id, x.pivot_button, x.quote_prefix, x.xf_id};
  return std::string(reinterpret_cast<const char*>(f), sizeof f);
}
std::string key_of(const DxfSpec& d) {
  std::string k;
  // A presence byte before each optional part keeps a missing part distinct from a present one and
  // shows where the next part begins.
  auto flag = [&](bool present) { k.push_back(present ? 1 : 0); };
  flag(d.font.has_value());
  if (d.font) append_key(k, *d.font);
  flag(d.fill.has_value());
  if (d.fill) append_key(k, *d.fill);
  flag(d.num_fmt.has_value());
  if (d.num_fmt) {
    k.append(reinterpret_cast<const char*>(&d.num_fmt->first), 4);
    // The format code varies in length, so its size goes first. Id 164 with "0.0" adds the
    // presence byte, four id bytes, four length bytes and three characters, 12 bytes in all.
    const auto n = static_cast<std::uint32_t>(d.num_fmt->second.size());
    k.append(reinterpret_cast<const char*>(&n), 4);
    k += d.num_fmt->second;
  }
  flag(d.alignment.has_value());
  if (d.alignment) append_key(k, *d.alignment);
  flag(d.border.has_value());
  if (d.border) append_key(k, *d.border);
  flag(d.protection.has_value());
  if (d.protection) {
    k.push_back(d.protection->locked ? 1 : 0);
    k.push_back(d.protection->hidden ? 1 : 0);
  }
  return k;
}

// Returns the position of an equal item, or appends the value and returns its new position. The
// map and the list grow together, so a stored position stays valid as long as nothing is removed
// or reordered. The first item interned gets 0.
template <class T>
std::uint32_t intern(InternTable<T>& t, const T& v) {
  std::string key = key_of(v);
  if (auto it = t.positions.find(key); it != t.positions.end()) return it->second;
  const auto pos = static_cast<std::uint32_t>(t.items.size());
  t.positions.emplace(std::move(key), pos);
  t.items.push_back(v);
  return pos;
}

// new_style_engine interns this first, which makes it font 0, the font of formats that name none.
FontSpec default_font() {
  FontSpec f;
  f.name = "Calibri";
  f.size = 11.0;
  f.bold = false;
  f.italic = false;
  f.color = ColorSpec::theme(1);
  f.family = 2;
  f.scheme = "minor";
  return f;
}

BorderSpec default_border() {
  BorderSpec b;
  b.left = b.right = b.top = b.bottom = b.diagonal = BorderSideSpec{};
  b.engine_default = true;
  return b;
}

const AlignmentSpec& empty_alignment() {
  static const AlignmentSpec a;
  return a;
}

// Compares keys rather than fields, so an alignment that is present but sets nothing counts as
// empty.
bool is_empty_alignment(const AlignmentSpec& a) { return record_key(a) == record_key(empty_alignment()); }

std::optional<std::uint32_t> apply_style(StyleEngine& e, const StyleSpec& spec) {
  const std::uint32_t idx = register_cell_style(e, spec);
  // Index 0 is the default cell format, which a cell without a style has anyway, so it is reported
  // as no style.
  return idx == 0 ? std::nullopt : std::optional<std::uint32_t>(idx);
}

// The number formats of unstyled date cells: a whole day, or a time of day.
constexpr std::string_view kAutoDate = "mm-dd-yy";
constexpr std::string_view kAutoDateTime = "m/d/yy h:mm";

// The cell format of an unstyled date cell: date only, or date and time.
std::optional<std::uint32_t> auto_date_style(StyleEngine& e, bool date_only) {
  // A reference into the engine, so the format is registered at most once per kind and later date
  // cells reuse the stored index.
  std::optional<std::uint32_t>& slot = date_only ? e.auto_date_xf : e.auto_datetime_xf;
  if (!slot) {
    StyleSpec s;
    // Both codes are in the built-in table, as ids 14 and 22, so unstyled dates add no custom
    // number format.
    s.num_fmt = std::string(date_only ? kAutoDate : kAutoDateTime);
    slot = register_cell_style(e, s);
  }
  return *slot == 0 ? std::nullopt : slot;
}

// Whether the rows are in strictly ascending order.
bool rows_sorted(const std::vector<RowModel>& rows) {
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (!(rows[i - 1].row < rows[i].row)) return false;
  return true;
}

// Sets a row's style, inserting the row at its sorted place when missing (at
// the end when the rows are not in order; the emitter orders them). `sorted`
// says whether the rows are in order; an insertion keeps it true.
void style_row(std::vector<RowModel>& rows, bool sorted, std::uint32_t number, std::optional<std::uint32_t> style) {
  auto make = [&] {
    RowModel r;
    r.row = number;
    r.style = style;
    return r;
  };
  if (sorted) {
    // Finds the first row not below the number. With rows 2 and 5, a request for 3 lands on 5 and
    // inserts before it, giving 2, 3, 5.
    auto it = std::lower_bound(rows.begin(), rows.end(), number,
                               [](const RowModel& r, std::uint32_t n) { return r.row < n; });
    if (it != rows.end() && it->row == number)
      it->style = style;
    else
      rows.insert(it, make());
    return;
  }
  // Without order the rows are searched one by one, and only the first row with the number is
  // changed.
  for (RowModel& r : rows)
    if (r.row == number) {
      r.style = style;
      return;
    }
  rows.push_back(make());
}

}  // namespace

bool is_date_only(double serial) {
  // Truncation with the absolute value below treats negative serials like positive ones: 45000.5
  // and -1.5 both have a time part, 45000 has none. One microsecond is about 1.16e-11 of a day,
  // above the tolerance.
  const double frac = serial - std::trunc(serial);
  return !(std::fabs(frac) > 1e-12);  // NaN counts as a date
}

std::string_view auto_date_format(double serial) { return is_date_only(serial) ? kAutoDate : kAutoDateTime; }

const std::vector<std::pair<std::uint32_t, std::string_view>>& builtin_num_fmts() {
  static const std::vector<std::pair<std::uint32_t, std::string_view>> table = {
      {0, "General"},
      {1, "0"},
      {2, "0.00"},
      {3, "#,##0"},
      {4, "#,##0.00"},
      {5, "\"$\"#,##0_);(\"$\"#,##0)"},
      {6, "\"$\"#,##0_);[Red](\"$\"#,##0)"},
      {7, "\"$\"#,##0.00_);(\"$\"#,##0.00)"},
      {8, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
      {9, "0%"},
      {10, "0.00%"},
      {11, "0.00E+00"},
      {12, "# ?/?"},
      {13, "# ?\?/??"},
      {14, "mm-dd-yy"},
      {15, "d-mmm-yy"},
      {16, "d-mmm"},
      {17, "mmm-yy"},
      {18, "h:mm AM/PM"},
      {19, "h:mm:ss AM/PM"},
      {20, "h:mm"},
      {21, "h:mm:ss"},
      {22, "m/d/yy h:mm"},
      {37, "#,##0_);(#,##0)"},
      {38, "#,##0_);[Red](#,##0)"},
      {39, "#,##0.00_);(#,##0.00)"},
      {40, "#,##0.00_);[Red](#,##0.00)"},
      {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
      {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
      {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
      {44, "_(\"$\"* #,##0.00_)_(\"$\"* \\(#,##0.00\\)_(\"$\"* \"-\"??_)_(@_)"},
      {45, "mm:ss"},
      {46, "[h]:mm:ss"},
      {47, "mmss.0"},
      {48, "##0.0E+0"},
      {49, "@"},
  };
  return table;
}

StyleEngine new_style_engine() {
  StyleEngine e;
  // The order of these calls fixes the ids. The fills need the empty one at 0 and gray125 at 1,
  // positions that spreadsheet programs reserve. The empty alignment and the locked, not hidden
  // protection must be 0, since register_cell_style writes 0 for them without a lookup.
  intern(e.fonts, default_font());
  intern(e.fills, FillSpec{});
  FillSpec gray;
  gray.pattern_type = "gray125";
  intern(e.fills, gray);
  intern(e.borders, default_border());
  intern(e.alignments, AlignmentSpec{});
  intern(e.protections, ProtectionPair{true, false});
  e.cell_xfs.items.reserve(256);
  e.cell_xfs.positions.reserve(256);
  // Cell format 0, the index that apply_style turns into no style.
  intern(e.cell_xfs, XfEntry{});
  NamedStyleEntry normal;
  normal.name = "Normal";
  normal.builtin_id = 0;
  e.named_styles.push_back(normal);
  e.named_style_index.emplace("Normal", 0);
  return e;
}

std::uint32_t intern_font(StyleEngine& e, const FontSpec& v) { return intern(e.fonts, v); }
std::uint32_t intern_fill(StyleEngine& e, const FillSpec& v) { return intern(e.fills, v); }
std::uint32_t intern_border(StyleEngine& e, const BorderSpec& v) { return intern(e.borders, v); }
std::uint32_t intern_alignment(StyleEngine& e, const AlignmentSpec& v) { return intern(e.alignments, v); }
std::uint32_t intern_protection(StyleEngine& e, bool locked, bool hidden) {
  return intern(e.protections, ProtectionPair{locked, hidden});
}

std::uint32_t register_number_format(StyleEngine& e, std::string_view code) {
  // Built-in codes are matched by exact text, so a code that differs only in spacing or case
  // becomes a custom one.
  for (const auto& [id, text] : builtin_num_fmts())
    if (text == code) return id;
  // Custom ids start at 164, above the built-in range: the first new code gets 164, the second
  // 165, and a repeated code gets its earlier id.
  return 164 + intern(e.custom_num_fmts, std::string(code));
}

std::uint32_t register_named_style(StyleEngine& e, const std::string& name, const StyleSpec& style,
                                   std::optional<std::uint32_t> builtin_id) {
  // The first registration of a name wins. A later call with the same name, "Normal" included,
  // returns the existing index and ignores the new style.
  if (auto it = e.named_style_index.find(name); it != e.named_style_index.end()) return it->second;
  NamedStyleEntry n;
  n.name = name;
  n.builtin_id = builtin_id;
  n.font_id = style.font ? intern_font(e, *style.font) : 0;
  n.fill_id = style.fill ? intern_fill(e, *style.fill) : 0;
  // Unlike font and fill, a missing border is not mapped to 0; a default-constructed BorderSpec is
  // interned in its place.
  n.border_id = intern_border(e, style.border ? *style.border : BorderSpec{});
  n.num_fmt_id = style.num_fmt ? register_number_format(e, *style.num_fmt) : 0;
  if (style.alignment && !is_empty_alignment(*style.alignment)) {
    n.alignment_id = intern_alignment(e, *style.alignment);
    n.alignment = *style.alignment;
  }
  // Locked and not hidden is the default protection, so it is not recorded.
  if (style.protection && !(style.protection->locked && !style.protection->hidden)) {
    n.protection_id = intern_protection(e, style.protection->locked, style.protection->hidden);
    n.protection = ProtectionPair{style.protection->locked, style.protection->hidden};
  }
  const auto index = static_cast<std::uint32_t>(e.named_styles.size());
  // The format id of a named style is its position in named_styles, which is why the size is read
  // before the push.
  n.xf_id = index;
  e.named_styles.push_back(std::move(n));
  e.named_style_index.emplace(name, index);
  return index;
}

// Starts from the named style, if there is one, and lets the spec's own parts replace it. Results
// are cached by the whole spec, so a named style has to be registered before the first spec that
// refers to it; a result cached earlier would stay without it.
std::uint32_t register_cell_style(StyleEngine& e, const StyleSpec& spec) {
  std::string key = record_key(spec);
  if (auto it = e.style_cache.find(key); it != e.style_cache.end()) return it->second;
  XfEntry x;
  if (spec.named_style) {
    // An unknown name is ignored and the format starts from the defaults.
    if (auto it = e.named_style_index.find(*spec.named_style); it != e.named_style_index.end()) {
      const NamedStyleEntry& n = e.named_styles[it->second];
      x.font_id = n.font_id;
      x.fill_id = n.fill_id;
      x.border_id = n.border_id;
      x.num_fmt_id = n.num_fmt_id;
      x.protection_id = n.protection_id;
      x.alignment_id = n.alignment_id;
      x.pivot_button = n.pivot_button;
      x.quote_prefix = n.quote_prefix;
      x.xf_id = it->second;
    }
  }
  // A part replaces the named style's part as a whole. A spec font that sets only bold does not
  // inherit the name or size of the named style's font.
  if (spec.font) x.font_id = intern_font(e, *spec.font);
  if (spec.fill) x.fill_id = intern_fill(e, *spec.fill);
  if (spec.border) x.border_id = intern_border(e, *spec.border);
  if (spec.num_fmt) x.num_fmt_id = register_number_format(e, *spec.num_fmt);
  // An empty alignment still overrides: it resets the id to 0, dropping the alignment taken from
  // the named style.
  if (spec.alignment) x.alignment_id = is_empty_alignment(*spec.alignment) ? 0 : intern_alignment(e, *spec.alignment);
  if (spec.protection)
    x.protection_id = (spec.protection->locked && !spec.protection->hidden)
                          ? 0
                          : intern_protection(e, spec.protection->locked, spec.protection->hidden);
  // These two can only be switched on here; a spec cannot clear what its named style has set.
  if (spec.quote_prefix) x.quote_prefix = 1;
  if (spec.pivot_button) x.pivot_button = 1;
  // Different specs can end in the same ids, and they then share one cell format although each has
  // its own cache entry.
  const std::uint32_t idx = intern(e.cell_xfs, x);
  e.style_cache.emplace(std::move(key), idx);
  return idx;
}

std::optional<std::uint32_t> register_dxf(StyleEngine& e, DxfSpec dxf) {
  // An empty differential format gets no entry, and the rule is then written without a dxfId.
  if (dxf.empty()) return std::nullopt;
  return intern(e.dxfs, dxf);
}

void register_rule_dxfs(std::vector<CfRuleSpec>& rules, StyleEngine& e) {
  // Only the comparison and formula rules are written with a dxfId, so the other kinds are left
  // alone. This has to run before the rules are written.
  for (CfRuleSpec& r : rules)
    if (r.kind == CfRuleSpec::Kind::CellIs || r.kind == CfRuleSpec::Kind::Expression) r.dxf_id = register_dxf(e, r.dxf);
}

// Handles each sheet's rows, then columns, then cells, and last a fed sheet's dates. This sequence
// decides which cell format gets which number.
void assign_cell_styles(StyleEngine& e, std::vector<SheetModel>& sheets) {
  for (SheetModel& s : sheets) {
    std::vector<RowStyleRequest> row_requests = std::move(s.row_style_requests);
    // A moved-from vector has unspecified contents, so it is cleared to make sure that no request
    // is applied twice.
    s.row_style_requests.clear();
    // Checked once per sheet: one check per request made many row styles quadratic.
    const bool sorted = !row_requests.empty() && rows_sorted(s.rows);
    // Requests run in list order, so the last one for a row wins.
    for (const RowStyleRequest& req : row_requests) style_row(s.rows, sorted, req.row, apply_style(e, req.style));
    std::vector<ColumnStyleRequest> col_requests = std::move(s.col_style_requests);
    s.col_style_requests.clear();
    for (const ColumnStyleRequest& req : col_requests)
      if (req.col_dim < s.col_dims.size()) s.col_dims[req.col_dim].style = apply_style(e, req.style);
    cancel::Every look(4096);
    for (RowModel& row : s.rows) {
      look.step();
      for (CellModel& cell : row.cells) {
        // A pending spec takes precedence over an index the cell already has, and it is dropped
        // once resolved.
        if (cell.style_spec) {
          cell.style = apply_style(e, *cell.style_spec);
          cell.style_spec.reset();
        } else if (cell.style && *cell.style == 0) {
          // An explicit index 0 becomes no style, so a date cell that had it still gets a date
          // format below.
          cell.style.reset();
        }
        // Only the cell's own style counts here; a style on its row or column does not stop the
        // automatic format. An unstyled 45000.5 gets the date-and-time format, 45000 the date-only
        // one.
        if (cell.value.kind == CellValue::Kind::DateTime && !cell.style)
          cell.style = auto_date_style(e, is_date_only(cell.value.number));
      }
    }
    // A fed sheet's date cells, known by the formats they need in the order
    // of their first cells, take them as its cells would in row order.
    if (s.fed) {
      const RowFeedFacts& f = s.fed->feed->facts();
      // A true entry stands for date-only cells, a false one for cells with a time. Following the
      // order of first appearance gives the formats the same numbers as stored cells would get.
      for (std::uint8_t k = 0; k < f.date_kind_count; ++k)
        (f.date_kinds[k] ? s.fed->date_style : s.fed->datetime_style) = auto_date_style(e, f.date_kinds[k]);
    }
  }
}

}  // namespace movir::write
