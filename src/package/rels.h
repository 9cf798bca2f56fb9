// Relationship parts and part paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace movir::package {

// Kind of a relationship, from the last segment of its Type URI.
enum class RelKind : std::uint8_t {
  Hyperlink,
  Table,
  Comments,
  Worksheet,
  Chartsheet,
  Drawing,
  Chart,
  Image,
  PivotTable,
  PivotCacheDef,
  VbaProject,
  ThreadedComment,
  Person,
  ChartEx,   // a chart of the 2016 chart types
  CtrlProp,  // a form control's properties
  VmlDrawing,
  Other,
};

struct Relationship {
  std::string target;  // entities decoded, unresolved
  RelKind kind = RelKind::Other;
  bool external = false;  // TargetMode exactly "External"
};

// Relationships by Id. Iterates in document order of each Id's first
// appearance, so loads that visit every relationship are deterministic; a
// later element with the same Id replaces the value in place.
class RelationshipMap {
 public:
  using Entry = std::pair<std::string, Relationship>;
  const Relationship* find(std::string_view id) const;
  // Inserts or replaces.
  void set(std::string id, Relationship rel);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Kind from a raw Type value (only its ending is compared).
RelKind rel_kind_from_type(std::string_view type);
// Member name of a kind ("Hyperlink" ... "Other").
std::string_view rel_kind_name(RelKind kind);

// Reads one relationships part, in its plain spelling (package/parttext):
// an Id, a Target or a Type is read however the file writes it. Never
// fails: damaged text is read as written.
RelationshipMap parse_relationships(std::string_view part);

// Joins a relationship target to the folder of its source part; a target
// beginning with "/" is package-absolute. Never climbs above the root.
std::string resolve_part_path(std::string_view base, std::string_view target);

// The relationships part of a part: "_rels/" and the part's file name with
// ".rels", in the part's folder.
std::string rels_part_name(std::string_view part);

}  // namespace movir::package
