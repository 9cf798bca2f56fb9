/*
 * Sorts the entries of a zip package into lists by how their names begin, and gathers six such
 * lists into one FeatureParts. Control and external-link parts go through the shared
 * sorted_listing, rich data has a walk of its own because of one exact name, and the other three
 * lists come from sibling headers. collect_feature_parts hands the whole zip to each lister in
 * turn, so no listing is shared between them. A failure travels up as a TurboError without a
 * partial result.
 */
#include "inventory/listings.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "inventory/power_query.h"
#include "inventory/signatures.h"
#include "inventory/slicers.h"
#include "package/zipmin.h"

namespace movir::inventory {

using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::string_view kMetadata = "xl/metadata.xml";

bool has_any_prefix(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
}

// Stable, so duplicated names keep their relative order.
void sort_by_bytes(std::vector<std::string>& names) {
  if (names.size() >= 2) std::stable_sort(names.begin(), names.end());
}

Result<std::vector<std::string>, TurboError> sorted_listing(std::string_view zip,
                                                            std::initializer_list<std::string_view> prefixes) {
  auto listing = list_zip_entries(zip);
  if (!listing) return err(std::move(listing).error());
  std::vector<std::string> out;
  // The names can be moved out because the listing is local and is dropped on return.
  for (ArchiveEntry& e : listing->entries)
    if (has_any_prefix(e.name, prefixes)) out.push_back(std::move(e.name));
  sort_by_bytes(out);
  return out;
}

}  // namespace

Result<std::vector<std::string>, TurboError> control_part_names(std::string_view zip) {
  // Sorting runs across the prefixes, so activeX names come before ctrlProps ones, whatever the
  // order here.
  return sorted_listing(zip, {"xl/ctrlProps/", "xl/activeX/", "xl/embeddings/"});
}

Result<std::vector<std::string>, TurboError> external_link_parts(std::string_view zip) {
  return sorted_listing(zip, {"xl/externalLinks/"});
}

Result<std::vector<std::string>, TurboError> rich_data_part_names(std::string_view zip) {
  auto listing = list_zip_entries(zip);
  if (!listing) return err(std::move(listing).error());
  std::vector<std::string> out;
  bool metadata = false;
  for (ArchiveEntry& e : listing->entries) {
    // A flag, not a push, keeps a twice-listed metadata part to one name; repeated richData names
    // all stay.
    if (e.name == kMetadata)
      metadata = true;
    else if (e.name.starts_with("xl/richData/"))
      out.push_back(std::move(e.name));
  }
  if (metadata) out.emplace_back(kMetadata);
  // This moves the name just appended to the front: "xl/m" sorts before "xl/r".
  sort_by_bytes(out);
  return out;
}

Result<FeatureParts, TurboError> collect_feature_parts(std::string_view zip) {
  FeatureParts out;
  // On failure the listing is left untouched, so the caller can still move the error out of it.
  auto take = [](auto&& listing, std::vector<std::string>& into) -> bool {
    if (!listing) return false;
    into = std::move(*listing);
    return true;
  };
  auto slicers = slicer_part_names(zip);
  if (!take(slicers, out.slicers)) return err(std::move(slicers).error());
  auto rich = rich_data_part_names(zip);
  if (!take(rich, out.rich_data)) return err(std::move(rich).error());
  auto query = power_query_parts(zip);
  if (!take(query, out.power_query)) return err(std::move(query).error());
  auto signatures = signature_part_names(zip);
  if (!take(signatures, out.signatures)) return err(std::move(signatures).error());
  auto controls = control_part_names(zip);
  if (!take(controls, out.controls)) return err(std::move(controls).error());
  auto links = external_link_parts(zip);
  if (!take(links, out.external_links)) return err(std::move(links).error());
  return out;
}

}  // namespace movir::inventory
