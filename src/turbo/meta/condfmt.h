// Conditional formatting of one worksheet as a flat list of rules, each
// carrying its group's sqref. Pure functions over the bytes of a sheet part
// (or its tail); prefixed extension rules (x14:) are not read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "turbo/styles/styles.h"

namespace movir::turbo {

// One cfvo element: threshold type, value and the gte flag.
struct Cfvo {
  std::string type;
  std::optional<std::string> val;
  std::optional<bool> gte;
};

struct CfColorScale {
  std::vector<Cfvo> cfvos;
  std::vector<Color> colors;
};

// `color` is the data bar's first colour, or rgb 0 when it has none.
struct CfDataBar {
  std::vector<Cfvo> cfvos;
  Color color = Color::rgb(0);
  std::optional<std::uint32_t> min_length;
  std::optional<std::uint32_t> max_length;
  std::optional<bool> show_value;
};

struct CfIconSet {
  std::optional<std::string> name;
  std::vector<Cfvo> cfvos;
  std::optional<bool> show_value;
  std::optional<bool> percent;
  std::optional<bool> reverse;
};

// One cfRule; nothing of the file format's defaults is filled in.
struct CfRule {
  SharedText sqref;
  std::string type;
  std::int32_t priority = 0;
  std::optional<std::string> operator_;
  std::optional<bool> stop_if_true;
  std::optional<std::uint32_t> dxf_id;
  std::vector<std::string> formulas;
  std::optional<std::string> text;
  std::optional<std::int32_t> rank;
  std::optional<bool> percent;
  std::optional<bool> bottom;
  std::optional<bool> above_average;
  std::optional<bool> equal_average;
  std::optional<std::int32_t> std_dev;
  std::optional<std::string> time_period;
  std::optional<CfColorScale> color_scale;
  std::optional<CfDataBar> data_bar;
  std::optional<CfIconSet> icon_set;
};

// Every cfRule of every conditionalFormatting element, in document order.
std::vector<CfRule> parse_conditional_formats(std::string_view text);

// A Cfvo for every "<cfvo " element in the span, in order.
std::vector<Cfvo> parse_cfvos(std::string_view span);

// A Color for every "<color " element in the span, in order.
std::vector<Color> parse_colors(std::string_view span);

}  // namespace movir::turbo
