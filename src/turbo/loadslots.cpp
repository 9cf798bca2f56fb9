/*
 * Makes the list slots of the requested features present and empty before anything is read, so
 * that a feature that finds nothing still differs from one not asked for.
 */
#include "turbo/loadslots.h"

namespace movir::turbo {

namespace {

template <typename T>
void present_if(std::optional<std::vector<T>>& slot, Features features, Features bit) {
  if (features & bit) slot.emplace();
}

}  // namespace

SheetFeatureSlots init_feature_slots(Features features) {
  SheetFeatureSlots s;
  present_if(s.merges, features, features::kMerges);
  present_if(s.tables, features, features::kTables);
  present_if(s.hyperlinks, features, features::kHyperlinks);
  // This slot holds a struct, not a vector, so `present_if` cannot take it; the same bit opens the
  // threaded list below.
  if (features & features::kComments) s.comments.emplace();
  present_if(s.threaded_comments, features, features::kComments);
  present_if(s.charts, features, features::kCharts);
  present_if(s.images, features, features::kImages);
  present_if(s.pivots, features, features::kPivots);
  // The other sheet_meta fields are no lists and stay absent until that feature is extracted.
  present_if(s.column_dimensions, features, features::kSheetMeta);
  present_if(s.data_validations, features, features::kValidations);
  present_if(s.conditional_formatting, features, features::kCondFormat);
  return s;
}

}  // namespace movir::turbo
