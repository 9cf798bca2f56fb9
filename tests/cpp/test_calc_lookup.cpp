// The lookup family against a view of several sheets: INDIRECT's texts
// (quoted names, R1C1 from the formula's cell, overflowing offsets), OFFSET
// on other sheets and past the sheet's edges, and LOOKUP over an empty array.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/eval.h"
#include "calc/registry.h"

using namespace movir::calc;

namespace {

// Sheets by name, cells by (row, column); names compared ASCII
// case-insensitively.
class SheetsView final : public WorkbookView {
 public:
  void set(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, Value v) { cells_[{sheet, row, col}] = v; }
  // A sheet's index in this list is the sheet number used in the cell keys, so the order of the
  // names matters.
  std::vector<std::string> names;

  // An absent cell gives no value at all; the area readers below turn that into an empty Value.
  std::optional<Value> cell_value(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const override {
    auto it = cells_.find({sheet, row, col});
    if (it == cells_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::uint32_t> find_sheet(std::string_view name) const override {
    // The first match wins, so of two names differing only in ASCII case the later one could not
    // be reached.
    for (std::uint32_t i = 0; i < names.size(); ++i)
      if (ascii_iequals(names[i], name)) return i;
    return std::nullopt;
  }
  CalcResult reference_value(std::uint32_t sheet, const Reference& ref) const override {
    // A reference without a sheet name reads from the sheet passed in. One with a name ignores
    // that sheet and looks up its own, and an unknown name is "#REF!". Other kinds of reference
    // end as "#REF!" as well.
    if (auto* l = std::get_if<LocalRef>(&ref)) return area_value(sheet, l->area);
    if (auto* s = std::get_if<SheetAreaRef>(&ref)) {
      auto found = find_sheet(s->sheet);
      if (!found) return ErrorCode::Ref;
      return area_value(*found, s->area);
    }
    return ErrorCode::Ref;
  }
  CalcResult area_value(std::uint32_t sheet, const Area& a) const override {
    switch (a.kind) {
      case Area::Kind::Cell: {
        auto v = cell_value(sheet, a.first.row, a.first.col);
        return v ? *v : Value();
      }
      case Area::Kind::Cells: return range_values(sheet, a.first.row, a.last.row, a.first.col, a.last.col);
      default: return ErrorCode::Value;  // not needed here
    }
  }
  CalcResult range_values(std::uint32_t sheet, std::uint32_t r0, std::uint32_t r1, std::uint16_t c0,
                          std::uint16_t c1) const override {
    // The bounds are inclusive, hence the + 1, and must arrive in order, because a last row before
    // the first would wrap in unsigned arithmetic. The sizes are held in 64 bits so that their
    // product cannot overflow before it meets the cap.
    std::uint64_t rows = r1 - r0 + 1, cols = c1 - c0 + 1;
    if (rows * cols > MAX_ARRAY_CELLS) return ErrorCode::Value;
    std::vector<Value> cells;
    // Rows are the outer loop because the array is built from cells in row-major order. Missing
    // cells are still pushed, so the count stays rows * cols.
    for (std::uint32_t r = r0; r <= r1; ++r)
      for (std::uint32_t c = c0; c <= c1; ++c) {
        auto v = cell_value(sheet, r, c);
        cells.push_back(v ? *v : Value());
      }
    return make_array(array_from_values(std::move(cells), std::uint32_t(rows), std::uint32_t(cols)));
  }

 private:
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, Value> cells_;
};

// Evaluates at C5 of the first sheet and renders the result briefly.
std::string eval_c5(const std::string& formula, const SheetsView& view) {
  auto tree = parse_formula(formula);
  if (!tree) return "parse error";
  // Row 4 and column 2 are zero-based, which makes the formula cell C5. Relative R1C1 texts are
  // resolved from here.
  EvalContext ctx{view, 0, 4, 2, false};
  Value v = evaluate_node(*tree, ctx, 0).into_value();
  switch (v.kind()) {
    case ValueKind::Number: return number_to_text(v.as_number());
    case ValueKind::Text: return std::string(v.as_text());
    case ValueKind::Error: return std::string(error_code_text(v.as_error()));
    case ValueKind::Empty: return "empty";
    // Only the shape of an array is rendered; the cases that expect "array 2x2" say nothing about
    // its cells.
    case ValueKind::Array: return "array " + std::to_string(v.as_array().rows) + "x" +
                                  std::to_string(v.as_array().cols);
    case ValueKind::Boolean: return v.as_boolean() ? "TRUE" : "FALSE";
  }
  return "";
}

SheetsView three_sheets() {
  SheetsView view;
  // The last two names hold an apostrophe and an exclamation mark, the characters that also
  // delimit a sheet name in a reference text.
  view.names = {"Main", "Sheet2", "It's", "a!b"};
  view.set(0, 0, 0, Value::number(1));    // Main!A1
  view.set(0, 3, 4, Value::number(54));   // Main!E4
  view.set(0, 4, 2, Value::number(35));   // Main!C5
  view.set(0, 1, 2, Value::number(23));   // Main!C2
  view.set(1, 1, 1, Value::number(222));  // Sheet2!B2
  view.set(1, 0, 0, Value::number(211));  // Sheet2!A1
  view.set(2, 0, 0, Value::text("quote"));
  view.set(3, 0, 2, Value::text("bang"));  // a!b!C1
  return view;
}

}  // namespace

TEST(CalcLookup, IndirectTexts) {
  SheetsView view = three_sheets();
  // From C5, "R[-1]C[2]" is row 4, column 5, so E4 and 54, and "R[-5]C" would be row 0. A bare R
  // or C keeps the formula's own row or column: "r2c" is C2. Range corners may come in either
  // order, so "R3C2:R1C1" still spans three rows and two columns. In "a!b!C1" the last exclamation
  // mark separates the sheet from the cell, and a doubled apostrophe inside quotes stands for one.
  const std::pair<const char*, const char*> cases[] = {
      {"=INDIRECT(\"R1C1\",FALSE)", "1"},
      {"=INDIRECT(\"RC\",FALSE)", "35"},
      {"=INDIRECT(\"R[-1]C[2]\",FALSE)", "54"},
      {"=INDIRECT(\"r2c\",FALSE)", "23"},
      {"=INDIRECT(\"R[-5]C\",FALSE)", "#REF!"},
      {"=INDIRECT(\"R1C1:R2C2\",FALSE)", "array 2x2"},
      {"=INDIRECT(\"R3C2:R1C1\",FALSE)", "array 3x2"},
      {"=INDIRECT(\"R1C1:\",FALSE)", "#REF!"},
      {"=INDIRECT(\"R1C1:B2\",FALSE)", "#REF!"},
      {"=INDIRECT(\"R[+1]C\",FALSE)", "#REF!"},
      {"=INDIRECT(\"R[]C\",FALSE)", "#REF!"},
      {"=INDIRECT(\"R[1C\",FALSE)", "#REF!"},
      {"=INDIRECT(\"A1\",FALSE)", "#REF!"},
      {"=INDIRECT(\"R[99999999999999999999]C\",FALSE)", "#REF!"},
      {"=INDIRECT(\"R9223372036854775807C\",FALSE)", "#REF!"},
      {"=INDIRECT(\"R[9223372036854775807]C\",FALSE)", "#REF!"},
      {"=INDIRECT(\"R[-9223372036854775807]C\",FALSE)", "#REF!"},
      {"=INDIRECT(\"R1048576C16384\",FALSE)", "empty"},
      {"=INDIRECT(\"R1048577C1\",FALSE)", "#REF!"},
      {"=INDIRECT(\"Sheet2!R2C2\",FALSE)", "222"},
      {"=INDIRECT(\"Sheet2!A1\")", "211"},
      {"=INDIRECT(\"'Sheet2'!A1\")", "211"},
      {"=INDIRECT(\"'It''s'!A1\")", "quote"},
      {"=INDIRECT(\"a!b!C1\")", "bang"},
      {"=INDIRECT(\"Nope!A1\")", "#REF!"},
      {"=INDIRECT(\"[x]S!A1\")", "#REF!"},
      {"=INDIRECT(\"[1]Sheet2!A1\")", "#REF!"},
      {"=INDIRECT(\"Sheet2!A1:B2\")", "array 2x2"},
  };
  for (auto [formula, want] : cases) EXPECT_EQ(eval_c5(formula, view), want) << formula;
}

TEST(CalcLookup, OffsetAcrossSheetsAndEdges) {
  SheetsView view = three_sheets();
  // The sheet has 1,048,576 rows and 16,384 columns, so the largest offsets from A1 are 1048575
  // and 16383. A two-row area can move down by only 1048574, because its last row must stay on the
  // sheet too. Huge offsets such as 1E300 have to be refused before they are used as integers.
  const std::pair<const char*, const char*> cases[] = {
      {"=OFFSET(Sheet2!A1,1,1)", "222"},
      {"=OFFSET(Sheet2!A1,0,0,2,2)", "array 2x2"},
      {"=OFFSET(Nope!A1,0,0)", "#REF!"},
      {"=OFFSET(A1,1E300,0)", "#REF!"},
      {"=OFFSET(A1,-1E300,0)", "#REF!"},
      {"=OFFSET(A1,0,1E300)", "#REF!"},
      {"=OFFSET(A1,0,-1E300)", "#REF!"},
      {"=OFFSET(B2,0,0,1E300,1)", "#REF!"},
      {"=OFFSET(B2,0,0,1,1E300)", "#REF!"},
      {"=OFFSET(B2,0,0,-1E300,1)", "#REF!"},
      {"=OFFSET(A1,1048575,16383)", "empty"},
      {"=OFFSET(A1,1048576,0)", "#REF!"},
      {"=OFFSET(A1,0,16384)", "#REF!"},
      {"=OFFSET(A1048576,-1048575,0)", "1"},
      {"=OFFSET(A1:B2,1048574,0)", "array 2x2"},
      {"=OFFSET(A1:B2,1048575,0)", "#REF!"},
  };
  for (auto [formula, want] : cases) EXPECT_EQ(eval_c5(formula, view), want) << formula;
}

TEST(CalcLookup, LookupOverAnEmptyArray) {
  SheetsView view;
  EvalContext ctx{view, 0, 0, 0, false};
  // The handler is taken from the registry and called directly, so the hand-built empty arrays
  // reach it without passing through a formula.
  const FunctionSpec* lookup = lookup_function(function_registry(), "LOOKUP");
  ASSERT_NE(lookup, nullptr);
  // An empty column, an empty row, and a grid with neither rows nor columns.
  for (auto [rows, cols] : {std::pair{0u, 1u}, std::pair{1u, 0u}, std::pair{0u, 0u}}) {
    ArrayValue empty;
    empty.rows = rows;
    empty.cols = cols;
    Value table = make_array(std::move(empty));
    Arg array_form[] = {Arg::of_value(Value::number(1)), Arg::of_value(table)};
    CalcResult r = lookup->handler(ctx, std::span<const Arg>(array_form, 2));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ErrorCode::NA);
    // The same empty array serves as the search vector and as the result vector. With 0 x 1 or 1 x
    // 0 the vector shape is accepted and the search finds nothing, hence "#N/A".
    Arg vector_form[] = {Arg::of_value(Value::number(1)), Arg::of_value(table), Arg::of_value(table)};
    CalcResult v = lookup->handler(ctx, std::span<const Arg>(vector_form, 3));
    ASSERT_FALSE(v.ok());
    // A 0 x 0 grid is neither one row nor one column.
    EXPECT_EQ(v.error(), rows == 0 && cols == 0 ? ErrorCode::Value : ErrorCode::NA) << rows << "x" << cols;
  }
}

// Every lookup and database function over odd arguments (whole columns,
// errors, blanks, huge and negative numbers, empty texts): an error or a
// value without NaN or infinite numbers, and nothing read out of bounds
// (this runs in the sanitizer build too).
TEST(CalcLookup, OddArgumentsGiveErrorsOrValues) {
  SheetsView view = three_sheets();
  // These cells give column B a header, an error and a negative number, so that the templates
  // reading A1:C4 or B1:B3 meet mixed content.
  view.set(0, 0, 1, Value::text("Age"));        // B1
  view.set(0, 1, 1, Value::error(ErrorCode::NA));  // B2
  view.set(0, 2, 1, Value::number(-3));         // B3
  // Each percent sign is a slot filled independently, so one template can receive a different
  // value in each of its arguments.
  const char* templates[] = {
      "=VLOOKUP(%,A1:C4,%)",      "=VLOOKUP(%,A1:B3,2,%)",   "=HLOOKUP(%,A1:C3,%,%)", "=LOOKUP(%,A1:A4,%)",
      "=LOOKUP(%,{1,2;3,4})",     "=MATCH(%,A1:A4,%)",       "=MATCH(%,{1;2;3},%)",   "=INDEX(A1:C3,%,%)",
      "=INDEX({1,2;3,4},%)",      "=CHOOSE(%,1,%)",          "=OFFSET(B2,%,%)",       "=OFFSET(A1:B2,%,%,%,%)",
      "=INDIRECT(%)",             "=INDIRECT(%,%)",          "=ADDRESS(%,%,%,%,%)",   "=AREAS(%)",
      "=DSUM(A1:C4,%,%)",         "=DCOUNT(A1:C4,%)",        "=DGET(A1:B3,%,A1:B2)",  "=DVAR(B1:B3,%,B1:B2)",
  };
  // The final empty string leaves its slot blank and so produces an omitted argument, as in
  // "=INDEX(A1:C3,,2)".
  const char* values[] = {"0", "-1", "1", "2", "1E300", "-1E300", "9.3E18", "\"\"", "\"R1C1\"", "\"A:A\"",
                          "\"Age\"", "1/0", "TRUE", "B2", "C9", "{1,2}", ""};
  // A fixed seed gives the same formulas each time; the formula text in the failure message is
  // then enough to repeat a case.
  std::mt19937 rng(41);
  for (const char* t : templates) {
    for (int round = 0; round < 200; ++round) {
      std::string formula;
      for (const char* p = t; *p; ++p) formula += *p == '%' ? values[rng() % std::size(values)] : std::string(1, *p);
      auto tree = parse_formula(formula);
      // Random filling may produce text that is no formula. Such a round is skipped, as only
      // evaluation is being tested.
      if (!tree) continue;
      EvalContext ctx{view, 0, 4, 2, false};
      CalcResult r = evaluate_node(*tree, ctx, 0);
      // Any error is an acceptable answer here; the check below concerns rounds that return a
      // number.
      if (!r.ok()) continue;
      const Value& v = r.value();
      if (v.is_number()) {
        EXPECT_TRUE(std::isfinite(v.as_number())) << formula;
      }
    }
  }
}
