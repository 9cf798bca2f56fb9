// The worksheet scanner: a sheet part scanned in N pieces, printed whole.
#include <cstring>
#include <memory>
#include <string>

#include "dump/commands.h"
#include "dump/json.h"
#include "turbo/scan/scan.h"
#include "package/sst.h"
#include "turbo/scan/values.h"
#include "util/utf8.h"

namespace dump {
namespace {

using namespace movir::turbo;
using namespace movir::package;

// Writes one column as a JSON array in row order. A column stores its cells in numbers, ids or
// cells, and the state decides which of them is read. A cell without a value still prints null, so
// positions in the array keep matching rows.
void column_json(Json& j, const SheetScan& s, const ColumnBuffer& c) {
  j.begin_arr();
  // An Empty column takes its length from the sheet's row count, so five rows give five nulls. The
  // loop below adds nothing in this state, because its default case prints nothing.
  if (c.state == ColumnBuffer::State::Empty)
    for (std::uint64_t i = 0; i < s.row_count; ++i) j.raw("null");
  // Text cells hold an id into the scan's string pool, not the text itself. The bytes pass through
  // the lossy UTF-8 conversion before they reach the JSON.
  const auto text = [&](std::uint32_t id) { j.str(movir::utf8::lossy(s.strings.get(id))); };
  for (std::uint64_t i = 0; i < c.size(); ++i) {
    switch (c.state) {
      case ColumnBuffer::State::Number:
        // A number slot exists even where the cell has no number, so validity has to be asked
        // before the value is used.
        if (c.valid_at(i)) j.num(c.numbers[i]);
        else j.raw("null");
        break;
      case ColumnBuffer::State::Text:
        // A negative id marks a row without text. It must be tested before the cast, which would
        // turn -1 into 4294967295 and look up a string that was never meant.
        if (c.ids[i] >= 0) text(static_cast<std::uint32_t>(c.ids[i]));
        else j.raw("null");
        break;
      case ColumnBuffer::State::Mixed:
        // In a mixed column each cell carries its own tag. A tag other than Number or Text prints
        // null.
        if (c.cells[i].tag == MixedCell::Number) j.num(c.cells[i].value);
        else if (c.cells[i].tag == MixedCell::Text) text(c.cells[i].text_id);
        else j.raw("null");
        break;
      default: break;
    }
  }
  j.end_arr();
}

// scan PART CHUNKS [SST_PART] [flags: s f r d for styles, formulas, row dims, 1904]
Register scan_cmd("scan", [](const std::vector<std::string>& a) {
  // The at() call throws when the argument is missing, while the optional arguments further down
  // are guarded by a size check.
  const std::string part = read_file(a.at(0));
  const std::uint64_t chunks = std::stoull(a.at(1));
  SharedStrings sst;
  // A "-" holds the place of the shared strings part, so flags can be given without one: in "scan
  // PART 4 - sr" a[2] is "-" and a[3] is "sr".
  const bool have_sst = a.size() > 2 && a[2] != "-";
  if (have_sst) {
    auto scanned = scan_shared_strings(read_file(a[2]));
    // A failure is printed as an object with the single key "error", the same shape a failed sheet
    // scan gives below.
    if (!scanned) return Json().begin_obj().key("error").str(scanned.error().text()).end_obj().text();
    sst = std::move(scanned).value();
  }
  ScanOptions opts;
  // Flags are single letters looked up one by one, so their order does not matter and unknown
  // letters are ignored. "sr" turns on styles and row dims and leaves formulas and 1904 dates off.
  const std::string flags = a.size() > 3 ? a[3] : "";
  opts.want_styles = flags.find('s') != std::string::npos;
  opts.want_formulas = flags.find('f') != std::string::npos;
  opts.want_row_dims = flags.find('r') != std::string::npos;
  opts.date1904 = flags.find('d') != std::string::npos;
  // Without a shared strings part the scanner gets a null pointer rather than an empty table.
  auto r = scan_sheet(part, chunks, have_sst ? &sst : nullptr, opts);
  Json j;
  if (!r) {
    j.begin_obj().key("error").str(r.error().text()).end_obj();
    return j.text();
  }
  const SheetScan& s = *r;
  j.begin_obj().key("header").begin_arr();
  for (const auto& h : s.header_names) j.str(movir::utf8::lossy(h.view()));
  j.end_arr().key("states").begin_arr();
  // Indexed by the integer value of ColumnBuffer::State, so the names must stay in the order of
  // that enum, and a new state needs a name here.
  static const char* states[] = {"empty", "number", "text", "mixed"};
  for (const auto& c : s.columns) j.str(states[static_cast<int>(c.state)]);
  j.end_arr().key("columns").begin_arr();
  for (const auto& c : s.columns) column_json(j, s, c);
  j.end_arr().key("styles").begin_arr();
  for (const auto& l : s.style_ids) {
    j.begin_arr();
    for (auto v : l) j.num(v);
    j.end_arr();
  }
  j.end_arr().key("formulas").begin_arr();
  for (const auto& f : s.formulas) {
    j.begin_obj().key("kind").str(formula_kind_name(f.kind)).key("row").num(f.row).key("col").num(f.col);
    // A Shared formula prints only its group index; the text of the group is found under "anchors"
    // by the same si. Other kinds carry their own text.
    if (f.kind == FormulaKind::Shared) j.key("si").num(f.si);
    else j.key("text").str(s.formula_texts.get(f.text));
    // Only array formulas have a range, written as first row, first column, last row, last column.
    if (f.kind == FormulaKind::Array)
      j.key("range").begin_arr().num(f.range.first_row).num(f.range.first_col).num(f.range.last_row).num(f.range.last_col).end_arr();
    j.end_obj();
  }
  j.end_arr().key("anchors").begin_arr();
  for (const auto& an : s.shared_anchors)
    j.begin_obj().key("si").num(an.si).key("text").str(s.formula_texts.get(an.text)).key("row").num(an.row).key("col").num(an.col).end_obj();
  j.end_arr().key("errors").begin_arr();
  for (const auto& e : s.cell_errors) j.begin_arr().str(e.text).num(e.row).num(e.col).end_arr();
  j.end_arr().key("row_dims").begin_arr();
  for (const auto& d : s.row_dims) {
    j.begin_obj().key("row").num(d.row).key("height").opt_num(d.height).key("hidden").boolean(d.hidden);
    j.key("outline_level").num(int(d.outline_level)).key("collapsed").boolean(d.collapsed).key("style").opt_num(d.style).end_obj();
  }
  j.end_arr().key("row_count").num(s.row_count).key("col_count").num(s.col_count).end_obj();
  return j.text();
});

// Truncations and byte flips of a sheet part through the scanner in several
// piece counts; for the sanitizer build.
Register scansweep_cmd("scansweep", [](const std::vector<std::string>& a) {
  const std::string part = read_file(a.at(0));
  const std::size_t step = a.size() > 1 ? std::stoul(a[1]) : 1;
  // The values are set by position, so reordering the fields of ScanOptions would change what the
  // sweep turns on.
  ScanOptions opts{true, true, true, false};
  // A table with the single entry "a": index 0 resolves, and higher indexes in the swept part
  // point past its end.
  SharedStrings sst = scan_shared_strings("<sst><si><t>a</t></si></sst>").value();
  std::size_t n = 0;
  auto run = [&](std::string_view v) {
    // The copy is exactly as long as the input, so a read past the end leaves the heap block and
    // the sanitizer can report it. An empty input still gets one byte allocated, but its view has
    // length 0.
    std::unique_ptr<char[]> copy(new char[v.size() ? v.size() : 1]);
    std::memcpy(copy.get(), v.data(), v.size());
    const std::string_view z(copy.get(), v.size());
    // Scanned once whole and once in three pieces, so that the piece boundaries are exercised too.
    // The results are dropped, since errors are expected on damaged input.
    for (std::uint64_t chunks : {1, 3}) (void)scan_sheet(z, chunks, &sst, opts);
    // Counts inputs, not scans: each one adds 1 although it is scanned twice.
    ++n;
  };
  // Length 0 is included. A step above 1 thins the sweep: a 10-byte part with step 4 is cut to 0,
  // 4 and 8 bytes.
  for (std::size_t len = 0; len <= part.size(); len += step) run(std::string_view(part).substr(0, len));
  std::string flipped = part;
  for (std::size_t i = 0; i < part.size(); i += step) {
    for (char c : {'<', '>', '"', '/', 'x'}) {
      // One byte is replaced at a time, by characters that open, close or quote markup and by a
      // plain letter. With step 1 a 10-byte part gives 11 prefixes and 50 flips, so 61 is printed.
      flipped[i] = c;
      run(flipped);
    }
    // Puts the byte back before moving on, so that each input differs from the part in at most one
    // place.
    flipped[i] = part[i];
  }
  return std::to_string(n);
});

}  // namespace
}  // namespace dump

namespace dump {
namespace {

// formulas PART [CHUNKS]: the formula texts of a sheet part as a load gives them.
Register formulas_cmd("formulas", [](const std::vector<std::string>& a) {
  const std::string part = read_file(a.at(0));
  const std::uint64_t chunks = a.size() > 1 ? std::stoull(a[1]) : 1;
  ScanOptions opts;
  opts.want_formulas = true;
  // No shared strings are passed, as only the formulas are printed.
  auto scan = scan_sheet(part, chunks, nullptr, opts);
  Json j;
  if (!scan) {
    j.begin_obj().key("error").str(scan.error().text()).end_obj();
    return j.text();
  }
  // The scan is moved into the batch and must not be used after this line.
  auto values = build_values_batch(std::move(scan).value());
  // When the batch failed or holds no formulas, a new set stands in, so the loop below needs no
  // separate case.
  const FormulaSet set = values && values->formulas ? std::move(*values->formulas) : new_formula_set();
  j.begin_arr();
  for (const auto& e : assemble_formula_texts(set)) {
    j.begin_obj().key("text").str(e.text).key("kind").str(e.kind).key("row").num(e.row).key("col").num(e.col);
    j.key("ref").opt(e.ref).end_obj();
  }
  j.end_arr();
  return j.text();
});

}  // namespace
}  // namespace dump
