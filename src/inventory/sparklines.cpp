/*
 * Reads sparkline groups out of worksheet XML and writes them back as one extension block. Reading
 * walks group, list and sparkline tags by local name, so any namespace prefix is accepted. Writing
 * renders the whole block first, then picks one of three places for it: over the existing
 * sparkline extensions, inside the worksheet's own extension list, or in a new list before the
 * root's close tag. Positions are byte offsets into the caller's part, and the result is a new
 * string, so the input stays as it was.
 */
#include "inventory/sparklines.h"

#include <algorithm>

#include "inventory/scan.h"
#include "ooxml/xmlwrite.h"

namespace movir::inventory {

using namespace movir::package;
using namespace movir::ooxml;

using namespace scan;

std::string_view sparkline_kind_text(SparklineKind kind) {
  switch (kind) {
    case SparklineKind::Column: return "column";
    case SparklineKind::Stacked: return "stacked";
    // Line leaves the switch and shares the final return, which also serves a value outside the
    // enumerators. With no default case, compilers can warn when an enumerator is added.
    case SparklineKind::Line: break;
  }
  return "line";
}

namespace {

// An absent attribute counts as false, and the comparison is exact: "1" and "true" pass, "TRUE"
// does not.
bool flag(std::string_view st, xml::AttrName name) {
  const auto v = xml::attr_span(st, name);
  return v && (*v == "true" || *v == "1");
}

// A missing element and one without an rgb attribute, such as a theme colour, both come back as
// nullopt, and sparkline_block then writes no colour element.
std::optional<std::string> first_rgb(std::string_view inner, std::string_view local, std::string& scratch) {
  const auto tag = xml::find_start_local(inner, 0, local);
  if (!tag) return std::nullopt;
  return xml::read_attr_str(tag_text(inner, *tag), "rgb", scratch);
}

}  // namespace

std::vector<SparklineGroup> read_sparkline_groups(std::string_view part) {
  std::vector<SparklineGroup> out;
  if (part.find("sparklineGroup") == npos) return out;
  std::string scratch;
  std::size_t pos = 0;
  while (auto tag = xml::find_start_local(part, pos, "sparklineGroup")) {
    const std::string_view st = tag_text(part, *tag);
    SparklineGroup g;
    if (const auto type = xml::attr_span(st, "type")) {
      if (*type == "column") g.kind = SparklineKind::Column;
      if (*type == "stacked") g.kind = SparklineKind::Stacked;
    }
    if (auto d = xml::read_attr_str(st, "displayEmptyCellsAs", scratch)) g.display_empty_as = std::move(*d);
    g.markers = flag(st, "markers");
    g.high = flag(st, "high");
    g.low = flag(st, "low");
    const std::size_t end = xml::element_end(part, tag->lt, "sparklineGroup");
    // `end` lies past the group's close tag. The last test keeps the length below from wrapping
    // round, as a size_t cannot go under zero.
    if (tag->has_end() && !tag->self_closing && tag->gt + 1 <= end) {
      const std::string_view inner = part.substr(tag->gt + 1, end - tag->gt - 1);
      g.color_series = first_rgb(inner, "colorSeries", scratch);
      g.color_negative = first_rgb(inner, "colorNegative", scratch);
      if (const auto list = xml::find_start_local(inner, 0, "sparklines")) {
        std::size_t at = after_tag(*list);
        while (auto sp = xml::find_start_local(inner, at, "sparkline")) {
          if (!sp->has_end()) break;
          const std::size_t begin = sp->gt + 1;
          const auto close = xml::find_close_local(inner, begin, "sparkline");
          // With no close tag the content runs to the end of the group; that sparkline is still
          // kept, and the loop then stops.
          const std::string_view content = inner.substr(begin, close ? close->lt - begin : npos);
          Sparkline s;
          if (!sp->self_closing) {
            s.source = xml::child_text(content, "f", scratch).value_or(std::string());
            s.location = xml::child_text(content, "sqref", scratch).value_or(std::string());
          }
          g.sparklines.push_back(std::move(s));
          if (!close) break;
          at = close->lt + 1;
        }
      }
    }
    out.push_back(std::move(g));
    // Going on from the group's end skips its content; the lt + 1 floor guarantees progress even
    // if `end` is not past the tag.
    pos = std::max(tag->lt + 1, end);
  }
  return out;
}

Result<std::vector<SparklineGroup>, TurboError> read_sheet_sparklines(std::string_view zip, std::uint64_t sheet_index) {
  // Parts count from 1, so index 0 reads sheet1.xml and index 4 sheet5.xml. The top value is kept
  // as it is, since adding 1 would wrap to 0.
  const std::uint64_t number = sheet_index == UINT64_MAX ? sheet_index : sheet_index + 1;
  const std::string name = "xl/worksheets/sheet" + std::to_string(number) + ".xml";
  auto bytes = inflate_named(zip, name);
  if (!bytes) return err(std::move(bytes).error());
  if (!*bytes) return std::vector<SparklineGroup>();
  return read_sparkline_groups(as_text(**bytes));
}

namespace {

constexpr std::string_view kSparklineExtUri = "{05C60535-1F16-4fd2-B633-F4F36F0B64E0}";
// Both prefixes are declared inside the block, so it can go into a worksheet that declares
// neither.
constexpr std::string_view kBlockOpening =
    "<ext uri=\"{05C60535-1F16-4fd2-B633-F4F36F0B64E0}\" "
    "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\">"
    "<x14:sparklineGroups xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\">";
static_assert(kBlockOpening.size() == 208);

struct Range {
  std::size_t begin;
  std::size_t end;
};

// Every sparkline extension, in document order. One nested inside another
// is part of the outer one, which then ends at the close tag after the
// nested one's.
std::vector<Range> sparkline_extensions(std::string_view part) {
  std::vector<Range> out;
  std::size_t pos = 0;
  while (auto tag = xml::find_start_local(part, pos, "ext")) {
    const auto uri = xml::attr_span(tag_text(part, *tag), "uri");
    if (uri && *uri == kSparklineExtUri) {
      // Starting before the last range's end means nested. With an outer range of 10 to 60 and a
      // nested tag at 30, the end moves past the first close tag found from 60 on, or to the
      // part's end if there is none.
      if (!out.empty() && tag->lt < out.back().end) {
        const auto close = xml::find_close_local(part, out.back().end, "ext");
        out.back().end = close ? close->end : part.size();
      } else {
        out.push_back(Range{tag->lt, xml::element_end(part, tag->lt, "ext")});
      }
    }
    // Goes on just after the tag, not the element, so nested extensions are seen too.
    pos = after_tag(*tag);
  }
  return out;
}

// The worksheet's own extension list: the element just before the root's
// close tag (white space between). An extension list of a nested element (a
// conditional-format rule, a data validation) is never one that readers
// search for sparklines.
struct SheetExtList {
  std::size_t at;  // "<" of its close tag, or of the self-closing element
  std::size_t end;  // past the self-closing element's ">"; equals `at` otherwise
  bool self_closing;
};

std::optional<SheetExtList> sheet_ext_list(std::string_view part) {
  // The root's close tag: the last close tag whose local name is worksheet.
  std::size_t root = npos;
  // Searches backwards; at 0 it must stop, because at - 1 would wrap to npos and start again from
  // the end.
  for (std::size_t at = part.rfind("</"); at != npos; at = at == 0 ? npos : part.rfind("</", at - 1)) {
    std::size_t e = at + 2;
    while (e < part.size() && !xml::is_space(part[e]) && part[e] != '>') ++e;
    std::string_view name = part.substr(at + 2, e - at - 2);
    if (const std::size_t colon = name.find(':'); colon != npos) name.remove_prefix(colon + 1);
    if (name == "worksheet") {
      root = at;
      break;
    }
  }
  if (root == npos) return std::nullopt;
  std::size_t gt = root;
  while (gt > 0 && xml::is_space(part[gt - 1])) --gt;
  if (gt == 0 || part[gt - 1] != '>') return std::nullopt;
  --gt;
  const std::size_t lt = part.rfind('<', gt);
  if (lt == npos) return std::nullopt;
  const std::string_view tag = part.substr(lt, gt + 1 - lt);
  const bool closing = tag.size() > 1 && tag[1] == '/';
  std::size_t e = closing ? 2 : 1;
  while (e < tag.size() && !xml::is_name_end(tag[e])) ++e;
  std::string_view name = tag.substr(closing ? 2 : 1, e - (closing ? 2 : 1));
  if (const std::size_t colon = name.find(':'); colon != npos) name.remove_prefix(colon + 1);
  if (name != "extLst") return std::nullopt;
  // For a close tag `at` equals `end`, so the caller inserts and drops nothing; for a self-closing
  // element the span covers it whole, so the caller can put an open and close pair in its place.
  if (closing) return SheetExtList{lt, lt, false};
  if (tag.size() >= 2 && tag[tag.size() - 2] == '/') return SheetExtList{lt, gt + 1, true};
  return std::nullopt;
}

}  // namespace

std::string sparkline_block(const std::vector<SparklineGroup>& groups) {
  std::string b;
  b.reserve(256 + 128 * groups.size());
  b.append(kBlockOpening);
  for (const SparklineGroup& g : groups) {
    b.append("<x14:sparklineGroup type=\"").append(sparkline_kind_text(g.kind)).append("\" displayEmptyCellsAs=\"");
    ooxml::escape_literal_attr(b, g.display_empty_as);
    b.push_back('"');
    if (g.markers) b.append(" markers=\"1\"");
    if (g.high) b.append(" high=\"1\"");
    if (g.low) b.append(" low=\"1\"");
    b.push_back('>');
    if (g.color_series) {
      b.append("<x14:colorSeries rgb=\"");
      ooxml::escape_literal_attr(b, *g.color_series);
      b.append("\"/>");
    }
    if (g.color_negative) {
      b.append("<x14:colorNegative rgb=\"");
      ooxml::escape_literal_attr(b, *g.color_negative);
      b.append("\"/>");
    }
    b.append("<x14:sparklines>");
    for (const Sparkline& s : g.sparklines) {
      b.append("<x14:sparkline><xm:f>");
      ooxml::escape_formula_text(b, s.source);
      b.append("</xm:f><xm:sqref>");
      ooxml::escape_formula_text(b, s.location);
      b.append("</xm:sqref></x14:sparkline>");
    }
    b.append("</x14:sparklines></x14:sparklineGroup>");
  }
  b.append("</x14:sparklineGroups></ext>");
  return b;
}

Result<std::string, TurboError> splice_sparkline_groups(std::string_view part,
                                                        const std::vector<SparklineGroup>& groups) {
  const std::string block = sparkline_block(groups);
  std::string out;
  out.reserve(part.size() + block.size() + 16);
  const std::vector<Range> exts = sparkline_extensions(part);
  if (!exts.empty()) {
    // The block takes the first extension's place and the rest are cut out. With extensions at
    // 100-200 and 300-350, the result is bytes 0-100, the block, 200-300, then 350 on.
    out.append(part.substr(0, exts.front().begin));
    out.append(block);
    for (std::size_t i = 1; i < exts.size(); ++i)
      out.append(part.substr(exts[i - 1].end, exts[i].begin - exts[i - 1].end));
    out.append(part.substr(exts.back().end));
    return out;
  }
  if (const auto list = sheet_ext_list(part)) {
    out.append(part.substr(0, list->at));
    if (list->self_closing) out.append("<extLst>");
    out.append(block);
    if (list->self_closing) out.append("</extLst>");
    out.append(part.substr(list->end));
    return out;
  }
  // The new list goes last in the worksheet, where the schema wants it; without the literal close
  // tag there is no place for it and the call fails.
  const std::size_t close = part.find("</worksheet>");
  if (close == npos) return err(TurboError::format("worksheet part has no </worksheet>"));
  out.append(part.substr(0, close));
  out.append("<extLst>").append(block).append("</extLst>");
  out.append(part.substr(close));
  return out;
}

}  // namespace movir::inventory
