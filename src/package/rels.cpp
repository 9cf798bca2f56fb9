/*
 * Turns a relationships part into a map looked up by Id, and works out the part names that go with
 * it. parse_relationships walks the start tags of the respelled text, classes each Type by its
 * ending and stores the result through RelationshipMap::set. Targets stay as the element gives
 * them; resolve_part_path joins one to a folder as a separate step.
 */
#include "package/rels.h"

#include "ooxml/xml.h"
#include "package/parttext.h"

namespace movir::package {

using namespace movir::ooxml;

namespace {

struct KindEnding {
  std::string_view ending;
  RelKind kind;
  std::string_view name;
};

// Each ending starts with its only slash, so it matches a whole last segment: "/drawing" does not
// match a type ending in "/vmlDrawing". At most one row can match, so row order does not matter.
constexpr KindEnding kKinds[] = {
    {"/hyperlink", RelKind::Hyperlink, "Hyperlink"},
    {"/table", RelKind::Table, "Table"},
    {"/comments", RelKind::Comments, "Comments"},
    {"/worksheet", RelKind::Worksheet, "Worksheet"},
    {"/chartsheet", RelKind::Chartsheet, "Chartsheet"},
    {"/drawing", RelKind::Drawing, "Drawing"},
    {"/chart", RelKind::Chart, "Chart"},
    {"/image", RelKind::Image, "Image"},
    {"/pivotTable", RelKind::PivotTable, "PivotTable"},
    {"/pivotCacheDefinition", RelKind::PivotCacheDef, "PivotCacheDef"},
    {"/vbaProject", RelKind::VbaProject, "VbaProject"},
    {"/threadedComment", RelKind::ThreadedComment, "ThreadedComment"},
    {"/person", RelKind::Person, "Person"},
    {"/chartEx", RelKind::ChartEx, "ChartEx"},
    {"/ctrlProp", RelKind::CtrlProp, "CtrlProp"},
    {"/vmlDrawing", RelKind::VmlDrawing, "VmlDrawing"},
};

}  // namespace

// The pointer refers into entries_, so a later set() that adds an Id may reallocate the vector and
// leave it dangling.
const Relationship* RelationshipMap::find(std::string_view id) const {
  const auto it = index_.find(std::string(id));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void RelationshipMap::set(std::string id, Relationship rel) {
  const auto it = index_.find(id);
  if (it != index_.end()) {
    entries_[it->second].second = std::move(rel);
    return;
  }
  // The index takes its copy of id, and the position the new entry will get, before the next line
  // moves id away and grows the vector.
  index_.emplace(id, entries_.size());
  entries_.emplace_back(std::move(id), std::move(rel));
}

RelKind rel_kind_from_type(std::string_view type) {
  for (const auto& k : kKinds)
    if (type.ends_with(k.ending)) return k.kind;
  return RelKind::Other;
}

std::string_view rel_kind_name(RelKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  return "Other";
}

RelationshipMap parse_relationships(std::string_view text) {
  const auto plain = part_as_read(text);
  const std::string_view part = plain.view();
  RelationshipMap map;
  std::string scratch;
  std::size_t pos = 0;
  while (true) {
    const auto tag = xml::find_start_local(part, pos, "Relationship");
    if (!tag) break;
    // A tag cut off by the end of the text still has its attributes read, up to that end; the loop
    // then stops below.
    const std::size_t end = tag->has_end() ? tag->gt : part.size();
    const std::string_view attrs = part.substr(tag->lt, end - tag->lt);
    auto id = xml::read_attr_str(attrs, "Id", scratch);
    auto target = xml::read_attr_str(attrs, "Target", scratch);
    if (id && target) {
      const auto type = xml::attr_span(attrs, "Type");
      const auto mode = xml::attr_span(attrs, "TargetMode");
      map.set(std::move(*id), Relationship{std::move(*target), type ? rel_kind_from_type(*type) : RelKind::Other,
                                           mode && *mode == "External"});
    }
    if (!tag->has_end()) break;
    pos = tag->gt + 1;
  }
  return map;
}

std::string rels_part_name(std::string_view part) {
  // Without a slash rfind gives npos, and adding 1 wraps to 0. "xl/workbook.xml" cuts at 3 and
  // gives "xl/_rels/workbook.xml.rels".
  const std::size_t cut = part.rfind('/') + 1;  // 0 without a folder
  return std::string(part.substr(0, cut)) + "_rels/" + std::string(part.substr(cut)) + ".rels";
}

// The base is a folder, since all its non-empty segments are kept: "xl/worksheets" with
// "../media/a.png" gives "xl/media/a.png".
std::string resolve_part_path(std::string_view base, std::string_view target) {
  if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
  std::vector<std::string_view> path;
  auto each_segment = [](std::string_view s, auto&& fn) {
    std::size_t start = 0;
    // With <=, an empty string or a trailing slash yields one last empty segment, which both
    // callbacks skip.
    while (start <= s.size()) {
      std::size_t slash = s.find('/', start);
      if (slash == std::string_view::npos) slash = s.size();
      fn(s.substr(start, slash - start));
      start = slash + 1;
    }
  };
  each_segment(base, [&](std::string_view seg) {
    if (!seg.empty()) path.push_back(seg);
  });
  each_segment(target, [&](std::string_view seg) {
    if (seg.empty() || seg == ".") return;
    if (seg == "..") {
      if (!path.empty()) path.pop_back();
      return;
    }
    path.push_back(seg);
  });
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out.push_back('/');
    out.append(path[i]);
  }
  return out;
}

}  // namespace movir::package
