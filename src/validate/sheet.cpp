/*
 * Checks the inflated worksheet parts of a workbook and appends what it finds to the report, with
 * the edits that would repair it when the caller wants them. check_workbook_parts sizes the shared
 * tables and lists the sheet names once, then sends each worksheet through check_worksheet_xml.
 * There one SheetScan carries the state of the cell walk: the walk must come first, because the
 * dimension check needs the ranges it gathers. The checks after it read columns, validations,
 * conditional formats and merges through SheetElements. Edits name an element by its attribute
 * text instead of a byte offset, so they stay usable after earlier edits moved the bytes.
 */
#include "validate/sheet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "ooxml/plainxml.h"
#include "ooxml/bytefind.h"
#include "ooxml/cellwalk.h"
#include "ooxml/decode.h"
#include "ooxml/limits.h"
#include "ooxml/overlap.h"
#include "ooxml/sheettext.h"
#include "ooxml/xml.h"
#include "package/parttext.h"
#include "package/rels.h"
#include "package/sst.h"
#include "turbo/meta/workbook.h"
#include "util/cancel.h"
#include "util/utf8.h"
#include "validate/elements.h"
#include "validate/xml.h"

namespace movir::validate {

using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::uint32_t kGridRows = kMaxRows;
constexpr std::uint32_t kGridCols = kMaxCols;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_element_name_char(char c) { return is_ascii_letter(c) || is_digit(c) || c == '-' || c == '_'; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_blank(std::string_view s) { return std::all_of(s.begin(), s.end(), is_blank); }

// Folds ASCII letters and compares other bytes as they are: "data" equals "DATA", while a
// non-ASCII letter must match in its own case.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Counts occurrences that do not overlap. The needle must not be empty, since the search moves on
// by its length.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The region after the ">" of the first `open` start tag up to the first
// `close` after it (the end of the text when there is none).
std::optional<std::string_view> table_region(std::string_view text, std::string_view open, std::string_view close) {
  const std::size_t lt = text.find(open);
  if (lt == npos) return std::nullopt;
  const std::size_t gt = find_tag_end(text, lt);
  // A start tag without an end gives an empty region, which counts as no entries, apart from
  // nullopt for a table that is absent.
  if (gt == npos) return std::string_view();
  const std::string_view rest = text.substr(gt + 1);
  const std::size_t end = rest.find(close);
  return end == npos ? rest : rest.substr(0, end);
}

TableCounts table_counts(const LoadedParts& parts) {
  // A count left at 0 means the size is unknown: the index checks skip a table of size 0, so a
  // missing part does not turn every index into a finding.
  TableCounts counts;
  // The strings and formats the readers read; a part they refuse (reported
  // as not well-formed) is counted as written.
  if (const auto* sst = loaded_part(parts, "xl/sharedStrings.xml")) {
    const std::string_view text = as_text(*sst);
    if (auto read = count_shared_strings(text)) {
      counts.shared_strings = *read;
    } else {
      for (std::size_t at = find_bytes(text, "<si"); at != npos; at = find_bytes(text, "<si", at + 3)) {
        const std::size_t next = at + 3;
        // The byte after "<si" must end the name, so "<si>" and "<si/>" count and a longer name
        // starting with si does not. A text cut right after "<si" still counts it.
        if (next >= text.size() || text[next] == ' ' || text[next] == '/' || text[next] == '>') ++counts.shared_strings;
      }
    }
  }
  if (const auto* styles = loaded_part(parts, "xl/styles.xml")) {
    const auto plain = package::part_as_read(as_text(*styles));
    // A view of `plain`, which has to stay in scope until both regions are counted.
    const std::string_view text = plain.view();
    // The region starts after the table's own start tag. For the formats below this matters:
    // "<dxfs" itself begins with "<dxf" and would otherwise be counted as one.
    if (auto xfs = table_region(text, "<cellXfs", "</cellXfs>")) counts.cell_formats = count_occurrences(*xfs, "<xf");
    if (auto dxfs = table_region(text, "<dxfs", "</dxfs>")) counts.dxfs = count_occurrences(*dxfs, "<dxf");
  }
  return counts;
}

std::vector<std::string> sheet_names(const LoadedParts& parts) {
  std::vector<std::string> names;
  // The loop binds to a member of the returned workbook, which keeps the whole temporary alive
  // until the loop ends, so its names can be moved out.
  for (SheetEntry& s : loaded_workbook(parts).sheets) names.push_back(std::move(s.name));
  return names;
}

// The first close tag at or after `from` whose local name is `local`, as
// [start, end) of "</...>".
std::pair<std::size_t, std::size_t> find_close_local(std::string_view text, std::size_t from, std::string_view local) {
  for (std::size_t at = text.find("</", from); at != npos; at = text.find("</", at + 2)) {
    std::size_t i = at + 2;
    // Moves past each colon, so "</x:row >" is compared as "row". Blanks may stand between the
    // name and ">"; with anything else there the search goes on.
    std::size_t name_start = i;
    while (i < text.size() && text[i] != '>' && !is_blank(text[i])) {
      if (text[i] == ':') name_start = i + 1;
      ++i;
    }
    if (text.substr(name_start, i - name_start) != local) continue;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i < text.size() && text[i] == '>') return {at, i + 1};
  }
  return {npos, npos};
}

// A missing attribute and one that is not a plain 32-bit number both give nothing, and the checks
// below then leave the element alone.
std::optional<std::uint32_t> attribute_number(std::string_view tag, std::string_view name) {
  const auto raw = tag_attribute_value(tag, name);
  if (!raw) return std::nullopt;
  return parse_u32(*raw);
}

RefRange bounding(const RefRange& a, const RefRange& b) {
  return {std::min(a.first_row, b.first_row), std::min(a.first_col, b.first_col), std::max(a.last_row, b.last_row),
          std::max(a.last_col, b.last_col)};
}

// Edges are inclusive: a range covers itself.
bool covers(const RefRange& outer, const RefRange& inner) {
  return outer.first_row <= inner.first_row && outer.first_col <= inner.first_col &&
         inner.last_row <= outer.last_row && inner.last_col <= outer.last_col;
}

// Whether a cell holds a value or a formula: a formula element (also the
// bodiless one of a shared formula), an inline string, or a value with
// text. A cell with formatting only has none.
bool holds_value(const cellwalk::Body& body) {
  return body.formula_attrs || body.inline_string || (body.value && body.value.begin != body.value.end);
}

// Cells seen so far, for the duplicate test. Cells usually arrive in
// ascending (row, column) order; those are kept as runs of consecutive
// columns, so a full sheet costs one record per row rather than one per cell.
// Only cells that go backwards reach the open-addressing set.
class SeenCells {
 public:
  // False when the cell was seen before.
  bool insert(std::uint32_t row, std::uint32_t col) {
    // The row fills the upper half, so comparing keys compares rows first and columns second: the
    // last column of row 1 is still below the first of row 2.
    const std::uint64_t key = (std::uint64_t{row} << 32) | col;
    if (!any_ || key > max_key_) {
      // A1, B1, C1 become one run of columns 1 to 3, and E1 after them starts a run of its own. A
      // later D1 is below the highest key, lies in no run and goes to the set, where a second D1
      // is recognised.
      if (any_ && !runs_.empty() && runs_.back().row == row && runs_.back().last_col + 1 == col) {
        runs_.back().last_col = col;
      } else {
        runs_.push_back({row, col, col});
      }
      max_key_ = key;
      any_ = true;
      return true;
    }
    // A cell that goes backwards may have been seen in either place: in a run, or as an earlier
    // backward cell in the set.
    if (in_runs(row, col)) return false;
    return set_insert(key);
  }

 private:
  struct Run {
    std::uint32_t row, first_col, last_col;
  };

  bool in_runs(std::uint32_t row, std::uint32_t col) const {
    // Runs were made in ascending key order, so they are sorted and disjoint.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), std::pair{row, col}, [](const auto& key, const Run& r) {
      return key.first < r.row || (key.first == r.row && key.second < r.first_col);
    });
    // The search gave the first run that starts after the cell, so just the run before it can hold
    // the cell. With runs 1 to 3 and 5 to 5 in row 1, column 4 steps back to the first run and
    // fails on its last column.
    if (it == runs_.begin()) return false;
    --it;
    return it->row == row && col <= it->last_col;
  }

  static std::size_t slot_of(std::uint64_t key, std::size_t mask) {
    // The upper half of the product depends on both row and column; the lower half would depend on
    // the column alone and pile up the cells of one column. The table size is a power of two, so
    // `mask` keeps the slot inside it.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
  }

  // Keys are never 0 (rows start at 1), so 0 marks an empty slot.
  bool set_insert(std::uint64_t key) {
    // At most half of the slots are ever taken, so the probe below is sure to meet an empty one
    // and end. An empty table grows to 64 slots here, and with 32 keys in it the next call doubles
    // it to 128.
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
      if (slots_[i] == key) return false;
      if (slots_[i] == 0) {
        slots_[i] = key;
        ++used_;
        return true;
      }
    }
  }

  // Every key has to be placed anew because its slot depends on the mask. The old keys are
  // distinct, so they are not compared, and `used_` keeps its value.
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint64_t k : old) {
      if (k == 0) continue;
      std::size_t i = slot_of(k, mask);
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = k;
    }
  }

  std::vector<Run> runs_;
  std::vector<std::uint64_t> slots_;
  std::size_t used_ = 0;
  std::uint64_t max_key_ = 0;
  bool any_ = false;
};

// Everything one worksheet scan carries from cell to cell.
struct SheetScan {
  // The members up to `edits` are filled by position in check_worksheet_xml, so their order
  // matters. The view and the references point at the caller's data, which must outlive the scan.
  std::string_view part;
  const TableCounts& counts;
  const std::vector<std::string>& sheet_names;
  ValidationReport& report;
  std::vector<RepairEdit>* edits;  // null: no repair is recorded
  SeenCells seen;
  bool any_cell = false;
  // Set once `any_cell` is true. It takes in formatted cells without content as well, and is what
  // a wrong dimension is rewritten to.
  RefRange used{};
  // The cells holding a value or formula: the ones a dimension must cover.
  bool any_value = false;
  // Meaningful once `any_value` is true.
  RefRange valued{};
  // Rows numbered below the row before them: (row, the row before).
  std::optional<std::uint32_t> previous_row;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> backward_rows;

  void push(FindingCode code, Severity severity, std::optional<std::string> location, std::string message,
            bool repairable = false) {
    push_finding(report, new_finding(code, severity, part, std::move(location), message, repairable));
  }

  // Whether repairs are recorded: their texts are built only then.
  bool recording() const { return edits != nullptr; }

  // Records a repair for this part. The views are copied into the edit, which outlives the scan.
  // Without a list of edits the call does nothing.
  void record(RepairEditKind kind, std::string_view element, std::string_view attribute, std::string value,
              std::string description, Severity severity, FindingCode code) {
    if (edits == nullptr) return;
    edits->push_back(RepairEdit{kind, std::string(element), std::string(attribute), std::move(value), std::string(part),
                               std::move(description), severity, code});
  }

  // The reference is checked first because it yields the position the later steps use. A cell
  // whose reference is refused still has its value, style, string index and formula checked.
  void check_cell(const cellwalk::Tag& row, const cellwalk::Tag& tag, const cellwalk::Body& body,
                  std::string_view text) {
    const auto cell = check_reference(row, tag);
    // A duplicate still returns its position and counts here; a cell with an unreadable or
    // out-of-grid reference does not widen the range.
    if (cell && holds_value(body)) {
      const RefRange one{cell->row, cell->col, cell->row, cell->col};
      valued = any_value ? bounding(valued, one) : one;
      any_value = true;
    }
    check_value(tag, body, text, cell);
    // Indexes start at 0, so with 5 formats s=4 passes and s=5 is reported. A style that is absent
    // or not a number is passed over.
    if (auto s = tag.attrs.s.data() ? parse_u32(tag.attrs.s) : std::nullopt;
        s && counts.cell_formats != 0 && *s >= counts.cell_formats) {
      push(FindingCode::StyleIndexOor, Severity::Warning, "s=" + std::to_string(*s),
           "style index " + std::to_string(*s) + " is out of range (" + std::to_string(counts.cell_formats) +
               " cellXfs)");
    }
    if (tag.attrs.t == "s" && body.value) {
      if (auto si = parse_u32(body.value.of(text)); si && counts.shared_strings != 0 && *si >= counts.shared_strings) {
        push(FindingCode::SharedStringIndexOor, Severity::Warning, "si=" + std::to_string(*si),
             "shared-string index " + std::to_string(*si) + " is out of range (" +
                 std::to_string(counts.shared_strings) + " strings)");
      }
    }
    // The missing sheet's name is copied into the finding as it stands, so text that is not valid
    // UTF-8 is not searched.
    if (body.formula_attrs && body.formula.begin != body.formula.end)
      if (const std::string_view f = body.formula.of(text); utf8::valid(f)) check_formula(f);
  }

  // A boolean or number whose text does not read as one: every reader
  // gives the cell no value, where another application may read something.
  void check_value(const cellwalk::Tag& tag, const cellwalk::Body& body, std::string_view text,
                   const std::optional<RefCell>& cell) {
    if (!body.value || body.value.begin == body.value.end) return;
    const std::string_view t = tag.attrs.t.data() ? tag.attrs.t : std::string_view();
    const bool boolean = t == "b";
    // A cell without a type is read as a number, like one of type "n". The other types hold text
    // or an index, which this check does not judge.
    if (!boolean && !t.empty() && t != "n") return;
    const std::string_view v = body.value.of(text);
    if (boolean ? cellwalk::cell_boolean(v).has_value() : cellwalk::cell_number(v).has_value()) return;
    // The parsed position is preferred; failing that the reference as written is shown, and a cell
    // with neither is described as having none.
    std::optional<std::string> location;
    if (cell) location = format_ref_cell(*cell);
    else if (tag.attrs.r.data()) location = lossy_text(tag.attrs.r);
    // May back the decoded view, so it has to live until lossy_text has made its copy.
    std::string scratch;
    std::string shown = lossy_text(decode_xml_entities(v, scratch).view());
    if (shown.size() > 40) {
      // Limits the excerpt to 40 bytes without splitting a character: while the first byte to be
      // dropped is a UTF-8 continuation byte, the cut moves back. A two-byte character at bytes 39
      // and 40 gives a cut at 39.
      std::size_t cut = 40;
      while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
      shown.resize(cut);
      shown += "...";
    }
    push(FindingCode::InvalidCellValue, Severity::Warning, location,
         "cell " + location.value_or("without a reference") + " holds \"" + shown + "\", which does not read as " +
             (boolean ? "a boolean (1, 0, true or false)" : "a number") + "; every reader gives it no value");
  }

  // A row whose number is below the previous row's, reported once the
  // cells' findings are (report_row_order). The walk numbers the rows: one
  // without r follows the one before it.
  void check_row_order(const cellwalk::Tag& row) {
    if (!row.numbered || row.number > 0xFFFFFFFFu) return;
    const auto n = static_cast<std::uint32_t>(row.number);
    // The comparison is with the row just before, not with the highest so far: rows 5, 3, 4 give
    // one finding, for 3 after 5. Two rows of the same number are not reported here.
    if (previous_row && n < *previous_row) backward_rows.emplace_back(n, *previous_row);
    previous_row = n;
  }

  void report_row_order() {
    for (const auto& [row, before] : backward_rows) {
      const std::string a = std::to_string(row), b = std::to_string(before);
      push(FindingCode::RowOutOfOrder, Severity::Warning, "row " + a + " after row " + b,
           "row " + a + " appears after row " + b);
    }
  }

  // The cell's position when its reference is valid and inside the grid. A
  // cell without r is where the walk places it: after the cell before it,
  // in its row.
  std::optional<RefCell> check_reference(const cellwalk::Tag& row, const cellwalk::Tag& tag) {
    const auto raw = tag.attrs.r.data() ? std::optional<std::string_view>(tag.attrs.r) : std::nullopt;
    std::optional<RefCell> cell;
    if (!raw) {
      // Holds a 64-bit count at the 32-bit maximum. Plain narrowing would turn 4294967297 into 1,
      // a cell inside the grid, where the clamped value is caught by the grid test below.
      const auto clamp = [](std::uint64_t n) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFFu)); };
      cell = RefCell{clamp(row.number), clamp(tag.column)};
    } else {
      // Its blanks collapsed, as every reader reads it.
      std::string_view r = *raw;
      while (!r.empty() && is_blank(r.front())) r.remove_prefix(1);
      while (!r.empty() && is_blank(r.back())) r.remove_suffix(1);
      cell = parse_ref_cell(r);
    }
    // The branch for a cell without r sets a position, so a missing one here means that `raw`
    // holds text that did not parse.
    if (!cell) {
      std::string text = lossy_text(*raw);
      push(FindingCode::InvalidCellRef, Severity::Warning, text, "could not parse cell reference " + text);
      return std::nullopt;
    }
    // Such a cell is left out of the used range and of the duplicate test, so one stray reference
    // cannot stretch the rewritten dimension.
    if (cell->col > kGridCols || cell->row > kGridRows) {
      std::string text = raw ? lossy_text(*raw) : format_ref_cell(*cell);
      push(FindingCode::CellOutOfGrid, Severity::Error, text,
           "cell " + text + " is outside the " + std::to_string(kGridRows) + " x " + std::to_string(kGridCols) +
               " grid");
      return std::nullopt;
    }
    if (!any_cell) {
      used = {cell->row, cell->col, cell->row, cell->col};
      any_cell = true;
    } else {
      used.first_row = std::min(used.first_row, cell->row);
      used.first_col = std::min(used.first_col, cell->col);
      used.last_row = std::max(used.last_row, cell->row);
      used.last_col = std::max(used.last_col, cell->col);
    }
    if (seen.insert(cell->row, cell->col)) return cell;
    // The edit compares this text with the attribute, so a written reference is kept in its own
    // spelling, with any "$" or lower case. Each duplicate records one removal of the last match:
    // three cells written A1 give two removals and the first stays. No other edit is recorded
    // during the walk, so these stand next to each other and repair can apply them as one run.
    std::string text = raw ? lossy_text(*raw) : format_ref_cell(*cell);
    push(FindingCode::DuplicateCell, Severity::Error, text, "duplicate cell reference " + text, true);
    if (recording())
      record(RepairEditKind::DropLastMatch, "c", "r", text, "dropped duplicate cell " + text + " (kept first)",
             Severity::Error, FindingCode::DuplicateCell);
    return cell;
  }

  // Sheet names written before "!" that the workbook does not have. Quoted
  // names and external references are not looked at, and neither is text
  // inside string literals.
  void check_formula(std::string_view f) {
    bool in_string = false;
    for (std::size_t i = 0; i < f.size(); ++i) {
      const char c = f[i];
      // A doubled quote inside a literal switches the state off and on again, so the text after it
      // still counts as part of the string.
      if (c == '"') {
        in_string = !in_string;
        continue;
      }
      if (c == '&' && f.substr(i).starts_with("&quot;")) {
        in_string = !in_string;
        // With the step of the loop this passes the six characters of the entity.
        i += 5;
        continue;
      }
      if (in_string || c != '!') continue;
      // A reference goes on with a letter or "$" after the mark. This leaves out error values: in
      // "#REF!+1" the mark is followed by "+".
      if (i + 1 >= f.size() || !(is_ascii_letter(f[i + 1]) || f[i + 1] == '$')) continue;
      // Walks back from the mark over the characters an unquoted name may hold: in "1+Sales!A1" it
      // stops at "+" and the name is Sales.
      std::size_t start = i;
      char stop = 0;
      while (start > 0) {
        const char p = f[start - 1];
        const auto u = static_cast<unsigned char>(p);
        // An unquoted sheet name holds no blank; its non-ASCII letters are
        // UTF-8 bytes above 0x7F, taken whole.
        if (is_ascii_letter(p) || is_digit(p) || p == '.' || p == '_' || p == '$' || u > 0x7F) {
          --start;
          continue;
        }
        // For a quoted name the walk takes in the closing quote and ends, so trimming the quotes
        // leaves an empty name, which is skipped. Any other character is remembered in `stop`: in
        // "[1]Data!A1" it is "]", which marks an external reference.
        if (p == '\'') --start;
        else stop = p;
        break;
      }
      std::string_view name = f.substr(start, i - start);
      while (!name.empty() && name.front() == '\'') name.remove_prefix(1);
      while (!name.empty() && name.back() == '\'') name.remove_suffix(1);
      if (name.empty() || name.find('[') != npos || stop == ']') continue;
      // Sheet names match without regard to ASCII case, so "sales!A1" finds a sheet called Sales.
      const bool known = std::any_of(sheet_names.begin(), sheet_names.end(),
                                     [&](const std::string& s) { return ascii_iequal(s, name); });
      if (known) continue;
      std::string text(name);
      push(FindingCode::FormulaMissingSheet, Severity::Warning, text,
           "formula references sheet '" + text + "' which does not exist");
    }
  }
};

void scan_cells(std::string_view text, bool well_formed, SheetScan& scan) {
  walk_cells(
      text, well_formed,
      [&](const cellwalk::Tag& row) {
        scan.check_row_order(row);
        return true;
      },
      [&](const cellwalk::Tag& row, const cellwalk::Tag& c, const cellwalk::Body& body) {
        // A body holds offsets, so it must be resolved against the very text that is walked.
        scan.check_cell(row, c, body, text);
      });
}

// The declared dimension: the ref of the <dimension> element. The element
// is optional, and one without a ref, or with one that does not parse,
// declares nothing.
std::optional<WrittenRange> declared_dimension(const SheetElements& elements) {
  std::optional<std::string_view> first;
  elements.each("dimension", [&](std::string_view text, std::size_t lt) {
    // Later dimension elements are ignored; the walk over the elements cannot be stopped early.
    if (!first) first = start_tag_at(text, lt);
  });
  if (!first) return std::nullopt;
  return range_attribute(*first, "ref");
}

// A declared dimension must cover every cell that holds a value or formula;
// what else it covers (rows and columns with formatting only, merged areas,
// commented cells) is the writer's choice. Repair rewrites it to the used
// range.
void check_dimension(const std::optional<WrittenRange>& declared, SheetScan& scan) {
  // The test uses the cells with content, the rewrite the wider used range. With values in A1 and
  // C3 and a formatted cell in D4, a declared A1:C3 passes, while A1:B2 is reported and rewritten
  // to A1:D4.
  if (!declared || !scan.any_value || covers(declared->range, scan.valued)) return;
  // A cell holding a value has a valid reference, so scan.used is set.
  const std::string to = format_ref_range(scan.used);
  const std::string from = format_ref_range(declared->range);
  scan.push(FindingCode::DimensionMismatch, Severity::Warning, declared->text,
            "declared dimension " + from + " disagrees with actual used range " + to, true);
  if (scan.recording())
    scan.record(RepairEditKind::SetAttribute, "dimension", "ref", to, "rewrote <dimension> from " + from + " to " + to,
                Severity::Warning, FindingCode::DimensionMismatch);
}

void check_col_ranges(const SheetElements& elements, SheetScan& scan) {
  elements.each("col", [&](std::string_view text, std::size_t lt) {
    const std::string_view tag = start_tag_at(text, lt);
    const auto min = attribute_number(tag, "min");
    const auto max = attribute_number(tag, "max");
    // Equal bounds describe a single column and are fine; min=5 max=3 is reported.
    if (!min || !max || *max >= *min) return;
    const std::string a = std::to_string(*min), b = std::to_string(*max);
    scan.push(FindingCode::InvertedColRange, Severity::Warning, "min=" + a + " max=" + b,
              "col range min=" + a + " is greater than max=" + b, true);
    if (scan.recording())
      scan.record(RepairEditKind::DropFirstMatch, "col", "min", a, "dropped inverted <col min=" + a + " max=" + b + ">",
                  Severity::Warning, FindingCode::InvertedColRange);
  });
}

// The sheet's own validations and those of Excel's extension list, which
// keeps a validation's range in a child element.
void check_validations(const SheetElements& elements, SheetScan& scan) {
  // One finding and one edit stand for all the empty validations of the sheet, because the edit
  // removes every such element in a single pass.
  bool any_empty = false;
  elements.each_also_in("dataValidation", kX14Namespace, [&](std::string_view text, std::size_t lt) {
    if (!has_nonblank_value(text, lt, "sqref")) any_empty = true;
  });
  if (!any_empty) return;
  scan.push(FindingCode::EmptyValidationSqref, Severity::Warning, std::nullopt, "data validation with an empty sqref",
            true);
  if (!scan.recording()) return;
  scan.record(RepairEditKind::DropEmptyAttribute, "dataValidation", "sqref", "",
              "dropped data validation(s) with an empty sqref", Severity::Warning, FindingCode::EmptyValidationSqref);
  // Refers to the edit recorded just above. Without the further namespace the repair would pass
  // over the extension's elements, which the search above does look at.
  scan.edits->back().also_namespace = kX14Namespace;
}

void check_dxf_indexes(const SheetElements& elements, SheetScan& scan) {
  elements.each("cfRule", [&](std::string_view text, std::size_t lt) {
    const auto id = attribute_number(start_tag_at(text, lt), "dxfId");
    // With 3 formats the indexes 0 to 2 pass. Nothing is repaired here: the finding is recorded
    // without an edit.
    if (!id || scan.counts.dxfs == 0 || *id < scan.counts.dxfs) return;
    scan.push(FindingCode::DxfIndexOor, Severity::Warning, "dxfId=" + std::to_string(*id),
              "conditional-format dxfId " + std::to_string(*id) + " is out of range (" +
                  std::to_string(scan.counts.dxfs) + " dxfs)");
  });
}

void check_merges(const std::vector<WrittenRange>& merges, SheetScan& scan) {
  // Filled in the order of `merges`, so an index from the overlap search addresses both lists.
  std::vector<A1Area> ranges;
  ranges.reserve(merges.size());
  for (const WrittenRange& m : merges) ranges.push_back(as_area(m.range));
  // The later one of each overlapping pair (by first row, then in document
  // order) is reported, once per earlier merge it overlaps. It is removed
  // once: a removal per pair would remove as many elements written like it,
  // so n copies of one merge would all go (where n - 1 should) and leave n
  // squared repairs to carry out.
  std::size_t last = merges.size();  // the later merge of the last pair
  std::string mine;                  // its range, written at its first overlap: most merges have none
  for_each_overlap(ranges, {}, [&](OverlapItem earlier, OverlapItem later) {
    const WrittenRange& m = merges[later.index];
    // Relies on the pairs of one later merge arriving together: a removal is recorded whenever the
    // index changes. For A1:B2, B2:C3 and A1:C3, the merge B2:C3 starts lowest and is the later
    // one of two pairs, which gives two findings and one removal for it.
    if (later.index != last) {
      last = later.index;
      mine = format_ref_range(m.range);
      if (scan.recording())
        scan.record(RepairEditKind::DropFirstMatch, "mergeCell", "ref", mine, "dropped overlapping merge " + mine,
                    Severity::Error, FindingCode::OverlappingMerge);
    }
    scan.push(FindingCode::OverlappingMerge, Severity::Error, m.text,
              "merged range " + mine + " overlaps " + format_ref_range(merges[earlier.index].range) +
                  "; Excel silently drops one and data is lost",
              true);
    return true;
  });
}

struct MarkerNeedle {
  std::string_view text;
  std::uint32_t bit;
};

// The blank at the end belongs to the needle and keeps longer element names that begin alike from
// matching.
constexpr MarkerNeedle kAngleMarkers[] = {
    {"<drawing ", kDrawingUse},
    {"<hyperlink ", kHyperlinkUse},
    {"<tablePart ", kTablePartUse},
    {"<pivotTable ", kPivotTableUse},
};
// The prefixed cell has three needles, one for each byte that may end its name, so ":cols" does
// not pass for a cell. All three set the same bit.
constexpr MarkerNeedle kColonMarkers[] = {
    {":c ", kPrefixedCell},           {":c>", kPrefixedCell},           {":c/", kPrefixedCell},
    {":drawing ", kDrawingUse},       {":hyperlink ", kHyperlinkUse}, {":tablePart ", kTablePartUse},
    {":pivotTable ", kPivotTableUse},
};

// Every needle of `needles` (all starting with `lead`) found in `text`. The
// needles are indexed by their second byte, so each `lead` costs one table
// look-up and, rarely, a comparison.
template <std::size_t N>
std::uint32_t scan_needles(std::string_view text, char lead, const MarkerNeedle (&needles)[N]) {
  // The sets of needles below are 16-bit masks with one bit per needle.
  static_assert(N <= 16);
  std::array<std::uint16_t, 256> by_second{};
  for (std::size_t i = 0; i < N; ++i) by_second[static_cast<unsigned char>(needles[i].text[1])] |= 1u << i;
  std::uint32_t found = 0;
  // The needles not found yet; with 4 of them it starts as 15. Once it is 0 the rest of the text
  // cannot add anything and the search stops.
  std::uint16_t open = static_cast<std::uint16_t>((1u << N) - 1);
  cancel::Every look(65536);
  for (std::size_t at = bytes::find_byte(text, lead, 0, text.size()); at != npos && open != 0;
       at = bytes::find_byte(text, lead, at + 1, text.size())) {
    look.step();
    if (at + 1 >= text.size()) break;
    // Visits the needles that share this second byte and are still open, lowest bit first; `m &= m
    // - 1` clears the bit just handled. For ":c" that is up to three needles.
    for (std::uint16_t m = by_second[static_cast<unsigned char>(text[at + 1])] & open; m != 0; m &= m - 1) {
      const std::size_t i = static_cast<std::size_t>(__builtin_ctz(m));
      const std::string_view needle = needles[i].text;
      if (text.size() - at < needle.size()) continue;
      // The first two bytes are known to match, from the lead and from the table.
      std::size_t k = 2;
      while (k < needle.size() && text[at + k] == needle[k]) ++k;
      if (k == needle.size()) {
        found |= needles[i].bit;
        open &= static_cast<std::uint16_t>(~(1u << i));
      }
    }
  }
  return found;
}

}  // namespace

std::uint32_t scan_markers(std::string_view text) {
  // Works on raw bytes without parsing, so a set bit says that the spelling occurs somewhere,
  // which may also be in a comment or in text.
  return scan_needles(text, '<', kAngleMarkers) | scan_needles(text, ':', kColonMarkers);
}

// Accepts one leading "+" and leading zeros; an empty text, a sign alone, "-1" and blanks give
// nothing. The limit is tested at every digit, so the 64-bit value cannot overflow on a long text:
// 4294967295 is read and 4294967296 refused.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Reads letters and then a row, with "$" allowed before either. The result may lie outside the
// grid; callers that care test that themselves.
std::optional<RefCell> parse_ref_cell(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == '$') ++i;
  std::uint64_t col = 0;
  const std::size_t letters = i;
  while (i < text.size() && is_ascii_letter(text[i])) {
    // Letters are digits of base 26 that run from 1 to 26: AB is 1 * 26 + 2 = 28.
    col = col * 26 + static_cast<std::uint64_t>(ascii_upper(text[i]) - 'A' + 1);
    if (col > UINT32_MAX) return std::nullopt;
    ++i;
  }
  if (i == letters) return std::nullopt;
  while (i < text.size() && text[i] == '$') ++i;
  const auto row = parse_u32(text.substr(i));
  // Rows start at 1. SeenCells relies on that too, since it uses the key 0 for an empty slot.
  if (!row || *row < 1) return std::nullopt;
  return RefCell{*row, static_cast<std::uint32_t>(col)};
}

// Reads one cell or two corners. "A1:B2:C3" fails because the second part does not parse, and
// whole columns such as "A:C" fail for want of a row.
std::optional<RefRange> parse_ref_range(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (char c : text)
    if (c != '$') plain.push_back(c);
  if (plain.empty()) return std::nullopt;
  const std::size_t colon = plain.find(':');
  const std::string_view whole(plain);
  if (colon == 0 || (colon != npos && colon + 1 == plain.size())) return std::nullopt;
  const auto a = parse_ref_cell(colon == npos ? whole : whole.substr(0, colon));
  if (!a) return std::nullopt;
  RefCell b = *a;
  if (colon != npos) {
    const auto second = parse_ref_cell(whole.substr(colon + 1));
    if (!second) return std::nullopt;
    b = *second;
  }
  // The corners may be given in either order: "C3:A1" yields the same range as "A1:C3".
  return RefRange{std::min(a->row, b.row), std::min(a->col, b.col), std::max(a->row, b.row), std::max(a->col, b.col)};
}

std::string format_ref_cell(RefCell cell) {
  char letters[8];
  std::size_t n = 0;
  // Produces the letters from the last to the first, hence the reversal below. The step uses c - 1
  // because there is no zero digit: 28 gives B, then 27 / 26 = 1 gives A, which reads AB. Seven
  // letters are enough for any 32-bit column.
  for (std::uint32_t c = cell.col; c > 0 && n < sizeof letters; c = (c - 1) / 26)
    letters[n++] = static_cast<char>('A' + (c - 1) % 26);
  std::string out(letters, n);
  std::reverse(out.begin(), out.end());
  return out + std::to_string(cell.row);
}

std::string format_ref_range(const RefRange& r) {
  const std::string first = format_ref_cell({r.first_row, r.first_col});
  // A range of one cell is written without a colon, as "B2".
  if (r.first_row == r.last_row && r.first_col == r.last_col) return first;
  return first + ":" + format_ref_cell({r.last_row, r.last_col});
}

// Returns the position of the "<" of the first start tag at or after `from` with this local name,
// under any prefix or none. It works on text alone, so it does not tell namespaces apart and also
// sees tags inside comments.
std::size_t find_local_element(std::string_view text, std::size_t from, std::string_view local) {
  if (local.size() >= 3) {
    // A longer name is rare enough to search for itself and look back for
    // its "<" (and prefix), rather than stop at every "<" of the text.
    for (std::size_t at = find_bytes(text, local, from); at != npos; at = find_bytes(text, local, at + 1)) {
      if (at == 0) continue;
      std::size_t lt = at - 1;
      if (text[lt] == ':') {
        std::size_t p = lt;
        while (p > 0 && is_element_name_char(text[p - 1])) --p;
        // Before the colon there must be a prefix that is not empty and directly follows "<":
        // "<x14:sqref" is accepted, "a:sqref" inside a value is not.
        if (p == lt || p == 0 || text[p - 1] != '<') continue;
        lt = p - 1;
      } else if (text[lt] != '<') {
        continue;
      }
      // The name can lie after `from` while its "<" lies before it; such an element started
      // earlier and does not count.
      if (lt < from) continue;
      const std::size_t after = at + local.size();
      // The name must end here, so a search for "col" passes over "<cols".
      if (after == text.size() || is_blank(text[after]) || text[after] == '/' || text[after] == '>') return lt;
    }
    return npos;
  }
  // A name of one or two letters turns up all over the text, so here it is cheaper to stop at each
  // "<" and read the name after it. A close tag gives an empty name, because "/" is no name
  // character.
  for (std::size_t lt = text.find('<', from); lt != npos; lt = text.find('<', lt + 1)) {
    std::size_t i = lt + 1;
    std::size_t name_start = i;
    while (i < text.size() && is_element_name_char(text[i])) ++i;
    if (i < text.size() && text[i] == ':' && i > name_start) {
      name_start = ++i;
      while (i < text.size() && is_element_name_char(text[i])) ++i;
    }
    if (text.substr(name_start, i - name_start) != local) continue;
    if (i == text.size() || is_blank(text[i]) || text[i] == '/' || text[i] == '>') return lt;
  }
  return npos;
}

std::size_t find_unprefixed_element(std::string_view text, std::size_t from, std::string_view local) {
  for (std::size_t at = find_bytes(text, local, from); at != npos; at = find_bytes(text, local, at + 1)) {
    // The "<" must stand directly before the name, so an element with a prefix is passed over.
    if (at == 0 || text[at - 1] != '<' || at - 1 < from) continue;
    const std::size_t after = at + local.size();
    if (after == text.size() || is_blank(text[after]) || text[after] == '/' || text[after] == '>') return at - 1;
  }
  return npos;
}

// Looks for the value in the attribute `name` first and then in the text of child elements with
// that local name, as in "<xm:sqref>A1:A5</xm:sqref>". One value that is not blank is enough.
bool has_nonblank_value(std::string_view text, std::size_t lt, std::string_view name) {
  const std::size_t gt = find_tag_end(text, lt);
  const std::string_view tag = gt == npos ? text.substr(lt) : text.substr(lt, gt - lt + 1);
  if (auto value = tag_attribute_value(tag, name); value && !all_blank(*value)) return true;
  // An element that closes itself, or whose start tag does not end, has no children to look at.
  if (gt == npos || text[gt - 1] == '/') return false;
  std::size_t name_end = lt + 1;
  while (name_end < gt && is_element_name_char(text[name_end])) ++name_end;
  if (name_end < gt && text[name_end] == ':') {
    ++name_end;
    while (name_end < gt && is_element_name_char(text[name_end])) ++name_end;
  }
  // The name without its prefix is what the close tag is searched by; when there is no close tag
  // the body runs to the end of the text.
  std::string_view local = text.substr(lt + 1, name_end - lt - 1);
  if (const std::size_t colon = local.find(':'); colon != npos) local.remove_prefix(colon + 1);
  const std::size_t end = find_close_local(text, gt + 1, local).first;
  const std::string_view body = text.substr(gt + 1, end == npos ? npos : end - gt - 1);
  for (std::size_t at = find_local_element(body, 0, name); at != npos; at = find_local_element(body, at + 1, name)) {
    const std::size_t child_gt = find_tag_end(body, at);
    if (child_gt == npos || body[child_gt - 1] == '/') continue;
    // The child's text is taken up to the next tag; blanks alone there do not count as a value.
    const std::size_t stop = body.find('<', child_gt + 1);
    if (!all_blank(body.substr(child_gt + 1, stop == npos ? npos : stop - child_gt - 1))) return true;
  }
  return false;
}

std::string_view start_tag_at(std::string_view text, std::size_t lt) {
  const std::size_t gt = find_tag_end(text, lt);
  return gt == npos ? text.substr(lt) : text.substr(lt, gt - lt + 1);
}

// Keeps the range with its spelling: the checks calculate with the one, and findings show the
// other.
std::optional<WrittenRange> range_attribute(std::string_view tag, std::string_view name) {
  const auto value = tag_attribute_value(tag, name);
  if (!value) return std::nullopt;
  const auto range = parse_ref_range(*value);
  if (!range) return std::nullopt;
  return WrittenRange{*range, lossy_text(*value)};
}

SheetElements::SheetElements(std::string_view text, std::optional<std::size_t> data_end) {
  if (auto around = data_end ? sheettext::plain_around(text, *data_end) : sheettext::plain_around(text)) {
    // Moved into the member before the spans are taken, since they view what the member holds.
    // When the text cannot be divided, the single span views the caller's text, which must then
    // outlive this object.
    around_ = std::move(around).value();
    spans_ = {around_->head(), around_->tail()};
  } else {
    spans_ = {text};
  }
}

void SheetElements::each_also_in(std::string_view local, std::string_view ns,
                                 const std::function<void(std::string_view, std::size_t)>& fn) const {
  if (!around_) {
    // The undivided text is searched by `each`, which is given no namespace to compare.
    each(local, fn);
    return;
  }
  // A cheap search first: most of the work below is resolving namespaces, which is wasted when the
  // name occurs in no span.
  if (std::none_of(spans_.begin(), spans_.end(), [&](std::string_view s) { return find_bytes(s, local) != npos; }))
    return;
  // A prefixed element is placed by the declarations in force where it
  // stands, which the text before the cell data may make.
  cancel::Every look(16384);
  ElementWalk walk(spans_.front());
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    if (i > 0) walk.go_on_in(spans_[i]);
    while (const auto e = walk.next()) {
      look.step();
      // An element without a prefix is taken whatever its namespace, a prefixed one when it
      // belongs to `ns`. The position counts from the start of its span, which is why the span is
      // passed along.
      if (e->local == local && (!e->prefixed || e->ns == ns)) fn(spans_[i], e->lt);
    }
  }
}

const SheetElements& SheetElementsCache::of(const std::string& name, std::string_view text) {
  // The part name alone is the key: on a hit `text` is not looked at, so a cache must be used with
  // one text per part. The elements are held by pointer, so a returned reference stays good while
  // further parts are added.
  auto it = read_.find(name);
  if (it == read_.end())
    it = read_.emplace(name, std::make_unique<SheetElements>(text, cell_data_end(ends_, name))).first;
  return *it->second;
}

std::vector<WrittenRange> collect_merges(const SheetElements& elements) {
  std::vector<WrittenRange> merges;
  elements.each("mergeCell", [&](std::string_view text, std::size_t lt) {
    // A merge without a readable ref is left out, so positions in the result need not be those of
    // the elements in the part.
    if (auto ref = range_attribute(start_tag_at(text, lt), "ref")) merges.push_back(std::move(*ref));
  });
  return merges;
}

const mem::ByteVec* loaded_part(const LoadedParts& parts, std::string_view name) {
  const auto it = parts.find(std::string(name));
  return it == parts.end() ? nullptr : &it->second;
}

WorkbookXml loaded_workbook(const LoadedParts& parts) {
  const auto* wb = loaded_part(parts, "xl/workbook.xml");
  if (wb == nullptr) return {};
  return parse_workbook_xml(as_text(*wb));
}

void check_worksheet_xml(std::string_view part_name, std::string_view text, bool well_formed, const TableCounts& counts,
                         const std::vector<std::string>& sheet_names, ValidationReport& report,
                         std::vector<RepairEdit>* edits, std::optional<std::size_t> data_end) {
  // Divides the text for this one call; a caller that reads the elements again elsewhere passes
  // its own to the other overload.
  const SheetElements elements(text, data_end);
  check_worksheet_xml(part_name, text, well_formed, counts, sheet_names, report, edits, elements);
}

void check_worksheet_xml(std::string_view part_name, std::string_view text, bool well_formed, const TableCounts& counts,
                         const std::vector<std::string>& sheet_names, ValidationReport& report,
                         std::vector<RepairEdit>* edits, const SheetElements& elements) {
  SheetScan scan{part_name, counts, sheet_names, report, edits};
  const auto declared = declared_dimension(elements);
  // SpreadsheetML under a prefix is walked without it, as the readers walk it.
  const std::optional<std::string> unprefixed = plainxml::spreadsheetml_unprefixed(text);
  // The walk may run over a copy without prefixes, whose offsets differ from those of `text`. That
  // does no harm because findings and edits carry references, not offsets.
  scan_cells(unprefixed ? std::string_view(*unprefixed) : text, well_formed, scan);
  // Needs the ranges gathered by scan_cells; run before it, no cell would be known and the check
  // would return at once.
  check_dimension(declared, scan);
  scan.report_row_order();
  check_col_ranges(elements, scan);
  check_validations(elements, scan);
  check_dxf_indexes(elements, scan);
  check_merges(collect_merges(elements), scan);
}

void check_workbook_parts(const LoadedParts& parts, ValidationReport& report, std::vector<RepairEdit>* edits,
                          const LoadedParts* respelled, const CellDataEnds* ends, SheetElementsCache* elements) {
  SheetElementsCache own(ends);
  // The local cache serves callers that share none; its contents end with this call.
  if (elements == nullptr) elements = &own;
  const TableCounts counts = table_counts(parts);
  const std::vector<std::string> names = sheet_names(parts);
  std::set<std::string_view> malformed;
  // A part already reported as unreadable is still checked, but the walk is told that its text is
  // not well-formed.
  for (const Finding& f : report.findings)
    if (unreadable_part(f)) malformed.insert(f.part);
  for (const auto& [name, bytes] : parts) {
    // The ending keeps out the relationship parts below the same folder, which end in ".rels".
    if (!name.starts_with("xl/worksheets/") || !ends_with(name, ".xml")) continue;
    const std::string_view text = checked_text(name, bytes, respelled);
    check_worksheet_xml(name, text, !malformed.contains(name), counts, names, report, edits, elements->of(name, text));
  }
}

// Uses the scan made beforehand where there is one for the part, and otherwise scans the text now,
// so the result is the same with or without `markers`.
std::uint32_t markers_of(const PartMarkers* markers, const std::string& name, std::string_view text) {
  if (markers != nullptr)
    if (const auto it = markers->find(name); it != markers->end()) return it->second;
  return scan_markers(text);
}

PartMarkers scan_sheet_markers(const LoadedParts& parts, const LoadedParts* respelled) {
  PartMarkers out;
  for (const auto& [name, bytes] : parts) {
    // Chart sheets are included because they too can refer to a drawing; the worksheet checks
    // above leave them out.
    if (!ends_with(name, ".xml") || !(name.starts_with("xl/worksheets/") || name.starts_with("xl/chartsheets/")))
      continue;
    out.emplace(name, scan_markers(checked_text(name, bytes, respelled)));
  }
  return out;
}

}  // namespace movir::validate
