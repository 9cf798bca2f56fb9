#include <gtest/gtest.h>

#include "calc/value.h"

using namespace movir::calc;

TEST(CalcErrorCode, FromText) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"#n/a", 6},          {"  =#div/0!  ", 1}, {"#GETTING_DATA", 11}, {"#N/A ", 6},
      {"\xe3\x80\x80#REF!", 3},  // U+3000 is white space
      {"#NULL", std::nullopt},   {"", std::nullopt},  {"=", std::nullopt},  {"= #N/A", std::nullopt},
      {"#N/Ax", std::nullopt},   {"#NULL!!", std::nullopt},
  };
  for (const auto& [text, code] : cases) {
    auto got = error_code_from_text(text);
    if (code) {
      ASSERT_TRUE(got.has_value()) << text;
      EXPECT_EQ(static_cast<int>(*got), *code) << text;
    } else {
      EXPECT_FALSE(got.has_value()) << text;
    }
  }
  EXPECT_EQ(error_code_text(ErrorCode::Num), "#NUM!");
  EXPECT_EQ(error_code_text(ErrorCode::GettingData), "#GETTING_DATA");
}

TEST(CalcValue, TextIsSharedAndOutlivesFirstHolder) {
  auto* first = new Value(Value::text("shared text"));
  Value copy = *first;
  EXPECT_EQ(copy.share_count(), 2u);
  delete first;
  EXPECT_EQ(copy.as_text(), "shared text");
  EXPECT_EQ(copy.share_count(), 1u);
  Value moved = std::move(copy);
  EXPECT_TRUE(copy.is_empty());
  EXPECT_EQ(moved.as_text(), "shared text");
}

TEST(CalcValue, AssigningAnElementOfTheArrayItReplaces) {
  // The array's last holder takes one of its own cells: the cell must be read
  // before the array goes (the sanitizer build catches a read after).
  for (bool by_move : {false, true}) {
    std::vector<Value> two;
    two.push_back(Value::text("inner text"));
    two.push_back(Value::number(2));
    Value v = make_array(array_from_values(std::move(two), 1, 2));
    Value& cell = const_cast<Value&>(v.as_array().at(0, 0));
    if (by_move)
      v = std::move(cell);
    else
      v = cell;
    ASSERT_TRUE(v.is_text());
    EXPECT_EQ(v.as_text(), "inner text");
    EXPECT_EQ(v.share_count(), 1u);
  }
  Value self = Value::text("self");
  const Value& alias = self;
  self = alias;
  EXPECT_EQ(self.as_text(), "self");
  EXPECT_EQ(self.share_count(), 1u);
}

TEST(CalcValue, ArraySlices) {
  std::vector<Value> six;
  for (int i = 0; i < 6; ++i) six.push_back(Value::number(i));
  Value arr = make_array(array_from_values(std::move(six), 2, 3));
  EXPECT_EQ(arr.as_array().at(1, 1).as_number(), 4);

  // A 3 x 2 array whose cell (r, c) holds r * 10 + c.
  std::vector<Value> cells;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) cells.push_back(Value::number(r * 10 + c));
  ArrayValue a = array_from_values(std::move(cells), 3, 2);
  std::vector<Value> out;
  collect_column_cells(a, 1, 3, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].as_number(), 10);
  EXPECT_EQ(out[1].as_number(), 20);
  out.clear();
  cells_of_column_1based(a, 2, 1, 3, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].as_number(), 11);
  EXPECT_EQ(out[1].as_number(), 21);
  EXPECT_TRUE(clone_cell_run(a, 2, 2).empty());
}

TEST(CalcValue, NumberCollectorsTakeOnlyNumbers) {
  std::vector<Value> cells{Value::number(1), Value::text("5"), Value::boolean(true), Value(),
                           Value::error(ErrorCode::NA)};
  ArrayValue a = array_from_values(std::move(cells), 1, 5);
  auto nums = collect_row_numbers(a, 0, 5);
  ASSERT_EQ(nums.size(), 5u);
  EXPECT_EQ(nums[0], 1.0);
  for (int i = 1; i < 5; ++i) EXPECT_FALSE(nums[i].has_value()) << i;
}

TEST(CalcValue, ResultArms) {
  CalcResult ok = Value::number(2);
  CalcResult bad = ErrorCode::Div0;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), ErrorCode::Div0);
  Value v = std::move(bad).into_value();
  EXPECT_TRUE(v.is_error());
  EXPECT_EQ(v.as_error(), ErrorCode::Div0);
}

namespace {

// A 1 x 1 array holding `inner`.
Value wrap(Value inner) {
  std::vector<Value> cells;
  cells.push_back(std::move(inner));
  return make_array(array_from_values(std::move(cells), 1, 1));
}

}  // namespace

// Arrays inside arrays nest at most MAX_ARRAY_NESTING levels: a cell that
// would sink the new array deeper becomes "#NUM!", so no walk over a value
// (freeing it, converting it) recurses without bound.
TEST(CalcValue, ArrayNestingIsBounded) {
  Value v = Value::number(7);
  EXPECT_EQ(v.array_nesting(), 0u);
  for (std::uint32_t level = 1; level <= MAX_ARRAY_NESTING; ++level) v = wrap(std::move(v));
  EXPECT_EQ(v.array_nesting(), MAX_ARRAY_NESTING);
  const Value* leaf = &v;
  while (leaf->is_array()) leaf = &leaf->as_array().cells[0];
  EXPECT_TRUE(leaf->is_number());  // up to the limit every level is kept

  Value deeper = wrap(v);
  EXPECT_EQ(deeper.array_nesting(), 1u);
  ASSERT_TRUE(deeper.as_array().cells[0].is_error());
  EXPECT_EQ(deeper.as_array().cells[0].as_error(), ErrorCode::Num);

  // Flat cells beside the dropped one stay.
  std::vector<Value> mixed;
  mixed.push_back(Value::number(1));
  mixed.push_back(v);
  mixed.push_back(wrap(Value::text("x")));
  Value m = make_array(array_from_values(std::move(mixed), 1, 3));
  EXPECT_EQ(m.array_nesting(), 2u);
  EXPECT_TRUE(m.as_array().cells[0].is_number());
  EXPECT_TRUE(m.as_array().cells[1].is_error());
  EXPECT_TRUE(m.as_array().cells[2].is_array());
}
