// Fuzz target: the small-part readers (workbook part, relationships,
// workbook and document properties, shared strings, entity decoding, A1
// references, row dimensions) and the closure checks over arbitrary bytes.
// They may not crash, read outside the span or hand back invalid UTF-8; the
// shared strings and the closure checks may refuse the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ooxml/a1ref.h"
#include "ooxml/cellwalk.h"
#include "ooxml/closure.h"
#include "ooxml/decode.h"
#include "turbo/meta/props.h"
#include "package/rels.h"
#include "turbo/meta/rowdims.h"
#include "package/sst.h"
#include "turbo/meta/workbook.h"
#include "util/numparse.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void require_text(const std::optional<std::string>& s) { require(!s || movir::utf8::valid(*s)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace movir::turbo;
  using namespace movir::package;
  using namespace movir::ooxml;
  const std::string_view part(reinterpret_cast<const char*>(data), size);

  const WorkbookXml wb = parse_workbook_xml(part);
  for (const auto& s : wb.sheets) require(movir::utf8::valid(s.name));
  for (const auto& d : wb.defined_names) require(movir::utf8::valid(d.name) && movir::utf8::valid(d.value));
  const WorkbookProps wp = parse_workbook_props(part);
  require_text(wp.code_name);

  const RelationshipMap rels = parse_relationships(part);
  for (const auto& [id, rel] : rels) {
    require(movir::utf8::valid(id) && movir::utf8::valid(rel.target));
    require(movir::utf8::valid(resolve_part_path("xl/worksheets/", rel.target)));
  }

  const CoreProps core = parse_core_props(part);
  require_text(core.title);
  require_text(core.keywords);
  const AppProps app = parse_app_props(part);
  require_text(app.application);

  // Every range and offset handed back lies within the part.
  if (auto located = movir::ooxml::cellwalk::locate(part); located && *located)
    require((*located)->begin <= (*located)->end && (*located)->after <= part.size());
  if (auto fault = root_fault(part)) require(fault->at <= part.size());

  if (const auto sst = scan_shared_strings(part)) {
    for (std::size_t i = 0; i < sst->size(); ++i) (void)sst->get(i);
    require(sst->offsets.back() == sst->text.size());
    // The count walks the part as the scan does, whichever spelling it meets.
    const auto counted = count_shared_strings(part);
    require(counted && *counted == sst->size());
  } else {
    require(!count_shared_strings(part));
  }

  std::string scratch;
  (void)decode_xml_entities(part, scratch);
  (void)parse_range_ref(part);
  (void)parse_a1_range(part);
  (void)parse_cell_ref_strict(part);
  (void)parse_row_dims(part, std::nullopt);
  (void)movir::num::parse_f64(part);
  (void)movir::num::parse_i64(movir::unicode::trim_white_space(part));
  require(movir::utf8::valid(movir::utf8::lossy(part)));
  return 0;
}
