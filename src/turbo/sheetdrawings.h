// The charts and images of one sheet: the sheet's drawing relationships lead
// to drawing parts, whose anchors and own relationships lead to chart parts
// and image parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "turbo/structural/charts.h"
#include "ooxml/error.h"
#include "turbo/loadslots.h"
#include "package/rels.h"
#include "util/result.h"

namespace movir::turbo {

// Folder of a drawing's relationship targets.
inline constexpr std::string_view kDrawingsBase = "xl/drawings/";

// "{folder}_rels/{file name}.rels": where a part's relationships live, by the
// kind of part (its folder) and not by where the part actually lies.
std::string rels_part_path(std::string_view folder, std::string_view part_path);

// Charts of every drawing the sheet relates to, in relationship order, each
// drawing's in anchor order. `base` is the folder of the sheet's
// relationship targets. A read error of any part is returned; absent parts
// and anchors that lead nowhere are skipped.
Result<std::vector<ChartInfo>, ooxml::TurboError> collect_sheet_charts(std::string_view zip, std::string_view base,
                                                                       const package::RelationshipMap& sheet_rels,
                                                                       std::uint32_t sheet_index);

// Images of the same drawings, with their bytes; an empty image part is
// skipped.
Result<std::vector<SheetImage>, ooxml::TurboError> collect_sheet_images(std::string_view zip, std::string_view base,
                                                                        const package::RelationshipMap& sheet_rels,
                                                                        std::uint32_t sheet_index);

}  // namespace movir::turbo
