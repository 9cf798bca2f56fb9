// The words of the file format's fixed choices that the writer input takes,
// spelt as the format spells them (case matters). Spreadsheet applications
// refuse a file holding any other word, so the input readers refuse it first.
#pragma once

#include <string_view>

namespace movir::write::pyin::choices {

// A font's underline, its position against the baseline, its theme scheme.
inline constexpr std::string_view kUnderlines[] = {"single", "double", "singleAccounting", "doubleAccounting", "none"};
inline constexpr std::string_view kVertAligns[] = {"baseline", "superscript", "subscript"};
inline constexpr std::string_view kSchemes[] = {"none", "major", "minor"};
// A pattern fill's pattern.
inline constexpr std::string_view kPatterns[] = {
    "none",         "solid",           "mediumGray",    "darkGray",  "lightGray", "darkHorizontal", "darkVertical",
    "darkDown",     "darkUp",          "darkGrid",      "darkTrellis", "lightHorizontal", "lightVertical",
    "lightDown",    "lightUp",         "lightGrid",     "lightTrellis", "gray125", "gray0625"};
// A border line.
inline constexpr std::string_view kBorderStyles[] = {
    "none",    "thin",          "medium",     "dashed",           "dotted",      "thick",  "double", "hair",
    "mediumDashed", "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};
// A cell's horizontal and vertical alignment.
inline constexpr std::string_view kHorizontals[] = {"general", "left",    "center",           "right",
                                                    "fill",    "justify", "centerContinuous", "distributed"};
inline constexpr std::string_view kVerticals[] = {"top", "center", "bottom", "justify", "distributed"};
// A data validation's type and comparison.
inline constexpr std::string_view kValidationTypes[] = {"none", "whole", "decimal", "list",
                                                        "date", "time",  "textLength", "custom"};
inline constexpr std::string_view kValidationOperators[] = {
    "between", "notBetween", "equal", "notEqual", "greaterThan", "lessThan", "greaterThanOrEqual", "lessThanOrEqual"};
// A page's orientation.
inline constexpr std::string_view kOrientations[] = {"default", "portrait", "landscape"};
// A chart legend's place: bottom, top right, left, right, top.
inline constexpr std::string_view kLegendPlaces[] = {"b", "tr", "l", "r", "t"};

}  // namespace movir::write::pyin::choices
