// What a turbo load can be asked for (`Features`) and the slots the
// requested features fill: the workbook-level results and the feature
// fields of the loaded sheet. A slot of a feature that was not requested is
// absent; a requested list that found nothing is present and empty.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/a1ref.h"
#include "turbo/structural/charts.h"
#include "turbo/structural/comments.h"
#include "turbo/meta/condfmt.h"
#include "turbo/structural/drawing.h"
#include "turbo/meta/layout.h"
#include "turbo/structural/pivots.h"
#include "turbo/meta/props.h"
#include "turbo/meta/protection.h"
#include "turbo/meta/sheethead.h"
#include "turbo/styles/styles.h"
#include "turbo/structural/tables.h"
#include "turbo/meta/validations.h"
#include "util/mem.h"

namespace movir::turbo {

// Bit set of what a load extracts; `values` is always set by the caller.
using Features = std::uint32_t;

namespace features {
inline constexpr Features kValues = 0x1;
inline constexpr Features kStyles = 0x2;
inline constexpr Features kFormulas = 0x4;
inline constexpr Features kMerges = 0x8;
inline constexpr Features kDefinedNames = 0x10;
inline constexpr Features kTables = 0x20;
inline constexpr Features kHyperlinks = 0x40;
inline constexpr Features kComments = 0x80;
inline constexpr Features kSheetMeta = 0x100;
inline constexpr Features kPageSetup = 0x200;
inline constexpr Features kWorkbookMeta = 0x400;
inline constexpr Features kValidations = 0x800;
inline constexpr Features kCondFormat = 0x1000;
inline constexpr Features kCharts = 0x2000;
inline constexpr Features kPivots = 0x4000;
inline constexpr Features kVba = 0x8000;
inline constexpr Features kImages = 0x10000;
inline constexpr Features kAll = 0x1FFFF;

// The names a caller gives for the bits, "values" and "all" included.
struct Name {
  const char* name;
  Features bit;
};
inline constexpr Name kNames[] = {
    {"values", kValues},         {"styles", kStyles},           {"formulas", kFormulas},
    {"merges", kMerges},         {"defined_names", kDefinedNames}, {"tables", kTables},
    {"hyperlinks", kHyperlinks}, {"comments", kComments},       {"sheet_meta", kSheetMeta},
    {"page_setup", kPageSetup},  {"workbook_meta", kWorkbookMeta}, {"validations", kValidations},
    {"cond_format", kCondFormat}, {"charts", kCharts},          {"pivots", kPivots},
    {"vba", kVba},               {"images", kImages},           {"all", kAll},
};
}  // namespace features

struct WorkbookMeta {
  WorkbookProps workbook_props;
  CoreProps core;  // every field absent when docProps/core.xml is missing
  AppProps app;    // both fields absent when docProps/app.xml is missing
};

struct VbaInfo {
  std::optional<std::string> part;     // where the project was looked for
  std::optional<mem::ByteVec> bytes;  // the part's content, uncompressed
  bool has_vba = false;
};

// One image of a sheet: the picture's anchor and its part's bytes, shared.
struct SheetImage {
  std::uint32_t sheet = 0;
  std::string part;
  PictureAnchor anchor;  // `embed` is the drawing's relationship id
  std::shared_ptr<const mem::ByteVec> data;
};

// The workbook-level feature fields of a load.
struct WorkbookFeatureSlots {
  std::optional<StyleSheet> styles;           // styles or cond_format
  std::optional<std::vector<Person>> persons;  // comments
  std::optional<WorkbookMeta> workbook_meta;   // workbook_meta
  std::optional<VbaInfo> vba;                  // vba
};

// The feature fields of a loaded sheet, in the order a sheet lists them.
// The row dimensions come from the cell scan and live beside these.
struct SheetFeatureSlots {
  std::optional<std::vector<ooxml::CellRange>> merges;
  std::optional<std::vector<TableInfo>> tables;
  std::optional<std::vector<Hyperlink>> hyperlinks;
  std::optional<CommentsPart> comments;
  bool legacy_is_mirror = false;
  std::optional<std::vector<ThreadedComment>> threaded_comments;
  std::optional<std::vector<ChartInfo>> charts;
  std::optional<std::vector<SheetImage>> images;
  std::optional<std::vector<PivotTableInfo>> pivots;
  std::optional<std::vector<ColumnDims>> column_dimensions;
  std::optional<SheetFormat> sheet_format;
  std::optional<SheetView> sheet_view;
  std::optional<std::string> code_name;
  std::optional<std::string> tab_color;
  std::optional<AutoFilter> auto_filter;
  std::optional<SheetProtection> protection;
  std::optional<PageSetup> page_setup;
  std::optional<PageMargins> page_margins;
  std::optional<PrintOptions> print_options;
  std::optional<HeaderFooter> header_footer;
  std::optional<std::vector<DataValidation>> data_validations;
  std::optional<std::vector<CfRule>> conditional_formatting;
};

// Every list slot of a requested feature present and empty (`comments`
// present with no authors and no comments); every other slot absent.
SheetFeatureSlots init_feature_slots(Features features);

}  // namespace movir::turbo
