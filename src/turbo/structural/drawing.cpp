/*
 * Splits a drawing's text into anchors and reports those that refer to a chart or a picture, with
 * their placement. chart_anchors and picture_anchors each walk the drawing through
 * for_each_anchor, and their callbacks look inside one anchor span for a relationship id and then
 * for the position elements its kind uses. An anchor without such an id gives no entry, so the
 * results may be fewer than the anchors. The ids are only collected here; resolving them is left
 * to the caller. Missing or unreadable position numbers become defaults and never cause an anchor
 * to be dropped.
 */
#include "turbo/structural/drawing.h"

#include <tuple>
#include <utility>

#include "ooxml/xml.h"
#include "util/numparse.h"

namespace movir::turbo {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::optional<AnchorKind> anchor_kind_of(std::string_view local) {
  if (local == "twoCellAnchor") return AnchorKind::twoCell;
  if (local == "oneCellAnchor") return AnchorKind::oneCell;
  if (local == "absoluteAnchor") return AnchorKind::absolute;
  return std::nullopt;
}

// The start tag opening at `lt`: through its first '>', or to the span's end.
std::string_view start_tag_at(std::string_view span, std::size_t lt) {
  // Ending at the tag's own '>' keeps attribute reads from picking up attributes of child
  // elements.
  const std::size_t gt = span.find('>', lt + 1);
  return gt == npos ? span.substr(lt) : span.substr(lt, gt + 1 - lt);
}

// Calls fn(kind, anchor_span) for every anchor in document order. An anchor
// is self-closing (its start tag alone), runs through its close tag, or,
// lacking one, to the end of the data; nothing inside it is taken for
// another anchor.
template <typename Fn>
void for_each_anchor(std::string_view drawing, Fn&& fn) {
  std::size_t pos = 0;
  while (const auto cand = xml::next_candidate(drawing, pos)) {
    const auto kind = anchor_kind_of(cand->local);
    if (!kind) {
      // Moves just past the "<", so the scan enters enclosing elements, such as the drawing's
      // root, and reaches the anchors inside.
      pos = cand->lt + 1;
      continue;
    }
    const std::size_t end = xml::element_end(drawing, cand->lt, cand->local);
    fn(*kind, drawing.substr(cand->lt, end - cand->lt));
    pos = end;
  }
}

// None covers both a missing child and text that is not a valid number; callers cannot tell the
// two apart.
std::optional<std::uint32_t> marker_u32(std::string_view marker, std::string_view child, std::string& scratch) {
  const auto text = xml::child_text(marker, child, scratch);
  return text ? num::parse_u32(*text) : std::nullopt;
}

// Offsets within a cell are read as signed 64-bit values, unlike the unsigned column and row
// numbers.
std::optional<std::int64_t> marker_i64(std::string_view marker, std::string_view child, std::string& scratch) {
  const auto text = xml::child_text(marker, child, scratch);
  return text ? num::parse_i64(*text) : std::nullopt;
}

AnchorMarker marker_of(std::string_view anchor, std::string_view name) {
  const auto span = xml::find_element_local(anchor, name);
  return span ? parse_marker_offsets(*span) : AnchorMarker{};
}

// Unlike marker_of, which yields zeros, this reports a missing or incomplete marker as none, so
// that the caller can choose the fallback.
std::optional<AnchorCell> cell_of(std::string_view anchor, std::string_view name) {
  const auto span = xml::find_element_local(anchor, name);
  return span ? parse_marker(*span) : std::nullopt;
}

// cx and cy of the first "ext", or x and y of the first "pos"; 0 when missing.
std::pair<std::int64_t, std::int64_t> pair_of(std::string_view anchor, std::string_view element, xml::AttrName a,
                                              xml::AttrName b) {
  const auto span = xml::find_element_local(anchor, element);
  if (!span) return {0, 0};
  // Each attribute defaults on its own: a cx of 500 with an unreadable cy gives {500, 0}.
  return {xml::read_attr_i64(*span, a).value_or(0), xml::read_attr_i64(*span, b).value_or(0)};
}

}  // namespace

std::string_view anchor_kind_name(AnchorKind kind) {
  switch (kind) {
    case AnchorKind::twoCell: return "twoCell";
    case AnchorKind::oneCell: return "oneCell";
    case AnchorKind::absolute: return "absolute";
  }
  // Reached only when `kind` holds a value outside the enumerators.
  return "twoCell";
}

std::optional<AnchorCell> parse_marker(std::string_view marker) {
  std::string scratch;
  const auto col = marker_u32(marker, "col", scratch);
  const auto row = marker_u32(marker, "row", scratch);
  // A cell needs both numbers: column 3 without a row gives none, not column 3 of row 0.
  if (!col || !row) return std::nullopt;
  return AnchorCell{*col, *row};
}

AnchorMarker parse_marker_offsets(std::string_view marker) {
  std::string scratch;
  // Here each field falls back separately, so a marker with only column 3 gives column 3, row 0
  // and zero offsets.
  AnchorMarker m;
  m.col = marker_u32(marker, "col", scratch).value_or(0);
  m.col_off = marker_i64(marker, "colOff", scratch).value_or(0);
  m.row = marker_u32(marker, "row", scratch).value_or(0);
  m.row_off = marker_i64(marker, "rowOff", scratch).value_or(0);
  return m;
}

std::vector<ChartAnchor> chart_anchors(std::string_view drawing) {
  std::vector<ChartAnchor> out;
  for_each_anchor(drawing, [&](AnchorKind kind, std::string_view anchor) {
    std::size_t pos = 0;
    std::optional<xml::Candidate> chart;
    while (const auto cand = xml::next_candidate(anchor, pos)) {
      if (cand->local == "chart") {
        chart = cand;
        break;
      }
      pos = cand->lt + 1;
    }
    if (!chart) return;
    // Only the first chart element counts, with or without its r:id.
    auto rel_id = xml::read_attr_raw(start_tag_at(anchor, chart->lt), "r:id");
    // The search above has already stopped at the first chart, so a later one in the same anchor
    // cannot supply the missing id and the anchor is skipped.
    if (!rel_id) return;
    ChartAnchor a;
    a.rel_id = std::move(*rel_id);
    a.kind = kind;
    // An absolute anchor keeps both cells at their defaults, and a one-cell anchor sets only
    // `from`. A two-cell anchor without a usable "to" collapses onto its start: from column 2, row
    // 5, `to` is also column 2, row 5.
    if (kind != AnchorKind::absolute) {
      a.from = cell_of(anchor, "from").value_or(AnchorCell{});
      if (kind == AnchorKind::twoCell) a.to = cell_of(anchor, "to").value_or(a.from);
    }
    out.push_back(std::move(a));
  });
  return out;
}

std::vector<PictureAnchor> picture_anchors(std::string_view drawing) {
  std::vector<PictureAnchor> out;
  for_each_anchor(drawing, [&](AnchorKind kind, std::string_view anchor) {
    // The last image reference of the anchor wins: a group of pictures in
    // one anchor gives one entry.
    std::optional<std::string> embed;
    std::size_t pos = 0;
    while (const auto cand = xml::next_candidate(anchor, pos)) {
      if (cand->local == "blip") {
        // A blip without the attribute leaves the earlier find in place: rId1, rId2 and then a
        // bare blip give rId2. The loop has to run to the anchor's end, since a later reference
        // may still replace this one.
        if (auto value = xml::read_attr_raw(start_tag_at(anchor, cand->lt), "r:embed")) embed = std::move(value);
      }
      pos = cand->lt + 1;
    }
    if (!embed) return;
    PictureAnchor p;
    p.embed = std::move(*embed);
    p.kind = kind;
    // Each kind fills only the fields it is placed by: position and size for absolute, start
    // marker and size for one-cell, two markers for two-cell. The others keep their defaults, so
    // readers of the result must check `kind` first.
    switch (kind) {
      case AnchorKind::absolute:
        std::tie(p.x, p.y) = pair_of(anchor, "pos", "x", "y");
        std::tie(p.cx, p.cy) = pair_of(anchor, "ext", "cx", "cy");
        break;
      case AnchorKind::oneCell:
        p.from = marker_of(anchor, "from");
        std::tie(p.cx, p.cy) = pair_of(anchor, "ext", "cx", "cy");
        break;
      case AnchorKind::twoCell: {
        p.from = marker_of(anchor, "from");
        const auto to = xml::find_element_local(anchor, "to");
        // Only a missing "to" element copies `from`, offsets included. One that is present but
        // incomplete gets zeros for its missing fields.
        p.to = to ? parse_marker_offsets(*to) : p.from;
        // The span starts at the anchor's own "<", so offset 0 selects the anchor's start tag and
        // not that of a child.
        p.edit_as = xml::read_attr_raw(start_tag_at(anchor, 0), "editAs");
        break;
      }
    }
    out.push_back(std::move(p));
  });
  return out;
}

}  // namespace movir::turbo
