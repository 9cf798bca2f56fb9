// Fuzz target: the package readers over arbitrary file bytes (zip listing,
// entry lookup and inflation, the workbook archive, compound-file detection).
// Damage must end in an error value or warnings, never a crash or a read
// outside the buffer.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <string>
#include <variant>
#include <vector>

#include "package/archive.h"
#include "package/cfb.h"
#include "package/zipmin.h"
#include "util/utf8.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Declared sizes are bounded by the payload; smaller still keeps runs quick.
constexpr std::uint64_t kInflateCap = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace movir::package;
  const std::string_view file(reinterpret_cast<const char*>(data), size);

  const CfbOpen opened = cfb_open(file);
  if (const auto* cf = std::get_if<CompoundFile>(&opened)) {
    (void)classify_cfb(*cf);
    for (const auto& e : cf->entries) require(movir::utf8::valid(e.name));
  }

  if (auto listing = list_zip_entries(file)) {
    for (const auto& e : listing->entries) {
      require(movir::utf8::valid(e.name));
      if (e.uncompressed_size <= kInflateCap) (void)inflate_listed_entry(file, e);
    }
  }
  if (auto found = find_zip_entry(file, "xl/workbook.xml"); found && found->has_value()) {
    const LocatedEntry& e = **found;
    require(e.payload.data() >= file.data() && e.payload.data() + e.payload.size() <= file.data() + file.size());
    if (e.uncompressed_size <= kInflateCap) (void)inflate_entry(e.method, e.payload, e.uncompressed_size);
  }

  // The bytes as a workbook part and its relationships (split at the first
  // NUL): the sheets they name, and the worksheet parts among their paths.
  {
    const std::size_t nul = file.find('\0');
    const std::string_view workbook = file.substr(0, nul);
    const std::string_view rels = nul == std::string_view::npos ? std::string_view() : file.substr(nul + 1);
    std::vector<std::string> paths;
    std::vector<std::string_view> related;
    const auto sheets = workbook_sheet_parts(workbook, rels);
    for (const auto& s : sheets) {
      require(movir::utf8::valid(s.name));
      paths.push_back(s.part);
      if (s.worksheet) related.push_back(s.part);
      (void)worksheet_part_number(s.part);
    }
    require(filter_worksheet_parts(paths, related).size() <= paths.size());
  }

  // The archive inflates its own parts; keep it to inputs whose entries are small.
  bool small = true;
  if (auto listing = list_zip_entries(file))
    for (const auto& e : listing->entries) small = small && e.uncompressed_size <= kInflateCap;
  if (small) {
    auto bytes = std::make_shared<const movir::mem::ByteVec>(data, data + size);
    if (auto ar = open_workbook_archive(bytes)) {
      for (const auto& [name, path] : ar->sheets) require(movir::utf8::valid(name));
      for (const auto& name : ar->names) (void)ar->read_part(name);
    }
  }
  return 0;
}
