#include "package/workbook.h"

#include <algorithm>

#include "ooxml/decode.h"
#include "ooxml/xml.h"
#include "package/parttext.h"
#include "util/ascii.h"
#include "util/numparse.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace movir::package {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The start tag's attribute span, bounded by `limit`: up to its first ">"
// before the limit, or the limit itself.
std::string_view start_tag_span(std::string_view part, const xml::StartTag& tag, std::size_t limit) {
  const std::size_t end = (tag.has_end() && tag.gt < limit) ? tag.gt : limit;
  return part.substr(tag.lt, end - tag.lt);
}

void read_sheets(std::string_view part, std::vector<SheetEntry>& out) {
  const auto list = xml::find_start_local(part, 0, "sheets");
  if (!list) return;
  const auto close = xml::find_close_local(part, list->lt + 1, "sheets");
  const std::size_t list_end = close ? close->lt : part.size();
  std::string scratch;
  std::size_t pos = list->lt;
  while (true) {
    const auto tag = xml::find_start_local(part, pos, "sheet");
    if (!tag || tag->lt >= list_end) return;
    const std::string_view attrs = start_tag_span(part, *tag, list_end);
    pos = tag->lt + attrs.size() + 1;
    auto name = xml::read_attr_str(attrs, "name", scratch);
    if (!name) continue;
    SheetEntry entry;
    entry.name = std::move(*name);
    entry.rel_id = xml::read_attr_raw(attrs, "r:id");
    const auto state = xml::attr_span(attrs, "state");
    if (state && *state == "hidden") entry.state = SheetState::Hidden;
    else if (state && *state == "veryHidden") entry.state = SheetState::VeryHidden;
    out.push_back(std::move(entry));
  }
}

void read_defined_names(std::string_view part, std::vector<NameDefinition>& out) {
  const auto list = xml::find_start_local(part, 0, "definedNames");
  if (!list) return;
  const auto close = xml::find_close_local(part, list->lt + 1, "definedNames");
  const std::size_t list_end = close ? close->lt : part.size();
  std::string scratch;
  std::size_t pos = list->lt;
  while (true) {
    const auto tag = xml::find_start_local(part, pos, "definedName");
    if (!tag || tag->lt >= list_end) return;
    const bool has_gt = tag->has_end() && tag->gt < list_end;
    const std::string_view attrs = start_tag_span(part, *tag, list_end);
    NameDefinition def;
    def.name = xml::read_attr_str(attrs, "name", scratch).value_or(std::string());
    def.scope = xml::read_attr_u32(attrs, "localSheetId");
    def.hidden = xml::read_flag_exact(attrs, "hidden");
    if (has_gt && part[tag->gt - 1] != '/') {
      // A value holds no element, so a name left open ends where the next
      // one begins: were it to run on to the list end or a later name's
      // close tag, every open name would copy the rest of the part.
      const auto next = xml::find_start_local(part, tag->gt + 1, "definedName");
      const std::size_t bound = next ? next->lt : part.size();
      const auto value_close = xml::find_close_local(part.substr(0, bound), tag->gt + 1, "definedName");
      const std::size_t stop = value_close ? value_close->lt : std::min(list_end, bound);
      // A close tag can only lie after the ">"; the list end could lie before
      // it only when the list is malformed: then the value is empty.
      if (stop > tag->gt) def.value = utf8::lossy(decode_xml_entities(part.substr(tag->gt + 1, stop - tag->gt - 1), scratch).view());
    }
    // A start tag without ">" in the list leaves the value empty.
    if (def.name.size() > 6 && def.name.starts_with("_xlnm.")) {
      const std::string_view rest = std::string_view(def.name).substr(6);
      for (auto builtin : BUILTIN_NAMES)
        if (rest == builtin) def.reserved = std::string(builtin);
    }
    const std::string_view v = def.value;
    def.external = v.size() >= 2 && v[0] == '[' && v[1] >= '0' && v[1] <= '9';
    def.kind = classify_name_value(v);
    out.push_back(std::move(def));
    if (!has_gt) return;
    pos = tag->gt + 1;
  }
}

}  // namespace

std::string_view sheet_kind_text(SheetKind kind) { return kind == SheetKind::Chartsheet ? "chartsheet" : "worksheet"; }

std::string_view sheet_state_text(SheetState state) {
  switch (state) {
    case SheetState::Hidden: return "hidden";
    case SheetState::VeryHidden: return "veryHidden";
    default: return "visible";
  }
}

std::string_view name_kind_text(NameKind kind) {
  switch (kind) {
    case NameKind::Range: return "range";
    case NameKind::Constant: return "constant";
    default: return "formula";
  }
}

NameKind classify_name_value(std::string_view value) {
  const std::string_view v = unicode::trim_white_space(value);
  if (v.empty()) return NameKind::Formula;
  if (v.front() == '"') return NameKind::Constant;
  if (ascii::iequals(v, "TRUE") || ascii::iequals(v, "FALSE")) return NameKind::Constant;
  if (num::is_decimal_float(v)) return NameKind::Constant;
  if (v.find_first_of("(+*/") != npos) return NameKind::Formula;
  for (char c : v) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view(" !$',-.:_").find(c) == npos) return NameKind::Formula;
  }
  // A cell area has a row number after its sheet qualifier; a digit in the
  // sheet name alone ("Sheet1!$A:$A", a whole column) does not make a range.
  const std::size_t bang = v.rfind('!');
  const std::string_view area = bang == npos ? v : v.substr(bang + 1);
  return area.find_first_of("0123456789") != npos ? NameKind::Range : NameKind::Formula;
}

WorkbookXml parse_workbook_xml(std::string_view part) {
  const auto plain = part_as_read(part);
  WorkbookXml out;
  read_sheets(plain.view(), out.sheets);
  read_defined_names(plain.view(), out.defined_names);
  return out;
}

}  // namespace movir::package
