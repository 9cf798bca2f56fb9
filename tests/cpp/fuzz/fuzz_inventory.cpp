// Fuzz target: the feature inventories and the diffs over arbitrary file
// bytes (part listings, the strict Power Query pass, slicers, signatures,
// and a diff of the input against itself). They
// may fail with an error value, never crash or read outside the buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "inventory/diff.h"
#include "inventory/listings.h"
#include "inventory/power_query.h"
#include "inventory/signatures.h"
#include "inventory/slicers.h"
#include "package/zipmin.h"
#include "util/utf8.h"
#include "write/zip.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Inflation is bounded by the payload, but keep runs quick.
constexpr std::uint64_t kInflateCap = 1 << 20;

// A small valid package to diff against, so that changed worksheets are
// scanned cell by cell.
std::string reference_package() {
  movir::write::ZipArchiveBuilder b;
  movir::write::add_zip_entry(b, "xl/workbook.xml",
                              "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>");
  movir::write::add_zip_entry(
      b, "xl/_rels/workbook.xml.rels",
      "<Relationships><Relationship Id=\"rId1\" Type=\"t/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  movir::write::add_zip_entry(
      b, "xl/worksheets/sheet1.xml",
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"C1\" t=\"inlineStr\"><is><t>x</t></is>"
      "</c></row><row r=\"3\"><c><f>A1</f><v>1</v></c></row></sheetData></worksheet>");
  return movir::write::assemble_zip_archive(std::move(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace movir::package;
  using namespace movir::inventory;
  const std::string_view file(reinterpret_cast<const char*>(data), size);

  if (auto listing = list_zip_entries(file))
    for (const auto& e : listing->entries)
      if (e.uncompressed_size > kInflateCap) return 0;

  if (auto parts = collect_feature_parts(file))
    for (const auto& n : parts->power_query) require(movir::utf8::valid(n));
  if (auto inv = build_power_query_inventory(file))
    for (const auto& c : inv->connections) require(movir::utf8::valid(c.name) && movir::utf8::valid(c.id));
  if (auto inv = scan_slicer_caches(file))
    for (const auto& s : inv->slicers) require(movir::utf8::valid(s.name) && movir::utf8::valid(s.cache));
  if (auto sigs = read_signature_parts(file))
    for (const auto& s : *sigs) require(!s.signed_at || movir::utf8::valid(*s.signed_at));
  (void)control_part_names(file);
  (void)rich_data_part_names(file);
  // A file compared with itself has equal CRC-32s throughout.
  if (auto diff = diff_workbook_files(file, file)) require(diff->identical && diff->cells.empty());
  static const std::string reference = reference_package();
  for (auto diff : {diff_workbook_files(file, reference), diff_workbook_files(reference, file)})
    if (diff)
      for (const auto& c : diff->cells) require(movir::utf8::valid(c.sheet) && !c.cell.empty());
  return 0;
}
