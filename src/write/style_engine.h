// The style engine: interns fonts, fills, borders, alignments, protections,
// number formats, cell formats, named styles and differential formats in
// first-use order, runs the style pass over the sheets, and writes styles.xml.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/model.h"

namespace movir::write {

// An ordered table with a map from each record's canonical key to its position.
template <class T>
struct InternTable {
  std::vector<T> items;
  std::unordered_map<std::string, std::uint32_t> positions;
};

using ProtectionPair = std::pair<bool, bool>;  // (locked, hidden)

// One cell format.
struct XfEntry {
  std::uint32_t font_id = 0, fill_id = 0, border_id = 0, num_fmt_id = 0, protection_id = 0, alignment_id = 0;
  std::uint32_t pivot_button = 0, quote_prefix = 0, xf_id = 0;
  bool operator==(const XfEntry&) const = default;
};

// One named style: a cellStyleXfs entry and a cellStyle entry at one index.
struct NamedStyleEntry {
  std::string name;
  std::optional<model::AlignmentSpec> alignment;
  std::optional<std::uint32_t> builtin_id;
  std::uint32_t font_id = 0, fill_id = 0, border_id = 0, num_fmt_id = 0, protection_id = 0, alignment_id = 0;
  std::uint32_t pivot_button = 0, quote_prefix = 0, xf_id = 0;
  std::optional<ProtectionPair> protection;
  bool hidden = false;
};

struct StyleEngine {
  InternTable<model::FontSpec> fonts;
  InternTable<model::FillSpec> fills;
  InternTable<model::BorderSpec> borders;
  InternTable<model::AlignmentSpec> alignments;
  InternTable<ProtectionPair> protections;
  InternTable<std::string> custom_num_fmts;
  InternTable<XfEntry> cell_xfs;
  std::vector<NamedStyleEntry> named_styles;
  std::unordered_map<std::string, std::uint32_t> named_style_index;
  InternTable<model::DxfSpec> dxfs;
  std::unordered_map<std::string, std::uint32_t> style_cache;  // StyleSpec key -> cell format
  // The automatic date and date-time formats, registered on first need.
  std::optional<std::uint32_t> auto_date_xf, auto_datetime_xf;
};

// The number format a date cell without one gets: "mm-dd-yy" for a whole
// day, "m/d/yy h:mm" for a serial with a time of day.
std::string_view auto_date_format(double serial);
// Whether a date serial is a whole day (NaN counts as one).
bool is_date_only(double serial);

// The 36 built-in number format codes by id.
const std::vector<std::pair<std::uint32_t, std::string_view>>& builtin_num_fmts();

// An engine holding only the default entries.
StyleEngine new_style_engine();

std::uint32_t intern_font(StyleEngine& e, const model::FontSpec& font);
std::uint32_t intern_fill(StyleEngine& e, const model::FillSpec& fill);
std::uint32_t intern_border(StyleEngine& e, const model::BorderSpec& border);
std::uint32_t intern_alignment(StyleEngine& e, const model::AlignmentSpec& alignment);
std::uint32_t intern_protection(StyleEngine& e, bool locked, bool hidden);

// Built-in id for a built-in code, else 164 + position among custom codes.
std::uint32_t register_number_format(StyleEngine& e, std::string_view code);
// The named style's index; the first registration of a name wins.
std::uint32_t register_named_style(StyleEngine& e, const std::string& name, const model::StyleSpec& style,
                                   std::optional<std::uint32_t> builtin_id);
// The cell format index of a spec; 0 is the default format.
std::uint32_t register_cell_style(StyleEngine& e, const model::StyleSpec& spec);
// The dxf index, none for an empty record.
std::optional<std::uint32_t> register_dxf(StyleEngine& e, model::DxfSpec dxf);
// Fills dxf_id of the comparison and formula rules of one block.
void register_rule_dxfs(std::vector<model::CfRuleSpec>& rules, StyleEngine& e);

// The style pass: row styles, column styles, then cells (with automatic date
// formats; a fed sheet's are kept on its FedRows).
void assign_cell_styles(StyleEngine& e, std::vector<model::SheetModel>& sheets);

// Text of xl/styles.xml.
std::string write_styles_xml(const StyleEngine& e);

}  // namespace movir::write
