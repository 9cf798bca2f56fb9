// Fuzz target: validation over arbitrary bytes, both as a whole file (zip or
// compound file) and as one worksheet or XML part, the repair of what it
// recorded, and the walk over the local headers. Nothing fails; nothing may
// crash, read outside the input or hand back invalid UTF-8, and a repaired
// copy never has more errors than its input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "package/localheaders.h"
#include "util/utf8.h"
#include "validate/elements.h"
#include "validate/mod.h"
#include "validate/repair.h"
#include "validate/sheet.h"
#include "validate/xml.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace movir::validate;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  PackageValidation whole = validate_package_bytes(movir::mem::ByteVec(data, data + size));
  for (const Finding& f : whole.report.findings)
    require(movir::utf8::valid(f.message) && (!f.location || movir::utf8::valid(*f.location)));

  const RepairedPackage repaired = repair_package(std::move(whole), Severity::Info);
  for (const RepairAction& a : repaired.result.actions)
    require(movir::utf8::valid(a.before) && movir::utf8::valid(a.description));
  if (repaired.archive) {
    const auto& archive = *repaired.archive;
    const PackageValidation copy = validate_package_bytes(movir::mem::ByteVec(archive.begin(), archive.end()));
    require(copy.report.errors <= repaired.result.report.errors);
  }

  if (auto walk = movir::package::walk_local_headers(input)) {
    for (const movir::package::LocalEntry& e : *walk)
      require(e.data_offset <= input.size() && e.compressed_size <= input.size() - e.data_offset &&
              movir::utf8::valid(e.name));
  }

  // The one-pass marker scan agrees with a plain search for each marker.
  std::uint32_t naive = 0;
  const struct {
    std::string_view a, b, c;
    std::uint32_t bit;
  } kMarkers[] = {{":c ", ":c>", ":c/", kPrefixedCell},
                  {"<drawing ", ":drawing ", {}, kDrawingUse},
                  {"<hyperlink ", ":hyperlink ", {}, kHyperlinkUse},
                  {"<tablePart ", ":tablePart ", {}, kTablePartUse},
                  {"<pivotTable ", ":pivotTable ", {}, kPivotTableUse}};
  for (const auto& m : kMarkers)
    for (std::string_view needle : {m.a, m.b, m.c})
      if (!needle.empty() && input.find(needle) != std::string_view::npos) naive |= m.bit;
  require(scan_markers(input) == naive);

  // The element walk stays inside the input and meets each start tag once,
  // in document order; a repair edit over the input as a worksheet finds its
  // targets by it.
  ElementWalk walk(input);
  std::size_t after = 0;
  while (const auto e = walk.next()) {
    require(e->lt >= after && e->lt < e->gt && e->gt < input.size() && e->name.ends_with(e->local));
    after = e->gt + 1;
  }
  LoadedParts sheet;
  sheet.emplace("xl/worksheets/sheet1.xml", movir::mem::ByteVec(input.begin(), input.end()));
  RepairEdit drop{RepairEditKind::DropEmptyAttribute, "dataValidation", "sqref", "", "xl/worksheets/sheet1.xml",
                  "dropped", Severity::Warning, FindingCode::EmptyValidationSqref};
  drop.also_namespace = kX14Namespace;
  require(movir::utf8::valid(apply_repairs(sheet, drop).before));
  require(movir::utf8::valid(apply_repairs(sheet, RepairEdit{RepairEditKind::DropFirstMatch, "mergeCell", "ref", "A1:B2",
                                                             "xl/worksheets/sheet1.xml", "dropped"})
                                 .before));

  ValidationReport report;
  std::vector<RepairEdit> edits;
  check_worksheet_xml("xl/worksheets/sheet1.xml", input, false, TableCounts{3, 3, 3}, {"Sheet1"}, report, &edits);
  for (const Finding& f : report.findings) require(movir::utf8::valid(f.message));
  LoadedParts parts;
  parts.emplace("xl/styles.xml", movir::mem::ByteVec(input.begin(), input.end()));
  parts.emplace("xl/worksheets/sheet2.xml", movir::mem::ByteVec(input.begin(), input.end()));
  ValidationReport wellformed;
  check_xml_well_formed(parts, wellformed);
  for (const Finding& f : wellformed.findings) require(movir::utf8::valid(f.message));
  return 0;
}
