// What a conditional format read from a sheet dict must hold before it is
// written: its range in the form readers take, its fixed choices among the
// file format's values, and the thresholds its kind requires. A reader drops
// a format whose range or choices it cannot read, and a data bar, colour
// scale or icon set without its thresholds makes one application drop the
// rule and another abort, so each is refused or completed here.
#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "ooxml/a1ref.h"
#include "ooxml/limits.h"
#include "write/python/input.h"

namespace movir::write::pyin {

using namespace movir::model;

namespace {

// The comparisons a cell-value rule may make.
constexpr std::string_view kOperators[] = {"between",  "notBetween",  "equal",              "notEqual",
                                           "greaterThan", "lessThan", "greaterThanOrEqual", "lessThanOrEqual"};
constexpr std::string_view kCfvoTypes[] = {"min", "max", "num", "percent", "percentile", "formula"};
// Each name starts with the number of its icons.
constexpr std::string_view kIconSets[] = {
    "3Arrows",  "3ArrowsGray", "3Flags",      "3TrafficLights1", "3TrafficLights2", "3Signs",
    "3Symbols", "3Symbols2",   "4Arrows",     "4ArrowsGray",     "4RedToBlack",     "4Rating",
    "4TrafficLights", "5Arrows", "5ArrowsGray", "5Rating",       "5Quarters"};

bool one_of(const CfPlace& at, std::string_view key, const std::string& value,
            std::span<const std::string_view> accepted) {
  if (std::find(accepted.begin(), accepted.end(), value) != accepted.end()) return true;
  std::string text = at.label + " " + std::string(key) + " " + bind::quoted(value) + " of sheet " +
                     bind::quoted(at.sheet) + " is not one of ";
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i) text += ", ";
    text += accepted[i];
  }
  return value_error(text);
}

bool wrong_count(const CfPlace& at, std::string_view key, std::size_t count, std::string_view noun,
                 const std::string& problem) {
  return value_error(at.label + " " + std::string(key) + " of sheet " + bind::quoted(at.sheet) + " holds " +
                     std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s") + problem);
}

bool all_of_class(std::string_view t, bool letters) {
  if (!t.empty() && t.front() == '$') t.remove_prefix(1);
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [letters](char c) {
    return letters ? ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) : (c >= '0' && c <= '9');
  });
}

std::string_view without_dollar(std::string_view t) { return t.substr(!t.empty() && t.front() == '$'); }

// "A:C" as "A1:C1048576" and "1:2" as "A1:XFD2", corners in order; nullopt
// for an item that is no whole column or row range.
std::optional<std::string> cell_form_of_line(std::string_view item, bool& column) {
  const auto colon = item.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view a = item.substr(0, colon), b = item.substr(colon + 1);
  std::string cells;
  if (all_of_class(a, true) && all_of_class(b, true)) {
    column = true;
    cells = std::string(without_dollar(a)) + "1:" + std::string(without_dollar(b)) + std::to_string(ooxml::kMaxRows);
  } else if (all_of_class(a, false) && all_of_class(b, false)) {
    column = false;
    cells = "A" + std::string(without_dollar(a)) + ":" + ooxml::column_to_letters(ooxml::kMaxCols) +
            std::string(without_dollar(b));
  } else {
    return std::nullopt;
  }
  const auto area = ooxml::parse_a1_range(cells);
  if (!area) return std::nullopt;
  return ooxml::format_cell_a1(area->top - 1, area->left - 1) + ":" +
         ooxml::format_cell_a1(area->bottom - 1, area->right - 1);
}

// Refuses a range list holding a whole column or row, naming the list with
// each such item written as the cells it stands for.
bool refuse_whole_lines(const std::string& sheet, std::string_view key, std::string_view text) {
  std::string fixed;
  bool any = false, column = false, items = false;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t to = std::min(text.find(' ', from), text.size());
    const std::string_view item = text.substr(from, to - from);
    if (!item.empty()) {
      bool is_column = false;
      const auto cells = cell_form_of_line(item, is_column);
      if (cells && !any) column = is_column;
      any = any || cells;
      if (!fixed.empty()) {
        fixed += ' ';
        items = true;
      }
      fixed += cells ? *cells : std::string(item);
    }
    from = to + 1;
  }
  if (!any) return true;
  const char* what = column ? "a whole column" : "a whole row";
  return value_error(std::string(key) + " " + bind::quoted(text) + " of sheet " + bind::quoted(sheet) +
                     (items ? " holds " : " is ") + what + ": write it as " + bind::quoted(fixed));
}

CfvoSpec cfvo(std::string type, std::optional<std::string> val = std::nullopt) {
  return CfvoSpec{std::move(type), std::move(val)};
}

}  // namespace

bool checked_cf_sqref(const std::string& sheet, std::string_view key, std::string& sqref) {
  // An empty range is the first cell, as a missing one is.
  if (sqref.empty()) {
    sqref = "A1";
    return true;
  }
  return check_range_limits(sheet, key, sqref) && refuse_whole_lines(sheet, key, sqref) &&
         checked_range_list(sheet, key, sqref, sqref);
}

bool checked_cf_operator(const CfPlace& at, const std::string& op) { return one_of(at, "operator", op, kOperators); }

bool checked_cfvo_type(const CfPlace& at, std::string_view key, const std::string& type) {
  return one_of(at, key, type, kCfvoTypes);
}

bool checked_cf_thresholds(const CfPlace& at, std::string_view icon_key, std::string_view cfvo_key, CfRuleSpec& r) {
  switch (r.kind) {
    case CfRuleSpec::Kind::DataBar:
      if (r.cfvos.empty()) r.cfvos = {cfvo("min"), cfvo("max")};
      if (r.cfvos.size() != 2)
        return wrong_count(at, cfvo_key, r.cfvos.size(), "threshold",
                           ": a data bar takes 2, or none for the lowest and highest value");
      return true;
    case CfRuleSpec::Kind::ColorScale: {
      const std::size_t n = r.colors.size();
      if (n < 2) return wrong_count(at, "colors", n, "colour", ": a colour scale takes 2 or 3");
      if (r.cfvos.empty() && n == 2) r.cfvos = {cfvo("min"), cfvo("max")};
      if (r.cfvos.empty() && n == 3) r.cfvos = {cfvo("min"), cfvo("percentile", "50"), cfvo("max")};
      if (r.cfvos.size() != n)
        return wrong_count(at, cfvo_key, r.cfvos.size(), "threshold",
                           " for " + std::to_string(n) + " colours: give one for each colour" +
                               (n <= 3 ? ", or none for the usual ones" : ""));
      return true;
    }
    case CfRuleSpec::Kind::IconSet: {
      if (!one_of(at, icon_key, r.icon_set, kIconSets)) return false;
      const std::size_t n = static_cast<std::size_t>(r.icon_set.front() - '0');
      // Equal shares of the percent scale, rounded to whole numbers.
      if (r.cfvos.empty())
        for (std::size_t k = 0; k < n; ++k) r.cfvos.push_back(cfvo("percent", std::to_string((200 * k + n) / (2 * n))));
      if (r.cfvos.size() != n)
        return wrong_count(at, cfvo_key, r.cfvos.size(), "threshold",
                           " for the " + std::to_string(n) + " icons of " + r.icon_set +
                               ": give one for each icon, or none for equal percent steps");
      return true;
    }
    case CfRuleSpec::Kind::CellIs:
    case CfRuleSpec::Kind::Expression:
      return true;
  }
  return true;
}

}  // namespace movir::write::pyin
