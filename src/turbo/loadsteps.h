// The feature steps of a turbo load: the workbook-level reads (style sheet,
// document properties, persons, VBA project, pivot caches) and the
// extraction of the loaded sheet's features from its text and related
// parts. Only a zip read error fails a step; every extractor falls back to
// its default.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ooxml/error.h"
#include "turbo/loadslots.h"
#include "turbo/structural/pivots.h"
#include "turbo/meta/props.h"
#include "package/rels.h"
#include "util/result.h"

namespace movir::turbo {

// Fixed part locations: relationships and targets are looked up by the kind
// of the source part, whatever folder it actually lies in.
inline constexpr std::string_view kWorkbookBase = "xl/";
inline constexpr std::string_view kWorksheetsBase = "xl/worksheets/";
inline constexpr std::string_view kChartsheetsBase = "xl/chartsheets/";
inline constexpr std::string_view kPivotTablesBase = "xl/pivotTables/";
inline constexpr std::string_view kStylesPart = "xl/styles.xml";
inline constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
inline constexpr std::string_view kVbaFallbackPart = "xl/vbaProject.bin";
inline constexpr std::string_view kCorePropsPart = "docProps/core.xml";
inline constexpr std::string_view kAppPropsPart = "docProps/app.xml";

// Every pivot cache of the workbook, parsed once per load, by cacheId.
using PivotCacheMap = std::map<std::uint32_t, std::shared_ptr<const PivotCacheInfo>>;

// What the workbook-level steps leave for the sheet's steps.
struct WorkbookFeatureState {
  WorkbookFeatureSlots slots;
  PivotCacheMap pivot_caches;  // empty unless pivots is requested
};

// The style sheet, when styles or cond_format is requested (absent part:
// the default sheet). The load runs this before reading the workbook part.
Result<Unit, ooxml::TurboError> load_styles_step(std::string_view zip, Features features, WorkbookFeatureSlots& slots);

// Document properties, persons, the VBA project and the pivot caches, in
// that order and each only when its feature is requested. `workbook_xml` is
// the text of xl/workbook.xml, `props` what it declares, `rels` the
// workbook's relationships.
Result<Unit, ooxml::TurboError> load_workbook_steps(std::string_view zip, Features features,
                                                    std::string_view workbook_xml, const WorkbookProps& props,
                                                    const package::RelationshipMap& rels, WorkbookFeatureState& state);

// A worksheet's text around its cell data as the feature readers read it
// (ooxml::sheettext::Around): the head before the cell data's start tag, the
// tail from its end to the end of the part.
struct SheetText {
  std::string_view head;
  std::string_view tail;
};

// The folder a sheet's relationships part lies in ("_rels/" below it) and its
// relationship targets are resolved against: "xl/worksheets/" for a sheet
// anywhere under it, its subfolders too; else the part's own folder, as for
// the macro sheets Excel keeps in "xl/macrosheets/", whose relationships are
// their own and not those of the worksheet named like them.
std::string sheet_base(std::string_view part_path);

// The features whose readers read that text; a load without any of them
// leaves it unspelled (ScanOptions::want_around).
constexpr Features kReadsSheetText = features::kMerges | features::kHyperlinks | features::kTables |
                                     features::kSheetMeta | features::kPageSetup | features::kValidations |
                                     features::kCondFormat;

// Fills the requested slots of a worksheet (or macro or dialog sheet) whose
// part lies at `part_path` (slots as init_feature_slots made them); `text`
// is read only for the features of kReadsSheetText.
Result<Unit, ooxml::TurboError> extract_worksheet_features(std::string_view zip, std::string_view part_path,
                                                           SheetText text, std::uint32_t sheet_index, Features features,
                                                           const WorkbookFeatureState& workbook,
                                                           SheetFeatureSlots& slots);

// A chartsheet gets its charts and images only; its own part is not read.
Result<Unit, ooxml::TurboError> extract_chartsheet_features(std::string_view zip, std::string_view part_path,
                                                            std::uint32_t sheet_index, Features features,
                                                            SheetFeatureSlots& slots);

// The legacy comments part a target leads to; none when it is absent or
// cannot be read (its read errors never fail a load).
std::optional<CommentsPart> read_part_by_target(std::string_view base, std::string_view zip, std::string_view target);

}  // namespace movir::turbo
