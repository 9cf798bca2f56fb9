/*
 * Builds worksheet XML by appending pieces to the caller's buffer in document order. Nothing
 * already written is revisited, so counts and emptiness are worked out before an opening tag goes
 * out. Small helpers write attributes and formula elements, and the conditional-format helpers
 * pass a half-open tag from one to the next. Besides the buffer, only write_hyperlinks hands
 * something back to its caller: the relationships its ids refer to and the advanced id counter.
 */
#include "write/sheetfeatures.h"

#include <algorithm>

#include "ooxml/a1ref.h"
#include "util/utf8.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

constexpr std::string_view kHyperlinkRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

void write_flag(XmlBuf& out, bool v) { out += v ? '1' : '0'; }

// ` name="1"` or ` name="0"`, only when the flag is set.
void optional_flag(XmlBuf& out, std::string_view name, const std::optional<bool>& v) {
  // The test is for presence, not truth: a flag that is present but false is written as 0, which
  // can differ from leaving the attribute out.
  if (!v) return;
  out += ' ';
  out += name;
  out += "=\"";
  write_flag(out, *v);
  out += '"';
}

// ` name="text"`, the text escaped.
void text_attr(XmlBuf& out, std::string_view name, std::string_view v) {
  out += ' ';
  out += name;
  out += "=\"";
  // The last argument of escape_xml is true for attribute values and false for element text; keep
  // to this when adding a writer.
  escape_xml(out, v, true);
  out += '"';
}

// ` name="text"`, only when the text is present.
void optional_text(XmlBuf& out, std::string_view name, const std::optional<std::string>& v) {
  if (v) text_attr(out, name, *v);
}

// `<name>formula</name>`.
void formula_element(XmlBuf& out, std::string_view name, std::string_view formula) {
  out += '<';
  out += name;
  out += '>';
  // Formulas have their own escaping function, unlike the attribute texts; the element name goes
  // out unescaped, so it must be a plain literal.
  escape_formula_text(out, formula);
  out += "</";
  out += name;
  out += '>';
}

// A stop without a value, such as a minimum or maximum, gets only its type. A value that is
// present but empty still gives val="".
void write_cfvo(XmlBuf& out, const CfvoSpec& c) {
  out += "<cfvo";
  text_attr(out, "type", c.type);
  optional_text(out, "val", c.val);
  out += " />";
}

// Leaves the cfRule start tag open so that the caller can add attributes; each caller has to write
// the closing '>' itself. The type is not escaped, which suits the literals write_rule passes.
void write_rule_head(XmlBuf& out, std::string_view type, std::uint32_t priority) {
  out += "<cfRule type=\"";
  out += type;
  out += "\" priority=\"";
  write_u64(out, priority);
  out += '"';
}

// The dxfId and stopIfTrue of comparison and formula rules, then their formulas.
void write_formula_rule_body(XmlBuf& out, const CfRuleSpec& r) {
  // Index 0 is a real differential format, so presence is tested rather than the number. The index
  // is the one register_rule_dxfs stores in the rule.
  if (r.dxf_id) {
    out += " dxfId=\"";
    write_u64(out, *r.dxf_id);
    out += '"';
  }
  optional_flag(out, "stopIfTrue", r.stop_if_true);
  // Ends the start tag that write_rule_head left open, so attributes have to come before this
  // point and formulas after it.
  out += '>';
  for (const std::string& f : r.formulas) formula_element(out, "formula", f);
  out += "</cfRule>";
}

// Each case writes a complete cfRule element. The scale, bar and icon kinds nest an element of
// their own, while the comparison and formula kinds share write_formula_rule_body and are the two
// that carry a dxfId.
void write_rule(XmlBuf& out, const CfRuleSpec& r) {
  switch (r.kind) {
    case CfRuleSpec::Kind::ColorScale:
      write_rule_head(out, "colorScale", r.priority);
      out += "><colorScale>";
      // The stops come first and then the colours, as the schema orders them. A reader pairs them
      // by position, so both lists should have the same length; that is not checked here.
      for (const CfvoSpec& c : r.cfvos) write_cfvo(out, c);
      for (const ColorSpec& c : r.colors) write_color_attrs(c, "color", out);
      out += "</colorScale></cfRule>";
      return;
    case CfRuleSpec::Kind::DataBar:
      write_rule_head(out, "dataBar", r.priority);
      out += "><dataBar";
      optional_flag(out, "showValue", r.show_value);
      out += '>';
      for (const CfvoSpec& c : r.cfvos) write_cfvo(out, c);
      // A data bar needs a colour element, so a rule without a colour gets the RGB value 638EC6.
      write_color_attrs(r.color.value_or(ColorSpec::rgb(0x00638EC6)), "color", out);
      out += "</dataBar></cfRule>";
      return;
    case CfRuleSpec::Kind::IconSet:
      write_rule_head(out, "iconSet", r.priority);
      out += "><iconSet";
      text_attr(out, "iconSet", r.icon_set);
      optional_flag(out, "showValue", r.show_value);
      optional_flag(out, "reverse", r.reverse);
      out += '>';
      for (const CfvoSpec& c : r.cfvos) write_cfvo(out, c);
      out += "</iconSet></cfRule>";
      return;
    case CfRuleSpec::Kind::CellIs:
      write_rule_head(out, "cellIs", r.priority);
      // The operator has to go out before write_formula_rule_body, which closes the start tag.
      text_attr(out, "operator", r.operator_);
      write_formula_rule_body(out, r);
      return;
    case CfRuleSpec::Kind::Expression:
      write_rule_head(out, "expression", r.priority);
      write_formula_rule_body(out, r);
      return;
  }
}

void write_breaks(XmlBuf& out, std::string_view element, const std::vector<std::uint32_t>& breaks) {
  if (breaks.empty()) return;
  out += '<';
  out += element;
  out += " count=\"";
  // Both counts are the list size, because each break below is written as a manual one (man="1").
  // Three breaks give count="3" manualBreakCount="3".
  write_u64(out, breaks.size());
  out += "\" manualBreakCount=\"";
  write_u64(out, breaks.size());
  out += "\">";
  for (std::uint32_t b : breaks) {
    out += "<brk id=\"";
    write_u64(out, b);
    out += "\" min=\"0\" max=\"16383\" man=\"1\"/>";
  }
  out += "</";
  out += element;
  out += '>';
}

// The sections of one header or footer behind their codes; the codes are
// written as entities so that the file holds "&L", "&C" and "&R".
std::string section_text(const std::optional<std::string>& left, const std::optional<std::string>& center,
                         const std::optional<std::string>& right) {
  std::string t;
  // The table fixes the order left, centre, right and holds pointers, so the optional texts are
  // not copied.
  const std::pair<std::string_view, const std::optional<std::string>*> parts[] = {
      {"&amp;L", &left}, {"&amp;C", &center}, {"&amp;R", &right}};
  for (const auto& [code, text] : parts) {
    // A section that is present but empty still writes its code, which makes the result non-empty.
    if (!*text) continue;
    t += code;
    // Only the text is escaped, since the code is already an entity. A centre text of "Page &P"
    // becomes "&amp;CPage &amp;P", so field codes inside the text reach the file intact.
    escape_xml(t, **text, false);
  }
  return t;
}

}  // namespace

// XORs one shifted value per code point, then the code point count and a constant. For "a" (97) at
// position 1 the shifted value is 194; 194 ^ 1 is 0xC3, and 0xC3 ^ 0xCE4B gives 0xCE88. An empty
// password gives 0xCE4B.
std::uint16_t legacy_password_hash(std::string_view password) {
  std::uint32_t h = 0;
  std::uint32_t i = 0;
  std::size_t at = 0;
  while (at < password.size()) {
    // decode_next moves `at` past the character it reads, which is what ends the loop. The
    // position i therefore counts characters, not bytes.
    const std::uint32_t c = static_cast<std::uint32_t>(utf8::decode_next(password, at));
    ++i;
    // The modulo keeps the shift below 32, since shifting a 32-bit value by its full width is
    // undefined.
    const std::uint32_t v = c << (i % 32);
    // Bits pushed past the low 15 are folded back to the bottom: at position 15, a 97 is shifted
    // clear of the low 15 bits and returns as 97.
    h ^= (v & 0x7FFF) | (v >> 15);
  }
  h ^= i;
  h ^= 0xCE4B;
  // The attribute holds two bytes; only passwords far longer than the legacy
  // limit of 15 characters reach past them.
  return static_cast<std::uint16_t>(h & 0xFFFF);
}

void write_sheet_protection(XmlBuf& out, const SheetProtectionSpec& p) {
  if (!p.sheet) return;
  out += "<sheetProtection sheet=\"1\"";
  if (p.password) {
    out += " password=\"";
    if (p.already_hashed) {
      // A password marked as already hashed is copied as given, apart from escaping; hashing it
      // again would make the real password fail.
      escape_xml(out, *p.password, true);
    } else {
      static const char hex[] = "0123456789ABCDEF";
      const std::uint16_t h = legacy_password_hash(*p.password);
      // Takes the hash four bits at a time from the top, so the text is four digits wide even for
      // small values: 0x00C3 is written as 00C3.
      const char digits[4] = {hex[(h >> 12) & 0xF], hex[(h >> 8) & 0xF], hex[(h >> 4) & 0xF], hex[h & 0xF]};
      out.append(digits, 4);
    }
    out += '"';
  }
  // In this element 1 means that the action is locked. Selecting cells therefore stays possible,
  // while formatting, inserting, deleting, sorting, filtering and pivot tables are barred.
  out += " objects=\"0\" scenarios=\"0\" formatCells=\"1\" formatColumns=\"1\" formatRows=\"1\" insertColumns=\"1\""
         " insertRows=\"1\" insertHyperlinks=\"1\" deleteColumns=\"1\" deleteRows=\"1\" selectLockedCells=\"0\""
         " selectUnlockedCells=\"0\" sort=\"1\" autoFilter=\"1\" pivotTables=\"1\"/>";
}

void write_scenarios(XmlBuf& out, const std::vector<ScenarioSpec>& scenarios) {
  // A scenario needs at least one input cell, and the list at least one scenario.
  if (std::none_of(scenarios.begin(), scenarios.end(), [](const ScenarioSpec& s) { return !s.cells.empty(); })) return;
  out += "<scenarios>";
  for (const ScenarioSpec& s : scenarios) {
    // Skips the same scenarios that the test above ignores, so the list holds at least one entry
    // once it is opened.
    if (s.cells.empty()) continue;
    out += "<scenario name=\"";
    escape_xml(out, s.name, true);
    out += "\" count=\"";
    write_u64(out, s.cells.size());
    out += "\">";
    for (const auto& [ref, val] : s.cells) {
      out += "<inputCells r=\"";
      escape_xml(out, ref, true);
      out += "\" val=\"";
      escape_xml(out, val, true);
      out += "\"/>";
    }
    out += "</scenario>";
  }
  out += "</scenarios>";
}

void write_auto_filter(XmlBuf& out, const AutoFilterSpec& f, WriteFeatures features) {
  out += "<autoFilter ref=\"";
  escape_xml(out, format_range_a1(f.range), true);
  // Without the feature bit or without columns the element closes at once, keeping just its range.
  // The text written here also ends the ref attribute that is still open.
  if ((features & feature::kMerges) == 0 || f.columns.empty()) {
    out += "\"/>";
    return;
  }
  out += "\">";
  for (const FilterColumnSpec& c : f.columns) {
    out += "<filterColumn colId=\"";
    write_u64(out, c.col_id);
    out += "\" hiddenButton=\"";
    write_flag(out, c.hidden_button);
    out += "\" showButton=\"";
    write_flag(out, c.show_button);
    out += '"';
    // A column with no values and no blank setting has no criteria, yet it is still written
    // because it carries the two button settings.
    if (c.values.empty() && !c.blank) {
      out += "/>";
      continue;
    }
    out += "><filters";
    optional_flag(out, "blank", c.blank);
    // A blank setting without values gives a filters element with no children; filterColumn is
    // still closed below. With the value "x" the result holds one filter child, val="x".
    if (c.values.empty()) {
      out += "/>";
    } else {
      out += '>';
      for (const std::string& v : c.values) {
        out += "<filter val=\"";
        escape_xml(out, v, true);
        out += "\"/>";
      }
      out += "</filters>";
    }
    out += "</filterColumn>";
  }
  out += "</autoFilter>";
}

void write_merge_cells(XmlBuf& out, const std::vector<std::string>& merges) {
  if (merges.empty()) return;
  out += "<mergeCells count=\"";
  // The count is the list size and the loop writes one element per entry, so duplicates are
  // neither dropped nor discounted.
  write_u64(out, merges.size());
  out += "\">";
  for (const std::string& m : merges) {
    out += "<mergeCell ref=\"";
    escape_xml(out, m, true);
    out += "\"/>";
  }
  out += "</mergeCells>";
}

void write_conditional_formats(XmlBuf& out, const ConditionalFormatSpec& block) {
  // The element needs at least one rule.
  if (block.rules.empty()) return;
  out += "<conditionalFormatting sqref=\"";
  escape_xml(out, block.sqref, true);
  out += "\">";
  // Rules keep their list order, but precedence comes from the priority stored in each rule, not
  // from its position.
  for (const CfRuleSpec& r : block.rules) write_rule(out, r);
  out += "</conditionalFormatting>";
}

void write_data_validations(XmlBuf& out, const std::vector<DataValidationSpec>& validations) {
  // The count attribute precedes the children, so the kept entries are counted in a pass of their
  // own. Its test must match the skip in the loop below: three validations, one without a range,
  // give count="2" and two elements.
  const auto kept = static_cast<std::uint64_t>(std::count_if(
      validations.begin(), validations.end(), [](const DataValidationSpec& v) { return !v.sqref.empty(); }));
  if (kept == 0) return;
  out += "<dataValidations count=\"";
  write_u64(out, kept);
  out += "\">";
  for (const DataValidationSpec& v : validations) {
    if (v.sqref.empty()) continue;
    out += "<dataValidation sqref=\"";
    escape_xml(out, v.sqref, true);
    // In this format a showDropDown of 1 hides the in-cell arrow. The flag is passed through
    // without inversion, so the spec must hold the file's meaning.
    out += "\" showDropDown=\"";
    write_flag(out, v.show_drop_down);
    out += "\" showInputMessage=\"";
    write_flag(out, v.show_input_message);
    out += "\" showErrorMessage=\"";
    write_flag(out, v.show_error_message);
    out += "\" allowBlank=\"";
    write_flag(out, v.allow_blank);
    out += '"';
    optional_text(out, "type", v.type);
    optional_text(out, "operator", v.operator_);
    optional_text(out, "errorTitle", v.error_title);
    optional_text(out, "error", v.error);
    optional_text(out, "promptTitle", v.prompt_title);
    optional_text(out, "prompt", v.prompt);
    out += '>';
    // The formulas are child elements, so they follow the closed start tag, formula1 first. Each
    // is written on its own presence; a second formula does not require the first.
    if (v.formula1) formula_element(out, "formula1", *v.formula1);
    if (v.formula2) formula_element(out, "formula2", *v.formula2);
    out += "</dataValidation>";
  }
  out += "</dataValidations>";
}

// The counter holds the last id used, so it is raised before each use. Starting from 2, two
// external links take rId3 and rId4 and leave it at 4. Internal links use no id.
std::vector<SheetRelationship> write_hyperlinks(XmlBuf& out, const std::vector<HyperlinkSpec>& links,
                                                std::uint64_t& rel_counter) {
  std::vector<SheetRelationship> rels;
  // The element needs at least one link.
  if (std::none_of(links.begin(), links.end(), [](const HyperlinkSpec& h) { return h.target || h.location; }))
    return rels;
  out += "<hyperlinks>";
  for (const HyperlinkSpec& h : links) {
    if (!h.target && !h.location) continue;
    out += "<hyperlink ref=\"";
    escape_xml(out, h.ref, true);
    if (h.target) {
      // An external link points at its relationship; a location beside it is not written.
      ++rel_counter;
      // The id is not among the values stored here. The caller has to number the returned
      // relationships in this same order, or links would point at the wrong targets.
      rels.push_back({std::string(kHyperlinkRel), *h.target, std::string("External")});
      out += "\" r:id=\"rId";
      write_u64(out, rel_counter);
    } else {
      out += "\" location=\"";
      // The location is present here, because links with neither target nor location were skipped
      // above.
      escape_xml(out, *h.location, true);
    }
    out += '"';
    optional_text(out, "display", h.display);
    out += "/>";
  }
  out += "</hyperlinks>";
  return rels;
}

void write_print_options(XmlBuf& out, const PrintOptionsSpec& o) {
  // Tests the same four settings that are written below; a new option has to be added in both
  // places or it could be lost when it is the only one set.
  if (!o.horizontal_centered && !o.vertical_centered && !o.headings && !o.grid_lines) return;
  out += "<printOptions";
  if (o.horizontal_centered) out += " horizontalCentered=\"1\"";
  if (o.vertical_centered) out += " verticalCentered=\"1\"";
  if (o.headings) out += " headings=\"1\"";
  if (o.grid_lines) out += " gridLines=\"1\"";
  out += "/>";
}

void write_page_setup(XmlBuf& out, const PageSetupSpec& p) {
  if (!p.orientation && !p.paper_size && !p.scale && !p.fit_to_width && !p.fit_to_height) return;
  out += "<pageSetup";
  optional_text(out, "orientation", p.orientation);
  // Each lead text contains the space, the name and the opening quote, so the loop adds just the
  // number and the closing quote.
  const std::pair<std::string_view, const std::optional<std::int32_t>*> numbers[] = {
      {" paperSize=\"", &p.paper_size},
      {" scale=\"", &p.scale},
      {" fitToWidth=\"", &p.fit_to_width},
      {" fitToHeight=\"", &p.fit_to_height}};
  for (const auto& [lead, v] : numbers) {
    // Tests whether the value is present, not whether it is non-zero: a fitToHeight of 0 is
    // written as "0".
    if (!*v) continue;
    out += lead;
    write_i64(out, **v);
    out += '"';
  }
  out += "/>";
}

void write_header_footer(XmlBuf& out, const HeaderFooterSpec& hf) {
  // Both texts are built before anything is written, since the wrapper element depends on at least
  // one being non-empty.
  const std::string header = section_text(hf.header_left, hf.header_center, hf.header_right);
  const std::string footer = section_text(hf.footer_left, hf.footer_center, hf.footer_right);
  if (header.empty() && footer.empty()) return;
  out += "<headerFooter>";
  if (!header.empty()) {
    out += "<oddHeader>";
    // Appended without escaping because section_text has already done it; a second pass would turn
    // "&amp;L" into "&amp;amp;L".
    out += header;
    out += "</oddHeader>";
  }
  if (!footer.empty()) {
    out += "<oddFooter>";
    out += footer;
    out += "</oddFooter>";
  }
  out += "</headerFooter>";
}

void write_page_breaks(XmlBuf& out, const std::vector<std::uint32_t>& row_breaks,
                       const std::vector<std::uint32_t>& col_breaks) {
  // Row breaks go before column breaks, the order the worksheet schema requires.
  write_breaks(out, "rowBreaks", row_breaks);
  write_breaks(out, "colBreaks", col_breaks);
}

}  // namespace movir::write
