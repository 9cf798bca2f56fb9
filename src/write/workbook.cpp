/*
 * Turns the workbook model into the text of the workbook part, including its defined names. Print
 * areas and titles are parsed into areas and rebuilt with quoted sheet names and absolute
 * references; text that does not parse takes a simpler fallback. Names derived from the sheets are
 * appended to the model's own before they are written. Relationship ids for sheets and external
 * links come from one running counter, so the order of those elements decides which id each gets,
 * while pivot cache ids are handed in by the caller.
 */
#include "write/workbook.h"

#include "ooxml/a1ref.h"
#include "ooxml/limits.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [$]LETTERS -> column; advances i. 0 when absent or beyond the sheet.
std::uint32_t read_column(std::string_view t, std::size_t& i) {
  // Works on a copy, so a failed read leaves i where it was. For "$1:$3" parse_area relies on
  // this: the column read steps over the $, finds no letter and gives up, and the row read then
  // starts at the same $.
  std::size_t j = i;
  if (j < t.size() && t[j] == '$') ++j;
  std::uint32_t col = 0;
  std::size_t n = 0;
  while (j < t.size() && is_letter(t[j])) {
    if (++n > 3) return 0;
    // Setting bit 0x20 folds upper case to lower. The letters count in base 26 from a = 1, so "AB"
    // gives 1 * 26 + 2 = 28.
    col = col * 26 + static_cast<std::uint32_t>((t[j] | 0x20) - 'a' + 1);
    ++j;
  }
  if (n == 0 || col > kMaxCols) return 0;
  i = j;
  return col;
}

// [$]DIGITS -> row; advances i. 0 when absent or beyond the sheet.
std::uint32_t read_row(std::string_view t, std::size_t& i) {
  std::size_t j = i;
  if (j < t.size() && t[j] == '$') ++j;
  std::uint64_t row = 0;
  std::size_t n = 0;
  while (j < t.size() && is_digit(t[j])) {
    row = row * 10 + static_cast<std::uint64_t>(t[j] - '0');
    // Checked after each digit, so the value cannot overflow however long the digit run is.
    // Leading zeros are accepted.
    if (row > kMaxRows) return 0;
    ++n;
    ++j;
  }
  if (n == 0 || row == 0) return 0;
  i = j;
  return static_cast<std::uint32_t>(row);
}

// Accepts one area with an optional sheet prefix and demands that the whole text is used up;
// blanks are not skipped. The two ends are kept as given, not sorted, so "B2:A1" has first_col 2
// and last_col 1.
std::optional<DefinedArea> parse_area(std::string_view t) {
  DefinedArea a;
  std::size_t i = 0;
  if (!t.empty() && t[0] == '\'') {
    std::string name;
    i = 1;
    for (;;) {
      if (i >= t.size()) return std::nullopt;
      if (t[i] == '\'') {
        // A doubled apostrophe is a literal one and a single one ends the name: 'It''s'!A1 gives
        // the sheet It's.
        if (i + 1 < t.size() && t[i + 1] == '\'') {
          name += '\'';
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      name += t[i++];
    }
    if (name.empty() || i >= t.size() || t[i] != '!') return std::nullopt;
    ++i;
    a.sheet = std::move(name);
  } else if (auto bang = t.find('!'); bang != std::string_view::npos) {
    if (bang == 0) return std::nullopt;
    a.sheet = std::string(t.substr(0, bang));
    i = bang + 1;
  }
  std::string_view ref = t.substr(i);
  std::size_t p = 0;
  std::uint32_t c1 = read_column(ref, p);
  std::uint32_t r1 = read_row(ref, p);
  if (c1 == 0 && r1 == 0) return std::nullopt;
  if (p == ref.size()) {
    if (c1 == 0 || r1 == 0) return std::nullopt;  // a lone column or row is no area
    a.kind = DefinedArea::Kind::Cell;
    a.first_col = a.last_col = c1;
    a.first_row = a.last_row = r1;
    return a;
  }
  if (ref[p] != ':') return std::nullopt;
  ++p;
  std::uint32_t c2 = read_column(ref, p);
  std::uint32_t r2 = read_row(ref, p);
  if (p != ref.size()) return std::nullopt;
  // Both ends must have the same shape: "A1:B2", "A:C" and "1:3" pass, while "A1:C" is refused. A
  // 0 marks the missing half in column and row ranges.
  if (c1 && r1 && c2 && r2)
    a.kind = DefinedArea::Kind::CellRange;
  else if (c1 && c2 && !r1 && !r2)
    a.kind = DefinedArea::Kind::ColumnRange;
  else if (r1 && r2 && !c1 && !c2)
    a.kind = DefinedArea::Kind::RowRange;
  else
    return std::nullopt;
  a.first_col = c1;
  a.first_row = r1;
  a.last_col = c2;
  a.last_row = r2;
  return a;
}

// A 0 leaves its half out, which is how whole columns and rows are written: (3, 0) gives "$C", (0,
// 5) gives "$5" and (2, 7) gives "$B$7".
void append_abs(std::string& out, std::uint32_t col, std::uint32_t row) {
  if (col) {
    out += '$';
    out += column_to_letters(col);
  }
  if (row) {
    out += '$';
    write_u64(out, row);
  }
}

bool is_builtin_name(std::string_view n) {
  for (std::string_view b : {"Extract", "Criteria", "Print_Area", "Sheet_Title", "Print_Titles", "_FilterDatabase",
                             "Consolidate_Area"})
    if (n == b) return true;
  return false;
}

void write_defined_name(std::string& out, const DefinedNameSpec& d) {
  out += "<definedName name=\"";
  // Names on the built-in list, matched exactly and with case, get the reserved prefix here, so
  // Print_Area becomes _xlnm.Print_Area. Callers pass them bare.
  out += escape_xml_string(is_builtin_name(d.name) ? "_xlnm." + d.name : d.name);
  out += '"';
  if (d.local_sheet) {
    out += " localSheetId=\"";
    write_u64(out, *d.local_sheet);
    out += '"';
  }
  if (d.hidden) out += " hidden=\"1\"";
  out += '>';
  escape_formula_text(out, d.value);  // a formula
  out += "</definedName>";
}

}  // namespace

// The pair holds the row first, then the column: "C7" gives (7, 3). A missing, malformed or too
// large row becomes 1, and text without leading letters gives column 0. Nothing is checked against
// the sheet limits.
std::pair<std::uint32_t, std::uint32_t> a1_to_col_row(std::string_view t) {
  std::size_t i = 0;
  std::uint32_t col = 0;
  while (i < t.size() && is_letter(t[i])) {
    col = col * 26 + static_cast<std::uint32_t>((t[i] | 0x20) - 'a' + 1);
    ++i;
  }
  std::string_view rest = t.substr(i);
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  std::uint64_t row = 0;
  bool ok = !rest.empty();
  for (char c : rest) {
    if (!is_digit(c)) {
      ok = false;
      break;
    }
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
    if (row > 0xFFFFFFFFull) {
      ok = false;
      break;
    }
  }
  return {ok ? static_cast<std::uint32_t>(row) : 1u, col};
}

std::string make_absolute_cell(std::string_view text) {
  std::string plain;
  for (char c : text)
    if (c != '$') plain += c;
  auto [row, col] = a1_to_col_row(plain);
  std::string out = "$";
  out += column_to_letters(col);
  out += '$';
  write_u64(out, row);
  return out;
}

std::string make_absolute_range(std::string_view text) {
  // A single $ anywhere counts as already absolute and returns the text untouched, so "$A$1:B2"
  // stays as it is, while "A1:C5" becomes "$A$1:$C$5".
  if (text.find('$') != std::string_view::npos) return std::string(text);
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return make_absolute_cell(text);
  return make_absolute_cell(text.substr(0, colon)) + ":" + make_absolute_cell(text.substr(colon + 1));
}

std::optional<std::vector<DefinedArea>> parse_defined_areas(std::string_view text) {
  std::vector<DefinedArea> areas;
  // Commas inside a quoted sheet name do not split areas.
  std::size_t start = 0;
  bool quoted = false;
  // Runs one step past the end so that the last piece is handled like one ended by a comma:
  // "A1,B2" is cut at i = 2 and i = 5. An empty piece, as after a trailing comma, fails to parse,
  // and one failure rejects the whole list.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      if (text[i] == '\'') quoted = !quoted;  // doubled apostrophes toggle twice
      if (quoted || text[i] != ',') continue;
    }
    auto area = parse_area(text.substr(start, i - start));
    if (!area) return std::nullopt;
    areas.push_back(std::move(*area));
    start = i + 1;
  }
  if (areas.empty()) return std::nullopt;
  return areas;
}

std::string quote_sheet_name(std::string_view name) {
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::string defined_range_value(std::string_view text, std::string_view sheet, bool print_titles) {
  auto areas = parse_defined_areas(text);
  // Unparsed titles pass through unchanged, while an unparsed area is still made absolute and
  // given the sheet's name.
  if (!areas) return print_titles ? std::string(text) : quote_sheet_name(sheet) + "!" + make_absolute_range(text);
  std::string out;
  for (const DefinedArea& a : *areas) {
    if (!out.empty()) out += ',';
    // An area's own sheet prefix wins over the sheet passed in. With sheet S, "1:2" becomes
    // 'S'!$1:$2.
    out += quote_sheet_name(a.sheet ? std::string_view(*a.sheet) : sheet);
    out += '!';
    append_abs(out, a.first_col, a.first_row);
    if (a.kind != DefinedArea::Kind::Cell) {
      out += ':';
      append_abs(out, a.last_col, a.last_row);
    }
  }
  return out;
}

void append_sheet_defined_names(const SheetModel& s, std::uint32_t local, std::vector<DefinedNameSpec>& names) {
  if (s.auto_filter)
    names.push_back({"_FilterDatabase",
                     quote_sheet_name(s.name) + "!" + make_absolute_range(format_range_a1(s.auto_filter->range)), local,
                     true});
  if (s.print_titles) names.push_back({"Print_Titles", defined_range_value(*s.print_titles, s.name, true), local, false});
  if (s.print_area) names.push_back({"Print_Area", defined_range_value(*s.print_area, s.name, false), local, false});
}

// The counter runs on across sheets, which keeps cache ids unique in the workbook. Sheets with 2,
// 0 and 1 pivots get {0, 1}, {} and {2}; a sheet without pivots keeps its empty slot, so the
// result can be indexed by sheet.
std::vector<std::vector<PivotCacheEntry>> number_pivot_caches(const std::vector<SheetModel>& sheets) {
  std::vector<std::vector<PivotCacheEntry>> out(sheets.size());
  std::uint64_t k = 0;
  for (std::size_t i = 0; i < sheets.size(); ++i)
    for (std::size_t p = 0; p < sheets[i].pivots.size(); ++p, ++k)
      out[i].push_back(PivotCacheEntry{k, static_cast<std::uint32_t>(k)});
  return out;
}

std::string write_workbook_xml(const WorkbookModel& model, const std::vector<SheetListEntry>& sheets,
                               const std::vector<std::string>& chartsheet_names,
                               const std::vector<PivotCacheEntry>& pivot_caches,
                               const std::vector<std::string>& pivot_cache_rel_ids) {
  std::string out;
  out.reserve(1024);
  out += kXmlDecl;
  out += "\n<workbook xmlns=\"";
  out += kNsMain;
  out += "\" xmlns:r=\"";
  out += kNsRel;
  out += "\">";
  out += model.date1904 ? "<workbookPr date1904=\"1\"/>" : "<workbookPr/>";
  if (model.lock_structure) out += "<workbookProtection lockStructure=\"1\"/>";
  out += "<bookViews><workbookView activeTab=\"";
  write_u64(out, model.active_tab);
  out += "\"/></bookViews><sheets>";
  // Shared by worksheets, chart sheets and external links in that order, and the workbook's
  // relationships must be numbered the same way. Two sheets, a chart sheet and a link take rId1 to
  // rId4.
  std::uint64_t r = 1;
  auto sheet_element = [&](const std::string& name, std::uint8_t visibility) {
    out += "<sheet name=\"";
    escape_xml(out, name, true);
    out += "\" sheetId=\"";
    write_u64(out, r);
    out += '"';
    if (visibility == 1) out += " state=\"hidden\"";
    if (visibility == 2) out += " state=\"veryHidden\"";
    out += " r:id=\"rId";
    write_u64(out, r);
    out += "\"/>";
    ++r;
  };
  for (const SheetListEntry& s : sheets) sheet_element(s.name, s.visibility);
  for (const std::string& c : chartsheet_names) sheet_element(c, 0);
  out += "</sheets>";
  if (!model.external_links.empty()) {
    out += "<externalReferences>";
    for (std::size_t i = 0; i < model.external_links.size(); ++i, ++r) {
      out += "<externalReference r:id=\"rId";
      write_u64(out, r);
      out += "\"/>";
    }
    out += "</externalReferences>";
  }
  // Copied because the model is const and the sheets' names are added. Their local index is a
  // position in model.sheets, so the sheets argument must list the worksheets in that same order
  // for localSheetId to point at the right one.
  std::vector<DefinedNameSpec> names = model.defined_names;
  for (std::size_t i = 0; i < model.sheets.size(); ++i)
    append_sheet_defined_names(model.sheets[i], static_cast<std::uint32_t>(i), names);
  if (!names.empty()) {
    out += "<definedNames>";
    for (const DefinedNameSpec& d : names) write_defined_name(out, d);
    out += "</definedNames>";
  }
  out += "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/>";
  if (!pivot_caches.empty()) {
    out += "<pivotCaches>";
    // Entries and relationship ids are paired by position, and the loop stops at the shorter list.
    for (std::size_t j = 0; j < pivot_caches.size() && j < pivot_cache_rel_ids.size(); ++j) {
      out += "<pivotCache cacheId=\"";
      write_u64(out, pivot_caches[j].cache_id);
      out += "\" r:id=\"";
      out += pivot_cache_rel_ids[j];
      out += "\"/>";
    }
    out += "</pivotCaches>";
  }
  out += "</workbook>";
  return out;
}

}  // namespace movir::write
