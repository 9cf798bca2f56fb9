#include "turbo/loadslots.h"

namespace movir::turbo {

namespace {

struct FeatureName {
  std::string_view name;
  Features bit;
};

constexpr FeatureName kFeatureNames[] = {
    {"values", feature::values},         {"styles", feature::styles},
    {"formulas", feature::formulas},     {"merges", feature::merges},
    {"defined_names", feature::defined_names}, {"tables", feature::tables},
    {"hyperlinks", feature::hyperlinks}, {"comments", feature::comments},
    {"sheet_meta", feature::sheet_meta}, {"page_setup", feature::page_setup},
    {"workbook_meta", feature::workbook_meta}, {"validations", feature::validations},
    {"cond_format", feature::cond_format}, {"charts", feature::charts},
    {"pivots", feature::pivots},         {"vba", feature::vba},
    {"images", feature::images},         {"all", feature::all},
};

template <typename T>
void present_if(std::optional<std::vector<T>>& slot, Features features, Features bit) {
  if (features & bit) slot.emplace();
}

}  // namespace

std::optional<Features> feature_from_name(std::string_view name) {
  for (const auto& f : kFeatureNames) {
    if (f.name == name) return f.bit;
  }
  return std::nullopt;
}

SheetFeatureSlots init_feature_slots(Features features) {
  SheetFeatureSlots s;
  present_if(s.merges, features, feature::merges);
  present_if(s.tables, features, feature::tables);
  present_if(s.hyperlinks, features, feature::hyperlinks);
  if (features & feature::comments) s.comments.emplace();
  present_if(s.threaded_comments, features, feature::comments);
  present_if(s.charts, features, feature::charts);
  present_if(s.images, features, feature::images);
  present_if(s.pivots, features, feature::pivots);
  present_if(s.column_dimensions, features, feature::sheet_meta);
  present_if(s.data_validations, features, feature::validations);
  present_if(s.conditional_formatting, features, feature::cond_format);
  return s;
}

}  // namespace movir::turbo
