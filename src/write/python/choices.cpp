// The table of fixed choices and ranges, and the checks that read it.
#include "write/python/choices.h"

#include <cmath>
#include <limits>

#include "write/python/input.h"
#include "write/python/where.h"

namespace movir::write::pyin {

namespace {

// ---- The words -----------------------------------------------------------------------

// A font's underline, its position against the baseline, its theme scheme.
constexpr std::string_view kUnderlines[] = {"single", "double", "singleAccounting", "doubleAccounting", "none"};
constexpr std::string_view kVertAligns[] = {"baseline", "superscript", "subscript"};
constexpr std::string_view kSchemes[] = {"none", "major", "minor"};
// A pattern fill's pattern, and the two kinds of gradient.
constexpr std::string_view kPatterns[] = {
    "none",         "solid",           "mediumGray",    "darkGray",  "lightGray", "darkHorizontal", "darkVertical",
    "darkDown",     "darkUp",          "darkGrid",      "darkTrellis", "lightHorizontal", "lightVertical",
    "lightDown",    "lightUp",         "lightGrid",     "lightTrellis", "gray125", "gray0625"};
constexpr std::string_view kGradientTypes[] = {"linear", "path"};
// A border line.
constexpr std::string_view kBorderStyles[] = {
    "none",    "thin",          "medium",     "dashed",           "dotted",      "thick",  "double", "hair",
    "mediumDashed", "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};
// A cell's horizontal and vertical alignment.
constexpr std::string_view kHorizontals[] = {"general", "left",    "center",           "right",
                                             "fill",    "justify", "centerContinuous", "distributed"};
constexpr std::string_view kVerticals[] = {"top", "center", "bottom", "justify", "distributed"};
// A data validation's type; the comparisons of a validation and of a cell-value rule.
constexpr std::string_view kValidationTypes[] = {"none", "whole", "decimal", "list",
                                                 "date", "time",  "textLength", "custom"};
constexpr std::string_view kComparisons[] = {
    "between", "notBetween", "equal", "notEqual", "greaterThan", "lessThan", "greaterThanOrEqual", "lessThanOrEqual"};
// A conditional-format threshold's kind, and the icon sets (each name starts
// with the number of its icons).
constexpr std::string_view kCfvoTypes[] = {"min", "max", "num", "percent", "percentile", "formula"};
constexpr std::string_view kIconSets[] = {
    "3Arrows",  "3ArrowsGray", "3Flags",      "3TrafficLights1", "3TrafficLights2", "3Signs",
    "3Symbols", "3Symbols2",   "4Arrows",     "4ArrowsGray",     "4RedToBlack",     "4Rating",
    "4TrafficLights", "5Arrows", "5ArrowsGray", "5Rating",       "5Quarters"};
// A page's orientation.
constexpr std::string_view kOrientations[] = {"default", "portrait", "landscape"};
// A chart legend's place: bottom, top right, left, right, top.
constexpr std::string_view kLegendPlaces[] = {"b", "tr", "l", "r", "t"};
// An anchor's kind, and how a two-cell anchored object follows its cells.
constexpr std::string_view kAnchorTypes[] = {"oneCell", "twoCell", "two_cell", "absolute"};
constexpr std::string_view kEditAs[] = {"twoCell", "oneCell", "absolute"};

// ---- The table -------------------------------------------------------------------------

using Kind = ChoiceRule::Kind;

constexpr ChoiceRule words(Choice id, std::string_view groups, std::string_view keys,
                           std::span<const std::string_view> list) {
  return {id, groups, keys, Kind::Words, list};
}
constexpr ChoiceRule integers(Choice id, std::string_view groups, std::string_view keys, double lo, double hi) {
  return {id, groups, keys, Kind::Integers, {}, lo, hi};
}
constexpr ChoiceRule integers_or(Choice id, std::string_view groups, std::string_view keys, double lo, double hi,
                                 double also) {
  return {id, groups, keys, Kind::Integers, {}, lo, hi, true, also};
}
constexpr ChoiceRule fractions(Choice id, std::string_view groups, std::string_view keys, double lo, double hi) {
  return {id, groups, keys, Kind::Fractions, {}, lo, hi};
}
constexpr ChoiceRule index_below(Choice id, std::string_view groups, std::string_view keys, std::string_view last) {
  return {id, groups, keys, Kind::Index, {}, 0, 0, false, 0, last};
}

// One row per line, in the order of `Choice`. The ranges are those every
// reader holds the value to: openpyxl refuses a chart style outside 1 to 48
// and a marker size outside 2 to 72, a relative indent outside -255 to 255
// and a gradient stop outside 0 to 1.
constexpr ChoiceRule kRules[] = {
    words(Choice::Underline, "font, run font", "underline", kUnderlines),
    words(Choice::VertAlign, "font, run font", "vertAlign", kVertAligns),
    words(Choice::Scheme, "font", "scheme", kSchemes),
    integers(Choice::FontFamily, "font", "family", 0, 14),
    fractions(Choice::Tint, "color", "tint", -1, 1),
    words(Choice::Pattern, "fill", "patternType", kPatterns),
    words(Choice::GradientType, "fill", "type", kGradientTypes),
    fractions(Choice::PathBox, "fill", "left, right, top, bottom", 0, 1),
    fractions(Choice::StopPosition, "gradient stop", "position", 0, 1),
    words(Choice::BorderStyle, "border, border side", "style", kBorderStyles),
    words(Choice::Horizontal, "alignment", "horizontal", kHorizontals),
    words(Choice::Vertical, "alignment", "vertical", kVerticals),
    // 0 to 90 turn the text up, 91 to 180 down by (value - 90); 255 stacks it.
    integers_or(Choice::TextRotation, "alignment", "textRotation", 0, 180, 255),
    integers(Choice::Indent, "alignment", "indent", 0, 255),
    integers(Choice::RelativeIndent, "alignment", "relativeIndent", -255, 255),
    integers(Choice::ReadingOrder, "alignment", "readingOrder", 0, 2),
    words(Choice::ValidationType, "data validation", "type", kValidationTypes),
    words(Choice::ValidationOperator, "data validation", "operator", kComparisons),
    words(Choice::CfOperator, "conditional format rule", "operator", kComparisons),
    words(Choice::CfvoType, "cfvo", "type", kCfvoTypes),
    words(Choice::IconSet, "conditional format rule", "iconSet", kIconSets),
    // A rule's priority is a positive 32-bit signed number: LibreOffice drops a rule of priority 0 or past 2147483647.
    integers(Choice::CfPriority, "conditional format rule", "priority", 1, 2147483647),
    words(Choice::Orientation, "page_setup", "orientation", kOrientations),
    words(Choice::LegendPos, "chart", "legend_pos", kLegendPlaces),
    integers(Choice::ChartStyle, "chart", "style", 1, 48),
    integers(Choice::MarkerSize, "chart series, marker", "size", 2, 72),
    words(Choice::AnchorType, "one-cell anchor, two-cell anchor, absolute anchor", "type", kAnchorTypes),
    words(Choice::EditAs, "two-cell anchor", "edit_as", kEditAs),
    index_below(Choice::FilterColumn, "filter column", "col_id", "column of the range"),
    index_below(Choice::ActiveTab, "keyword", "active_tab", "sheet"),
    index_below(Choice::LocalSheet, "defined name", "local_sheet_id", "sheet"),
};

constexpr bool rules_in_order() {
  for (std::size_t i = 0; i < std::size(kRules); ++i)
    if (static_cast<std::size_t>(kRules[i].id) != i) return false;
  return std::size(kRules) == static_cast<std::size_t>(Choice::LocalSheet) + 1;
}
static_assert(rules_in_order(), "kRules must list every Choice in its order");

// The key a message names: the one given, else the row's first.
std::string_view named_key(const ChoiceRule& r, std::string_view key) {
  if (!key.empty()) return key;
  return r.keys.substr(0, r.keys.find(','));
}

std::string whole(double v) { return std::to_string(static_cast<std::int64_t>(v)); }

}  // namespace

const ChoiceRule& choice_rule(Choice id) { return kRules[static_cast<std::size_t>(id)]; }

bool check_word(Choice id, std::string_view value, std::string_view key) {
  const ChoiceRule& r = choice_rule(id);
  return one_of(value, r.words) || refuse_choice(named_key(r, key), value, r.words);
}

bool check_integer(Choice id, std::int64_t value, std::string_view key) {
  const ChoiceRule& r = choice_rule(id);
  const auto v = static_cast<double>(value);
  if ((v >= r.lo && v <= r.hi) || (r.has_also && v == r.also)) return true;
  const std::string also = r.has_also ? ", or " + whole(r.also) : "";
  return refuse_range(named_key(r, key), value, static_cast<std::int64_t>(r.lo), static_cast<std::int64_t>(r.hi),
                      also.c_str());
}

bool check_fraction(Choice id, double value, std::string_view key) {
  const ChoiceRule& r = choice_rule(id);
  return (value >= r.lo && value <= r.hi) || refuse_fraction(named_key(r, key), value, r.lo, r.hi);
}

bool check_index(Choice id, std::int64_t value, std::int64_t count, std::string_view key) {
  const ChoiceRule& r = choice_rule(id);
  if (value >= 0 && value < count) return true;
  return named_value_error(item_key(named_key(r, key)) + " " + std::to_string(value) + of_sheet() +
                           " is past the last " + std::string(r.last) + " (0 to " + std::to_string(count - 1) + ")");
}

}  // namespace movir::write::pyin
