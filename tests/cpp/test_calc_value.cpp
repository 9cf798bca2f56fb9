#include <gtest/gtest.h>

#include "turbo/calc/value.h"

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
