// What a conditional format read from a sheet dict must hold before it is
// written: its range in the form readers take, its fixed choices among the
// file format's values, and the thresholds its kind requires. A reader drops
// a format whose range or choices it cannot read, and a data bar, colour
// scale or icon set without its thresholds makes one application drop the
// rule and another abort, so each is refused or completed here.
#include <string>
#include <string_view>

#include "write/python/choices.h"
#include "write/python/input.h"
#include "write/python/where.h"

namespace movir::write::pyin {

using namespace movir::model;

namespace {

// "{item} {key} of sheet "S" holds 2 thresholds ...".
bool wrong_count(std::string_view key, std::size_t count, std::string_view noun, const std::string& problem) {
  return named_value_error(item_key(key) + of_sheet() + " holds " + std::to_string(count) + " " + std::string(noun) +
                           (count == 1 ? "" : "s") + problem);
}

CfvoSpec cfvo(std::string type, std::optional<std::string> val = std::nullopt) {
  return CfvoSpec{std::move(type), std::move(val)};
}

}  // namespace

bool checked_cf_sqref(const std::string& sheet, const std::string& key, std::string& sqref) {
  // An empty range is the first cell, as a missing one is.
  if (sqref.empty()) {
    sqref = "A1";
    return true;
  }
  return check_range_limits(sheet, key, sqref) && checked_range_list(sheet, key, sqref, sqref);
}

bool checked_cf_operator(const std::string& op) { return check_word(Choice::CfOperator, op); }

bool checked_cfvo_type(std::string_view key, const std::string& type) {
  return check_word(Choice::CfvoType, type, key);
}

bool checked_cf_thresholds(std::string_view icon_key, std::string_view cfvo_key, CfRuleSpec& r) {
  switch (r.kind) {
    case CfRuleSpec::Kind::DataBar:
      if (r.cfvos.empty()) r.cfvos = {cfvo("min"), cfvo("max")};
      if (r.cfvos.size() != 2)
        return wrong_count(cfvo_key, r.cfvos.size(), "threshold",
                           ": a data bar takes 2, or none for the lowest and highest value");
      return true;
    case CfRuleSpec::Kind::ColorScale: {
      const std::size_t n = r.colors.size();
      if (n < 2) return wrong_count("colors", n, "colour", ": a colour scale takes 2 or 3");
      if (r.cfvos.empty() && n == 2) r.cfvos = {cfvo("min"), cfvo("max")};
      if (r.cfvos.empty() && n == 3) r.cfvos = {cfvo("min"), cfvo("percentile", "50"), cfvo("max")};
      if (r.cfvos.size() != n)
        return wrong_count(cfvo_key, r.cfvos.size(), "threshold",
                           " for " + std::to_string(n) + " colours: give one for each colour" +
                               (n <= 3 ? ", or none for the usual ones" : ""));
      return true;
    }
    case CfRuleSpec::Kind::IconSet: {
      if (!check_word(Choice::IconSet, r.icon_set, icon_key)) return false;
      const std::size_t n = static_cast<std::size_t>(r.icon_set.front() - '0');
      // Equal shares of the percent scale, rounded to whole numbers.
      if (r.cfvos.empty())
        for (std::size_t k = 0; k < n; ++k) r.cfvos.push_back(cfvo("percent", std::to_string((200 * k + n) / (2 * n))));
      if (r.cfvos.size() != n)
        return wrong_count(cfvo_key, r.cfvos.size(), "threshold",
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
