// The reading API's pure pieces: cells and sparse ranges, row windows and
// skip_rows, column naming and use_columns, dtype guessing and coercion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "formats/cell.h"
#include "reading/column_info.h"
#include "reading/dtype.h"
#include "reading/rowwindow.h"
#include "util/log.h"

using namespace movir::reading;
using namespace movir::formats;
using movir::ModuleError;

namespace {

// A cell of a fixture row: nothing, a number, a text or a ready cell.
struct Spec {
  // k tells which of n, s and raw holds the value. A default Spec is None and stands for a gap in
  // the row, unlike an empty text, which does become a cell.
  enum K { None, Num, Text, Raw } k = None;
  double n = 0;
  std::string s;
  Cell raw;
  Spec() = default;
  Spec(double v) : k(Num), n(v) {}
  // With this overload a literal 0 matches exactly; otherwise it could turn into either a double
  // or a null pointer and would not compile.
  Spec(int v) : k(Num), n(v) {}
  Spec(const char* t) : k(Text), s(t) {}
  // The cell goes into the range unchanged, so a text cell given this way must have an offset and
  // length that suit the arena make_range fills.
  Spec(Cell c) : k(Raw), raw(c) {}
};

// Rows of specs placed from (top, left) of the sheet.
Range make_range(const std::vector<std::vector<Spec>>& rows, std::uint32_t top = 0, std::uint32_t left = 0) {
  Range::Builder b;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const Spec& s = rows[r][c];
      const auto row = static_cast<std::uint32_t>(top + r), col = static_cast<std::uint32_t>(left + c);
      switch (s.k) {
        // A gap adds nothing to the builder, so it cannot widen the range by itself; another row
        // has to reach that column.
        case Spec::None: break;
        // number_cell picks Int or Float by value, so a fixture's 3.0 ends up as Int 3 and 2.5 as
        // a Float.
        case Spec::Num: b.add(row, col, number_cell(s.n)); break;
        case Spec::Raw: b.add(row, col, s.raw); break;
        case Spec::Text: {
          // Taken before the append, so that it points at the start of this text in the shared
          // arena.
          const auto off = b.arena().size();
          b.arena() += s.s;
          b.add(row, col, Cell::text(CellKind::String, off, static_cast<std::uint32_t>(s.s.size())));
        }
      }
    }
  return b.finish(std::nullopt, nullptr);
}

std::string error_text(const ModuleError& e) { return e.text(); }

std::vector<std::string> names_of(const std::vector<ColumnInfoNoDtype>& cols) {
  std::vector<std::string> out;
  for (const auto& c : cols) out.push_back(c.name);
  return out;
}

std::vector<std::uint64_t> abs_of(const std::vector<ColumnInfoNoDtype>& cols) {
  std::vector<std::uint64_t> out;
  for (const auto& c : cols) out.push_back(c.absolute_index);
  return out;
}

// Writes a selection out as its row numbers, whether it is a run or a list, so that both forms can
// be compared with the same expected vector.
std::vector<std::uint64_t> rows_of(const RowSelection& s) {
  std::vector<std::uint64_t> out;
  s.for_each([&](std::uint64_t r) { out.push_back(r); });
  return out;
}

}  // namespace

// ---- cells and ranges ------------------------------------------------------

TEST(TypesCell, NumberRule) {
  // 2^63 is exact as a double and one more than the largest int64, so it must stay a float, while
  // -2^63 is the smallest int64 and still fits. The next double below 2^63 is 1024 less and fits
  // too.
  const double two63 = 9223372036854775808.0;
  struct Case {
    double v;
    bool is_int;
  };
  const Case cases[] = {{5.0, true},   {1e3, true},          {-0.0, true},         {2.5, false},
                        {1e20, false}, {two63, false},       {-two63, true},       {std::nextafter(two63, 0), true},
                        {NAN, false},  {INFINITY, false},    {-INFINITY, false}};
  for (const auto& c : cases) {
    const Cell cell = number_cell(c.v);
    EXPECT_EQ(cell.kind == CellKind::Int, c.is_int) << c.v;
    if (c.is_int) {
      // -0.0 passes because it equals 0 in the comparison; the integer cell does not keep its
      // sign.
      EXPECT_EQ(static_cast<double>(cell.i), c.v);
    }
  }
  EXPECT_EQ(number_cell(-two63).i, std::numeric_limits<std::int64_t>::min());
}

TEST(TypesCell, ErrorTexts) {
  // Text and kind do not make a round trip: #GETTING_DATA reads as GettingData, which is written
  // as #DATA!, and that text reads back as Value. #SPILL! also reads as Value.
  EXPECT_EQ(cell_error_from_text("#GETTING_DATA"), CellErrorKind::GettingData);
  EXPECT_EQ(cell_error_text(CellErrorKind::GettingData), "#DATA!");
  EXPECT_EQ(cell_error_from_text("#DIV/0!"), CellErrorKind::Div0);
  EXPECT_EQ(cell_error_from_text("#SPILL!"), CellErrorKind::Value);
  EXPECT_EQ(cell_error_from_text("#DATA!"), CellErrorKind::Value);
}

TEST(TypesRange, SparseCornersReadEmptyBetween) {
  Range::Builder b;
  // The two corners span 1,048,576 by 16,384 positions, about 17 billion, so the range has to
  // store its two cells and not the whole rectangle.
  b.add(1'048'575, 16'383, Cell::integer(2));
  b.add(0, 0, Cell::integer(1));  // out of order: sorted on finish
  const Range r = b.finish(std::nullopt, nullptr);
  EXPECT_EQ(r.height(), 1'048'576u);
  EXPECT_EQ(r.width(), 16'384u);
  EXPECT_EQ(r.stored(), 2u);
  EXPECT_EQ(r.at(0, 0)->i, 1);
  EXPECT_EQ(r.at(1'048'575, 16'383)->i, 2);
  // A position inside the rectangle without a stored cell reads as Empty; one outside it gives no
  // value, as the two checks below show.
  EXPECT_EQ(r.at(500, 500)->kind, CellKind::Empty);
  EXPECT_FALSE(r.at(1'048'576, 0));
  EXPECT_FALSE(r.at(0, 16'384));
}

TEST(TypesRange, ExactFirstRowAndDuplicates) {
  Range::Builder b;
  b.add(2, 3, Cell::integer(1));
  b.add(5, 1, Cell::integer(2));
  b.add(5, 1, Cell::integer(3));  // the later cell wins
  // Asking for first row 4 drops the cell in row 2, and its column 3 no longer counts for the
  // width. Rows 4 and 5 of column 1 remain, two high and one wide, with row 4 blank.
  const Range r = b.finish(4u, nullptr);
  EXPECT_EQ(r.first_row(), 4u);
  EXPECT_EQ(r.first_col(), 1u);
  EXPECT_EQ(r.height(), 2u);
  EXPECT_EQ(r.width(), 1u);
  // Positions are relative to the range: (1, 0) is row 5, column 1 of the sheet.
  EXPECT_EQ(r.at(1, 0)->i, 3);
  EXPECT_EQ(r.at(0, 0)->kind, CellKind::Empty);

  Range::Builder below;
  below.add(2, 3, Cell::integer(1));
  // The first row asked for lies below the last cell, so nothing is left.
  EXPECT_FALSE(below.finish(9u, nullptr).has_cells());
}

TEST(TypesRange, FixedBox) {
  Range::Builder b;
  b.add(0, 0, Cell::integer(1));  // outside the box
  b.add(3, 2, Cell::integer(2));
  b.add(9, 9, Cell::integer(3));  // outside the box
  // The box is given as first row, first column, last row, last column, with both ends included:
  // rows 2 to 4 and columns 1 to 3 make three by three. The cell at (3, 2) is then found at (1,
  // 1).
  const Range r = b.finish_box(2, 1, 4, 3);
  EXPECT_EQ(r.first_row(), 2u);
  EXPECT_EQ(r.first_col(), 1u);
  EXPECT_EQ(r.height(), 3u);
  EXPECT_EQ(r.width(), 3u);
  EXPECT_EQ(r.stored(), 1u);
  EXPECT_EQ(r.at(1, 1)->i, 2);
  EXPECT_EQ(r.at(2, 2)->kind, CellKind::Empty);
  // An empty box still has its rows and columns.
  Range::Builder none;
  const Range blank = none.finish_box(5, 0, 6, 1);
  // has_cells speaks of the rectangle, not of stored cells: this one is true with nothing in it.
  EXPECT_TRUE(blank.has_cells());
  EXPECT_EQ(blank.height(), 2u);
  EXPECT_EQ(blank.at(1, 1)->kind, CellKind::Empty);
}

// The cells of one column a walk gives: (row, value) pairs.
static std::vector<std::pair<std::uint64_t, std::int64_t>> column_cells(const Range& r, std::uint64_t col, std::uint64_t first,
                                                                 std::uint64_t end) {
  std::vector<std::pair<std::uint64_t, std::int64_t>> out;
  // Rows run from first up to but not including end. The value is read from c.i, so the helper
  // suits integer cells alone.
  r.for_each_in_column(col, first, end, [&](std::uint64_t row, const Cell& c) { out.emplace_back(row, c.i); });
  return out;
}

TEST(TypesRange, ColumnWalksAgreeOnSparseAndDenseRanges) {
  // The same cells in a sparse range (two far corners make it one, so it
  // keeps a column index) and a dense one (every other cell filled).
  auto fill = [](Range::Builder& b) {
    // The value spells its place, 10 * row + column, so a walk that strays shows up in the
    // numbers: column 1 has cells in rows 1, 3 and 5 with values 11, 31 and 51.
    for (std::uint32_t r = 0; r < 6; ++r)
      for (std::uint32_t c = 0; c < 4; ++c)
        if ((r + c) % 2 == 0) b.add(r, c, Cell::integer(10 * r + c));
  };
  Range::Builder sb, db;
  fill(sb);
  fill(db);
  // This far cell stretches the rectangle to 100,001 by 10,001 and leaves the cells of the first
  // four columns as they are.
  sb.add(100'000, 10'000, Cell::integer(-1));
  const Range sparse = sb.finish(std::nullopt, nullptr), dense = db.finish(std::nullopt, nullptr);
  for (std::uint64_t c = 0; c < 4; ++c)
    for (auto [first, end] : {std::pair<std::uint64_t, std::uint64_t>{0, 6}, {1, 4}, {3, 3}, {5, 9}}) {
      // The windows include an empty one, 3 to 3, and one that runs past the dense range's six
      // rows, 5 to 9, which must be cut short rather than fail.
      EXPECT_EQ(column_cells(sparse, c, first, end), column_cells(dense, c, first, end)) << c << " " << first;
      EXPECT_EQ(sparse.any_in_column(c, first, end), !column_cells(dense, c, first, end).empty());
    }
  EXPECT_EQ(column_cells(sparse, 1, 0, 6), (std::vector<std::pair<std::uint64_t, std::int64_t>>{{1, 11}, {3, 31}, {5, 51}}));
  EXPECT_EQ(column_cells(sparse, 10'000, 0, 200'000), (std::vector<std::pair<std::uint64_t, std::int64_t>>{{100'000, -1}}));
  // Column 5,000 lies inside the rectangle but holds no cell, so the answer is false and not an
  // error.
  EXPECT_FALSE(sparse.any_in_column(5'000, 0, 200'000));
  EXPECT_TRUE(column_cells(sparse, 10'001, 0, 10).empty());  // past the rectangle
}

TEST(TypesRange, TableTextsStayInTheTable) {
  auto table = std::make_shared<TextTable>();
  table->strings.text = "onetwo";
  // One more offset than there are strings, so each string ends where the next begins: 0 to 3 is
  // one, 3 to 6 is two.
  table->strings.offsets = {0, 3, 6};
  Range::Builder b;
  b.arena() = "own";
  // Start 3 and length 3 in the table's text, which is two. The two cells after it carry the same
  // numbers, 0 and 3, and the kind alone decides between the range's own arena and the table.
  b.add(0, 0, Cell::table_text(3, 3));
  b.add(1, 0, Cell::text(CellKind::String, 0, 3));
  b.add(2, 0, Cell::text(CellKind::SharedString, 0, 3));
  // The table has to be handed over here, since the first and third cells can be resolved only
  // through it.
  const Range r = b.finish(std::nullopt, table);
  EXPECT_EQ(r.text(*r.at(0, 0)), "two");
  EXPECT_EQ(r.text(*r.at(1, 0)), "own");
  EXPECT_EQ(r.text(*r.at(2, 0)), "one");
  EXPECT_EQ(r.at(0, 0)->kind, CellKind::String);  // shows as a plain text cell
}

// ---- row windows -----------------------------------------------------------

TEST(TypesRowWindow, Windows) {
  // Eleven rows: a header and ten data rows.
  std::vector<std::vector<Spec>> rows(11, std::vector<Spec>{1});
  const Range r = make_range(rows);
  struct Case {
    const char* what;
    // The row the data would start at without skipping; here it is also the number of header rows.
    std::uint64_t header;
    SkipRows skip;
    WindowOptions opts;
    // Expected offset, limit and sample end. The limit and the sample end are exclusive, and none
    // of the three depends on rows dropped through a set.
    std::uint64_t o, l, s;
    std::vector<std::uint64_t> data;
  };
  // Skipping a number of rows moves the offset, 1 + 3 = 4. A set leaves it alone and counts from
  // it, so positions 0 and 2 are rows 1 and 3. Rows dropped by a set still use up n_rows, so 10
  // rows less 2 leave 8, and sample 5 ends at 1 + 5 = 6. Sums must stop at the largest value: 1 +
  // UINT64_MAX would wrap to 0 and select the header.
  std::vector<Case> cases = {
      {"header, skip 3", 1, SkipRows::rows(3), {}, 4, 11, 11, {4, 5, 6, 7, 8, 9, 10}},
      {"skip equal to H", 1, SkipRows::rows(11), {}, 12, 11, 11, {}},
      {"set 0 and 2", 1, SkipRows::set({0, 2}), {}, 1, 11, 11, {2, 4, 5, 6, 7, 8, 9, 10}},
      {"set 0, 0, 2", 1, SkipRows::set({0, 0, 2}), {}, 1, 11, 11, {2, 4, 5, 6, 7, 8, 9, 10}},
      {"n_rows 10 with set 0, 1", 0, SkipRows::set({0, 1}), {10, 1000, false}, 0, 10, 10, {2, 3, 4, 5, 6, 7, 8, 9}},
      {"n_rows 0", 1, SkipRows::none(), {0, 1000, false}, 1, 1, 1, {}},
      {"n_rows beyond", 1, SkipRows::none(), {500, 1000, false}, 1, 11, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"sample 5", 1, SkipRows::set({0}), {std::nullopt, 5, false}, 1, 11, 6, {2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"sample all", 0, SkipRows::none(), {std::nullopt, std::nullopt, false}, 0, 11, 11,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"sums saturate", 1, SkipRows::rows(UINT64_MAX), {UINT64_MAX, UINT64_MAX, false}, UINT64_MAX, 11, 11, {}},
  };
  for (const auto& c : cases) {
    // The window is worked out first because the skip set is resolved against its offset and
    // limit. An offset beyond the limit, as 12 against 11, must give an empty selection.
    const RowWindow w = row_window(r, c.header, c.skip, c.opts);
    EXPECT_EQ(w.offset, c.o) << c.what;
    EXPECT_EQ(w.limit, c.l) << c.what;
    EXPECT_EQ(w.sample_end, c.s) << c.what;
    const RowSelection sel = *resolve_skip_rows(c.skip, w.offset, w.limit);
    EXPECT_EQ(rows_of(sel), c.data) << c.what;
    // size must agree with the walk, so that a caller can reserve room by it.
    EXPECT_EQ(sel.size(), c.data.size()) << c.what;
  }
}

TEST(TypesRowWindow, WhiteSpaceTail) {
  const Cell empty_text = Cell::text(CellKind::String, 0, 0);
  struct Case {
    std::vector<std::vector<Spec>> rows;
    std::uint64_t usable;
  };
  // Blank rows are dropped from the end only. In the third case the false in the last row counts
  // as content, so the blank row above it is kept as well; in the fourth an error cell does the
  // same.
  const Case cases[] = {
      {{{"h"}, {1}, {"  "}, {Spec(), " \t"}}, 2},
      {{{"h"}, {" "}, {Spec(), "\xe3\x80\x80"}}, 1},  // ideographic space is white space
      {{{"h"}, {" "}, {Spec(), Spec(Cell::boolean(false))}}, 3},
      {{{"h"}, {Spec(empty_text)}, {Spec(Cell::error(CellErrorKind::NA))}}, 3},
      {{{"  "}}, 1},  // the first row always counts
  };
  for (const auto& c : cases) EXPECT_EQ(usable_height(make_range(c.rows)), c.usable);
  // The rule that the first row counts needs a first row: an empty range has height 0.
  EXPECT_EQ(usable_height(Range{}), 0u);

  // Both the row with a space and the row with an empty text go, which takes the limit from 5 to
  // 3. This happens because the last option is true; the windows above leave it false.
  const Range r = make_range({{"h"}, {1}, {2}, {" "}, {""}});
  const RowWindow w = row_window(r, 1, SkipRows::none(), {std::nullopt, 1000, true});
  EXPECT_EQ(w.limit, 3u);
  // One header row and one usable row put offset and limit at the same place, so the window is
  // empty.
  const RowWindow blank = row_window(make_range({{"h"}, {" "}}), 1, SkipRows::none(), {std::nullopt, 1000, true});
  EXPECT_EQ(resolve_skip_rows(SkipRows::none(), blank.offset, blank.limit)->size(), 0u);
}

TEST(TypesRowWindow, CallableSeesPositionsFromTheOffset) {
  struct Odd : RowFilter {
    // keep_rows is const, so the record of what it saw has to be mutable.
    mutable std::vector<std::uint64_t> seen;
    std::optional<ModuleError> keep_rows(std::uint64_t o, std::uint64_t l,
                                         std::vector<std::uint64_t>& keep) const override {
      for (std::uint64_t r = o; r < l; ++r) {
        seen.push_back(r - o);
        // keep takes the rows to keep, not those to skip, and takes them as rows of the range. The
        // positions from 0 that the filter tests are its own r - o.
        if ((r - o) % 2 == 0) keep.push_back(r);
      }
      return std::nullopt;
    }
  };
  auto f = std::make_shared<Odd>();
  // The window holds rows 1 to 4, seen as positions 0 to 3. The even positions 0 and 2 are kept,
  // which are rows 1 and 3.
  const RowSelection sel = *resolve_skip_rows(SkipRows::callable(f), 1, 5);
  EXPECT_EQ(f->seen, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(rows_of(sel), (std::vector<std::uint64_t>{1, 3}));
}

TEST(TypesRowWindow, FailingCallableFailsTheSelection) {
  struct Failing : RowFilter {
    std::optional<ModuleError> keep_rows(std::uint64_t, std::uint64_t, std::vector<std::uint64_t>&) const override {
      return ModuleError::invalid_parameters("no");
    }
  };
  // An error from the filter ends the selection and comes out unchanged; the text before the colon
  // is added by invalid_parameters.
  auto sel = resolve_skip_rows(SkipRows::callable(std::make_shared<Failing>()), 1, 5);
  ASSERT_FALSE(sel);
  EXPECT_EQ(sel.error().text(), "invalid parameters: no");
}

// ---- column letters and use_columns ---------------------------------------

TEST(TypesUseColumns, Letters) {
  // Letters are digits from 1 to 26 in base 26, and the result counts from 0. XFD is 24 * 676 + 6
  // * 26 + 4 = 16384, so its index is 16383.
  const std::pair<const char*, std::uint64_t> cases[] = {{"A", 0}, {"Z", 25}, {"AA", 26}, {"AZ", 51},
                                                         {"BA", 52}, {"XFD", 16383}, {"ZZZZZZZZZZZZZ", 2580398988131886037ull}};
  for (const auto& [text, n] : cases) EXPECT_EQ(*column_from_letters(text), n) << text;
  // GKGWBYLWRXTLPP is 2^64 - 1, the last number that fits.
  EXPECT_EQ(error_text(column_from_letters("ZZZZZZZZZZZZZZ").error()),
            "invalid parameters: column letters out of range: \"ZZZZZZZZZZZZZZ\"");
  // The limit applies to the index counted from 0. Counted from 1 this column is 2^64, so a 64-bit
  // sum that subtracts the one at the very end would already have wrapped. One letter further,
  // ending in Q, is refused.
  EXPECT_EQ(*column_from_letters("GKGWBYLWRXTLPP"), 18446744073709551615ull);
  EXPECT_FALSE(column_from_letters("GKGWBYLWRXTLPQ"));
}

TEST(TypesUseColumns, ParseText) {
  using Items = std::vector<std::uint64_t>;
  // With closed ranges and single letters the items come out sorted and without repeats, whatever
  // order they were written in: C,A,C gives 0 and 2.
  const std::pair<const char*, Items> selections[] = {
      {"A:C", {0, 1, 2}}, {"C,A", {0, 2}}, {"A,A", {0}}, {"C,A,C", {0, 2}}, {"B:D,A", {0, 1, 2, 3}}};
  for (const auto& [text, want] : selections) {
    auto u = parse_use_columns_text(text);
    ASSERT_TRUE(u) << text;
    Items got;
    // The items may be indices or names; std::get throws if a letter was stored as a name.
    for (const auto& k : std::get<UseColumns::Selection>(u->v).items) got.push_back(std::get<std::uint64_t>(k));
    EXPECT_EQ(got, want) << text;
  }
  // One open end changes the form of the whole result. How far C: reaches depends on the columns
  // of the sheet, so the items stay in written order, and the closed D:E is spread into two single
  // ones.
  auto open = parse_use_columns_text("C:,A,:B,D:E");
  ASSERT_TRUE(open);
  const std::vector<OpenItem> want = {{OpenItem::Kind::From, 2},
                                      {OpenItem::Kind::One, 0},
                                      {OpenItem::Kind::UpTo, 1},
                                      {OpenItem::Kind::One, 3},
                                      {OpenItem::Kind::One, 4}};
  EXPECT_EQ(std::get<UseColumns::OpenRanges>(open->v).items, want);
}

TEST(TypesUseColumns, ParseTextErrors) {
  // A range must run upward over at least two columns, so B:B is refused as empty. A bad letter
  // inside a range gains a context line that names the start or end element, while the single item
  // A1 gets none. A character beyond ASCII is reported whole, not as its first byte.
  const std::pair<const char*, const char*> cases[] = {
      {"B:B", "invalid parameters: empty range: \"B:B\""},
      {"C:A", "invalid parameters: end of range is before start: \"C:A\""},
      {":", "invalid parameters: cannot have both start and end empty in range: \":\""},
      {"A:B:C", "invalid parameters: expected range to contain exactly 2 elements, got 3: \"A:B:C\""},
      {"A,,B", "invalid parameters: a column should have at least one character, got none"},
      {"A1", "invalid parameters: Char is not a valid column name: 1"},
      {"\xc3\x89", "invalid parameters: Char is not a valid column name: \xc3\x89"},
      {"1:B",
       "invalid parameters: Char is not a valid column name: 1\nContext:\n"
       "    0: invalid start element for range \"1:B\"\n"},
      {"A:2,C:",
       "invalid parameters: Char is not a valid column name: 2\nContext:\n"
       "    0: invalid end element for range \"A:2\"\n"},
      {"", "invalid parameters: a column should have at least one character, got none"},
  };
  for (const auto& [text, message] : cases) {
    auto u = parse_use_columns_text(text);
    ASSERT_FALSE(u) << text;
    EXPECT_EQ(error_text(u.error()), message) << text;
  }
}

// ---- column naming ---------------------------------------------------------

TEST(TypesColumnNames, HeaderRow) {
  // Repeated names get a number, and the result must be free as well: the second x takes x_1, so
  // the real x_1 becomes x_1_1. A gap, a flag and an error give no name and are numbered by
  // position. An empty text is a name, so the second one turns into _1.
  const Range r = make_range({{"x", "x", Spec(), "x_1", 3.0, Spec(Cell::boolean(true)), "", "", 2.5,
                               Spec(Cell::error(CellErrorKind::NA))},
                              {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
  auto cols = build_available_columns(r, {}, HeaderMode{HeaderMode::Row{0}});
  ASSERT_TRUE(cols);
  EXPECT_EQ(names_of(*cols), (std::vector<std::string>{"x", "x_1", "__UNNAMED__2", "x_1_1", "3", "__UNNAMED__5", "",
                                                       "_1", "2.5", "__UNNAMED__9"}));
  // The source is kept with the name, so a name read from the header can be told from one made up
  // for a gap.
  EXPECT_EQ((*cols)[0].column_name_from, ColumnNameFrom::LookedUp);
  EXPECT_EQ((*cols)[2].column_name_from, ColumnNameFrom::Generated);

  const Range nul = make_range({{Spec(Cell::text(CellKind::String, 0, 0))}});
  Range::Builder b;
  // The length is passed because a plain literal would end at the NUL. The NUL is dropped from the
  // name, which leaves ab.
  b.arena() = std::string("a\0b", 3);
  b.add(0, 0, Cell::text(CellKind::String, 0, 3));
  auto nul_cols = build_available_columns(b.finish(std::nullopt, nullptr), {}, HeaderMode{HeaderMode::Row{0}});
  EXPECT_EQ((*nul_cols)[0].name, "ab");
}

TEST(TypesColumnNames, NoHeaderCountsFromTheRange) {
  // The cells start at sheet column 2. Generated names count from the range, giving 0 and 1, while
  // absolute_index counts from the sheet, giving 2 and 3.
  const Range r = make_range({{1, 2}}, 4, 2);
  auto cols = build_available_columns(r, {}, HeaderMode{});
  EXPECT_EQ(names_of(*cols), (std::vector<std::string>{"__UNNAMED__0", "__UNNAMED__1"}));
  EXPECT_EQ(abs_of(*cols), (std::vector<std::uint64_t>{2, 3}));
}

TEST(TypesColumnNames, GivenNames) {
  const HeaderMode abc{HeaderMode::Given{{"a", "b", "c"}}};
  // More names than columns is no error: the third name gets a column of its own at index 2, past
  // the two the range has. With fewer names, the remaining columns get generated ones.
  auto wide = build_available_columns(make_range({{1, 2}}), {}, abc);
  EXPECT_EQ(names_of(*wide), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ((*wide)[2].index, 2u);
  auto narrow = build_available_columns(make_range({{1, 2, 3, 4}}), {}, HeaderMode{HeaderMode::Given{{"a", "b"}}});
  EXPECT_EQ(names_of(*narrow), (std::vector<std::string>{"a", "b", "__UNNAMED__2", "__UNNAMED__3"}));

  // Given names with a selection name the selected sheet columns.
  const UseColumns sel{UseColumns::Selection{{std::uint64_t{3}, std::uint64_t{1}}}};
  const Range four = make_range({{1, 2, 3, 4}});
  auto named = build_available_columns(four, sel, HeaderMode{HeaderMode::Given{{"a", "b"}}});
  ASSERT_TRUE(named);
  EXPECT_EQ(names_of(*named), (std::vector<std::string>{"__UNNAMED__0", "b", "__UNNAMED__2", "a"}));
  auto picked = select_columns(sel, *named);
  EXPECT_EQ(names_of(*picked), (std::vector<std::string>{"a", "b"}));

  // A:C stands for three columns and there are two names, so the pairing cannot be made.
  auto letters = parse_use_columns_text("A:C");
  auto mismatch = build_available_columns(four, *letters, HeaderMode{HeaderMode::Given{{"a", "b"}}});
  EXPECT_EQ(error_text(mismatch.error()),
            "invalid parameters: column_names and use_columns must have the same length when a header is provided");
  // A name in the selection has nothing to match here, since the given names are what the columns
  // are about to be called.
  const UseColumns by_name{UseColumns::Selection{{std::uint64_t{0}, std::string("b")}}};
  auto named_item = build_available_columns(four, by_name, HeaderMode{HeaderMode::Given{{"a", "b"}}});
  EXPECT_EQ(error_text(named_item.error()),
            "invalid parameters: use_columns can only contain integers when used with columns_names, got \"b\"");
}

// ---- selection -------------------------------------------------------------

TEST(TypesSelect, SelectionsAndOpenRanges) {
  const Range at_a = make_range({{"a", "b", "c", "d", "e"}, {1, 2, 3, 4, 5}});
  auto avail = *build_available_columns(at_a, {}, HeaderMode{HeaderMode::Row{0}});
  struct Case {
    UseColumns use;
    std::vector<std::uint64_t> want;
  };
  // A selection built directly keeps its written order and drops repeats, so 2, 0, 2 gives 2 and
  // 0. Open items are filled in from the available columns: C:,A gives 2, 3, 4 and then 0. Z:
  // starts past the last column and adds nothing, without an error.
  const Case cases[] = {
      {{UseColumns::Selection{{std::uint64_t{2}, std::uint64_t{0}, std::uint64_t{2}}}}, {2, 0}},
      {{UseColumns::Selection{{std::uint64_t{0}, std::string("b")}}}, {0, 1}},
      {*parse_use_columns_text("C:,A"), {2, 3, 4, 0}},
      {*parse_use_columns_text(":B,E"), {0, 1, 4}},
      {*parse_use_columns_text("Z:,A"), {0}},
      {{UseColumns::All{}}, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(abs_of(*select_columns(c.use, avail)), c.want);
}

TEST(TypesSelect, ColumnNotFoundListsTheColumns) {
  // The range starts at sheet column 2, so index and absolute_index differ and the lookups below
  // show which of them counts.
  const Range at_c = make_range({{"x", "y\"z"}}, 0, 2);
  auto avail = *build_available_columns(at_c, {}, HeaderMode{HeaderMode::Row{0}});
  const std::string listing =
      "\nContext:\n    0: available columns are: [ColumnInfoNoDtype { name: \"x\", index: 0, absolute_index: 2, "
      "column_name_from: LookedUp }, ColumnInfoNoDtype { name: \"y\\\"z\", index: 1, absolute_index: 3, "
      "column_name_from: LookedUp }]\n";
  // An integer is matched against absolute_index. The first column has index 0, yet asking for 0
  // fails, and asking for 2 at the end of this test finds it.
  auto by_zero = select_columns(UseColumns{UseColumns::Selection{{std::uint64_t{0}}}}, avail);
  EXPECT_EQ(error_text(by_zero.error()), "column at index 0 not found" + listing);
  auto by_letter = select_columns(*parse_use_columns_text("A"), avail);
  EXPECT_EQ(error_text(by_letter.error()), "column at index 0 not found" + listing);
  // An item open to the left begins at column 0, which must exist. That is stricter than an item
  // open to the right, which may match nothing.
  auto left_open = select_columns(*parse_use_columns_text(":D"), avail);
  EXPECT_EQ(error_text(left_open.error()), "column at index 0 not found" + listing);
  auto by_name = select_columns(UseColumns{UseColumns::Selection{{std::string("q")}}}, avail);
  EXPECT_EQ(error_text(by_name.error()), "column with name \"q\" not found" + listing);
  EXPECT_EQ(abs_of(*select_columns(UseColumns{UseColumns::Selection{{std::uint64_t{2}}}}, avail)),
            (std::vector<std::uint64_t>{2}));
}

// ---- dtypes ----------------------------------------------------------------

TEST(TypesDtype, CellGuesses) {
  struct Case {
    Spec cell;
    bool ws_null;
    DType want;
  };
  const Cell iso_dt = Cell::text(CellKind::DateTimeIso, 0, 0);
  (void)iso_dt;
  // Null texts are matched letter by letter: NaN and nan count but Nan does not, and nothing is
  // trimmed, so a space after null makes it a string. Blank text is null only when the flag asks
  // for it. The errors NA and Div0 also count as null.
  const Case cases[] = {
      {"NaN", false, DType::Null},     {"nan", false, DType::Null},      {"Nan", false, DType::String},
      {"", false, DType::Null},        {"NULL", false, DType::Null},     {"null ", false, DType::String},
      {"   ", true, DType::Null},      {"   ", false, DType::String},   {3, false, DType::Int},
      {2.5, false, DType::Float},      {Spec(Cell::boolean(true)), false, DType::Bool},
      {Spec(Cell::date_time(1.5, DateTimeKind::Duration, false)), false, DType::Duration},
      {Spec(Cell::date_time(45000, DateTimeKind::DateTime, true)), false, DType::DateTime},
      {Spec(Cell::error(CellErrorKind::NA)), false, DType::Null},
      {Spec(Cell::error(CellErrorKind::Div0)), false, DType::Null},
      {Spec(Cell{}), false, DType::Null},
  };
  for (const auto& c : cases) {
    const Range r = make_range({{c.cell}});
    // A ready cell is taken from the spec itself, so the Empty case does not depend on what the
    // builder does with such a cell.
    const Cell cell = c.cell.k == Spec::Raw ? c.cell.raw : *r.at(0, 0);
    auto d = guess_cell_dtype(r, cell, c.ws_null);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, c.want) << c.cell.s;
  }
  const Range none;
  // Other errors are not taken as null: these two stop the guess and report their own text.
  EXPECT_EQ(error_text(guess_cell_dtype(none, Cell::error(CellErrorKind::Name), false).error()),
            "tabulo cell error: #NAME?");
  EXPECT_EQ(error_text(guess_cell_dtype(none, Cell::error(CellErrorKind::GettingData), false).error()),
            "tabulo cell error: #DATA!");
}

TEST(TypesDtype, IsoTexts) {
  Range::Builder b;
  // The two texts lie back to back, 10 characters and then 19 starting at offset 10. Both cells
  // have the same kind, so the text has to decide between a date and a date-time.
  b.arena() = "2024-01-052024-01-05T18:00:00";
  b.add(0, 0, Cell::text(CellKind::DateTimeIso, 0, 10));
  b.add(0, 1, Cell::text(CellKind::DateTimeIso, 10, 19));
  const Range r = b.finish(std::nullopt, nullptr);
  EXPECT_EQ(*guess_cell_dtype(r, *r.at(0, 0), false), DType::Date);
  EXPECT_EQ(*guess_cell_dtype(r, *r.at(0, 1), false), DType::DateTime);
}

TEST(TypesDtype, CoerceSets) {
  struct Case {
    DTypeSet set;
    std::optional<DType> want;
  };
  // Int, Float and Bool widen to the numeric type among them, and a set with String becomes
  // String. Date with DateTime has no closer common type than String. A set that contains Null
  // gives nothing, so nulls have to be left out before a set is coerced.
  const Case cases[] = {
      {{DType::Int, DType::Float}, DType::Float},
      {{DType::Int, DType::Bool}, DType::Int},
      {{DType::Float, DType::Bool}, DType::Float},
      {{DType::Int, DType::String}, DType::String},
      {{DType::Date, DType::DateTime}, DType::String},
      {{DType::Duration}, DType::Duration},
      {{DType::Duration, DType::Int}, std::nullopt},
      {{DType::Null, DType::Int}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(coerce_dtype_set(c.set), c.want) << c.set.debug();
}

TEST(TypesDtype, GuessedColumnsMisfit) {
  // (column, cell, fits): a float cell does not fit an int column even
  // though it has an int reading.
  const std::tuple<DType, DType, bool> cases[] = {
      {DType::Int, DType::Float, false},    {DType::Int, DType::Bool, true},     {DType::Int, DType::Null, true},
      {DType::Int, DType::String, false},   {DType::Float, DType::Int, true},    {DType::Float, DType::Bool, true},
      {DType::Float, DType::DateTime, false}, {DType::Bool, DType::Int, false}, {DType::Bool, DType::Bool, true},
      {DType::Bool, DType::Null, true},
  };
  // The relation runs one way: a float column takes ints and flags and an int column takes flags,
  // but a bool column does not take ints.
  for (const auto& [col, cell, fits] : cases)
    EXPECT_EQ(guessed_dtype_fits(col, cell), fits) << dtype_text(col) << " " << dtype_text(cell);
}

namespace {
// Global because the sink is a plain function, which cannot capture a local.
std::vector<std::string> g_logged;
void capture(movir::log::Level, std::string_view target, std::string_view message) {
  // Both parts are copied into a string of their own, since a view need not outlive the call.
  g_logged.push_back(std::string(target) + "|" + std::string(message));
}
}  // namespace

TEST(TypesDtype, ColumnGuesses) {
  movir::log::install_sink(&capture);
  // Data rows 1 to 3 under a header, starting at sheet column 2. Column a mixes ints and a float,
  // b has a gap, c holds texts that count as null plus a blank one, d mixes ints and a duration,
  // and e has nothing but its name.
  const Range r = make_range({{"a", "b", "c", "d", "e"},
                              {1, 1, "NA", 1, Spec()},
                              {2.5, Spec(), "", Spec(Cell::date_time(1, DateTimeKind::Duration, false)), Spec()},
                              {3, 2, "  ", 4, Spec()}},
                             0, 2);
  auto cols = *build_available_columns(r, {}, HeaderMode{HeaderMode::Row{0}});
  struct Case {
    std::uint64_t col;
    DTypeCoercion co;
    std::string want;  // dtype text, or the error's text
  };
  // The gap in b does not count as a second type, so even strict coercion gives int. Column a has
  // two, Int and Float: coercion joins them to float, and strict reports them. Int and Duration
  // have no common type, so d fails even when coercion is allowed.
  const Case cases[] = {
      {0, DTypeCoercion::Coerce, "float"},
      {1, DTypeCoercion::Strict, "int"},
      {2, DTypeCoercion::Coerce, "string"},
      {0, DTypeCoercion::Strict,
       "unsupported column type combination: type coercion is strict and column contains {Int, Float}\nContext:\n"
       "    0: could not determine dtype for column a\n"},
      {3, DTypeCoercion::Coerce,
       "unsupported column type combination: {Int, Duration}\nContext:\n    0: could not determine dtype for column d\n"},
  };
  for (const auto& c : cases) {
    // A null dtype pointer means guess. The sample covers rows 1 up to but not including 4, which
    // leaves the header out.
    auto info = column_dtype(cols[c.col], nullptr, r, 1, 4, c.co, false);
    EXPECT_EQ(info ? std::string(dtype_text(info->dtype)) : error_text(info.error()), c.want) << c.col;
  }
  // The sink has been collecting since it was installed, so the list is emptied to count just the
  // warnings of the calls below.
  g_logged.clear();
  // "  " is a text unless white space counts as null; then only null texts
  // remain and the column falls back to string with a warning.
  EXPECT_EQ(column_dtype(cols[2], nullptr, r, 1, 4, DTypeCoercion::Coerce, false)->dtype, DType::String);
  EXPECT_TRUE(g_logged.empty());
  EXPECT_EQ(column_dtype(cols[2], nullptr, r, 1, 4, DTypeCoercion::Coerce, true)->dtype, DType::String);
  // A sample without rows is null, silently.
  EXPECT_EQ(column_dtype(cols[4], nullptr, r, 1, 1, DTypeCoercion::Coerce, false)->dtype, DType::Null);
  // Exactly one entry: the blank-as-null guess warned, and the sample without rows did not. The
  // message gives the column's index in the range, 2, and not its sheet column, 4.
  EXPECT_EQ(g_logged, (std::vector<std::string>{"movir::types::dtype|Could not determine dtype for column 2, "
                                                "falling back to string"}));

  // A sample past the range's stored rows.
  auto beyond = column_dtype(cols[0], nullptr, r, 1, 6, DTypeCoercion::Coerce, false);
  // The range has rows 0 to 3, so a sample up to 6 fails at row 4. The guess reports this instead
  // of treating the absent rows as empty.
  EXPECT_EQ(error_text(beyond.error()),
            "cannot retrieve cell data at (4, 0)\nContext:\n    0: could not determine dtype for column a\n");
}

TEST(TypesDtype, SpecifiedDtypes) {
  const Range r = make_range({{"a", "b"}, {"x", "y"}}, 0, 2);
  auto cols = *build_available_columns(r, {}, HeaderMode{HeaderMode::Row{0}});
  DTypes all;
  // One dtype for every column: it replaces guessing, so the text cells below do not matter even
  // under strict coercion.
  all.all = DType::Int;
  auto a = column_dtype(cols[0], &all, r, 1, 2, DTypeCoercion::Strict, false);
  EXPECT_EQ(a->dtype, DType::Int);
  EXPECT_EQ(a->dtype_from, DTypeFrom::ProvidedForAll);
  DTypes map;
  map.by_index[0] = DType::Float;  // the sheet's column A: not loaded
  // Keys in by_index are sheet columns, so 3 is column b of a range that starts at 2. Key 0 must
  // not hit the first loaded column, although that one has index 0 in the range.
  map.by_index[3] = DType::Date;
  map.by_name["b"] = DType::Bool;
  map.by_name["a"] = DType::Duration;
  map.by_name["zzz"] = DType::Int;
  // Column a is sheet column 2, which has no entry by index, so its name decides. The entry for
  // zzz matches no column and does no harm.
  auto first = column_dtype(cols[0], &map, r, 1, 2, DTypeCoercion::Coerce, false);
  EXPECT_EQ(first->dtype, DType::Duration);
  EXPECT_EQ(first->dtype_from, DTypeFrom::ProvidedByName);
  // Column b has an entry both ways, Date by index and Bool by name, and the index wins.
  auto second = column_dtype(cols[1], &map, r, 1, 2, DTypeCoercion::Coerce, false);
  EXPECT_EQ(second->dtype, DType::Date);
  EXPECT_EQ(second->dtype_from, DTypeFrom::ProvidedByIndex);
  // A specified dtype reads no cell, so a column beyond the range is fine.
  ColumnInfoNoDtype ghost{"ghost", 7, 9, ColumnNameFrom::Provided};
  EXPECT_TRUE(column_dtype(ghost, &all, r, 1, 2, DTypeCoercion::Coerce, false));
  // Without a specified dtype the same column has to be sampled, and there are no cells to read at
  // its place.
  EXPECT_FALSE(column_dtype(ghost, nullptr, r, 1, 2, DTypeCoercion::Coerce, false));
}

TEST(TypesDtype, ParseTexts) {
  // Texts are matched exactly, in lower case: boolean is accepted, but Int and Strict with a
  // capital are refused and quoted in the message.
  EXPECT_EQ(*parse_dtype("boolean"), DType::Bool);
  EXPECT_EQ(error_text(parse_dtype("Int").error()), "invalid parameters: unsupported dtype: \"Int\"");
  EXPECT_EQ(*parse_dtype_coercion("strict"), DTypeCoercion::Strict);
  EXPECT_EQ(error_text(parse_dtype_coercion("Strict").error()),
            "invalid parameters: unsupported dtype_coercion: \"Strict\"");
}

TEST(TypesDtype, FullColumn) {
  const Range r = make_range({{"h"}, {1}, {2.5}, {Spec(Cell::error(CellErrorKind::Name))}, {"NA"}});
  RowSelection all;
  all.start = 1;
  all.end = 9;  // rows past the range are passed over
  // Int and Float join to Float. The Name error is passed over here, although guess_cell_dtype
  // fails on such a cell, and the NA text is skipped as null.
  EXPECT_EQ(full_column_dtype(r, 0, all, false), DType::Float);
  RowSelection nulls;
  // With is_run off the selection is the list in rows and not start and end. Rows 3 and 4 hold an
  // error and a null text, so no type is found and the result is empty.
  nulls.is_run = false;
  nulls.rows = {3, 4};
  EXPECT_EQ(full_column_dtype(r, 0, nulls, false), std::nullopt);
  const Range mixed = make_range({{Spec(Cell::date_time(1, DateTimeKind::Duration, false))}, {1}});
  RowSelection both;
  both.end = 2;
  // Int with Duration has no common type, but over the full column this falls back to String,
  // where column_dtype reports an error.
  EXPECT_EQ(full_column_dtype(mixed, 0, both, false), DType::String);
}
