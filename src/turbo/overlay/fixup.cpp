/*
 * Reads which cells a pivot cache takes its data from and switches on its refresh flag, working on
 * raw XML text. read_pivot_source and mark_pivot_refresh each cut out one start tag first, so
 * attribute lookups cannot reach into later elements. A sheet name is entity-decoded, then
 * unquoted, then repaired as UTF-8. A tag or source attribute that is not found ends in nullopt.
 */
#include "turbo/overlay/fixup.h"

#include <algorithm>

#include "turbo/decode.h"
#include "turbo/overlay/mutate.h"
#include "turbo/overlay/xmltext.h"
#include "util/utf8.h"

namespace movir::turbo::overlay {

namespace {

constexpr std::size_t npos = std::string_view::npos;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string source_sheet_name(std::string_view raw) {
  std::string scratch;
  std::string text(decode_xml_entities(raw, scratch).view());
  // The size check keeps a lone quote, which is both first and last character, from being taken
  // for a quoted name.
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return text;
  std::string inner = text.substr(1, text.size() - 2), out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    // Skips the second quote of a pair, so 'It''s' ends up as It's.
    if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
  }
  return out;
}

bool same_sheet_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<PivotSource> read_pivot_source(std::string_view part) {
  auto tag = find_tag(part, "worksheetSource", 0);
  if (!tag) return std::nullopt;
  const std::size_t gt = part.find('>', *tag);
  if (gt == npos) return std::nullopt;
  const std::string_view start = part.substr(*tag, gt + 1 - *tag);
  auto sheet = read_attr_raw(start, "sheet");
  auto ref = read_attr_raw(start, "ref");
  if (!sheet || !ref) return std::nullopt;
  // Only a rectangle of cells is a source range; whole rows or columns are not.
  auto rect = parse_dimension_ref(*ref);
  if (!rect) return std::nullopt;
  PivotSource s;
  s.sheet = utf8::lossy(source_sheet_name(*sheet));
  s.first_row = rect->first_row;
  s.first_col = rect->first_col;
  s.last_row = rect->last_row;
  s.last_col = rect->last_col;
  return s;
}

std::optional<std::string> mark_pivot_refresh(std::string_view part) {
  auto tag = find_tag(part, "pivotCacheDefinition", 0);
  if (!tag) return std::nullopt;
  const std::size_t gt = part.find('>', *tag);
  if (gt == npos) return std::nullopt;
  const std::string_view start = part.substr(*tag, gt + 1 - *tag);
  std::string out(part);
  if (auto v = find_attr_value(start, "refreshOnLoad")) {
    if (start.substr(v->first, v->second - v->first) == "1") return std::nullopt;
    // The offsets count from the start of the tag, so its position in the part is added.
    out.replace(*tag + v->first, v->second - v->first, "1");
    return out;
  }
  // In a self-closing tag the attribute has to go before the slash, one byte ahead of the bracket.
  out.insert(start.ends_with("/>") ? gt - 1 : gt, " refreshOnLoad=\"1\"");
  return out;
}

}  // namespace movir::turbo::overlay
