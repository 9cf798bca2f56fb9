// Drawing parts (xl/drawings/): the chart frames and pictures a drawing
// anchors to cells. Pure readers over the part's bytes; they never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movir::turbo {

// How a frame is anchored, from the anchor element's local name.
enum class AnchorKind : std::uint8_t {
  twoCell = 0,   // "twoCellAnchor"
  oneCell = 1,   // "oneCellAnchor"
  absolute = 2,  // "absoluteAnchor"
};

// A 0-based cell as the drawing writes it.
struct AnchorCell {
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  bool operator==(const AnchorCell&) const = default;
};

// One "from" or "to" marker of a picture; offsets in EMU, copied unconverted.
// A field whose child is missing or unreadable is 0.
struct AnchorMarker {
  std::uint32_t col = 0;
  std::int64_t col_off = 0;
  std::uint32_t row = 0;
  std::int64_t row_off = 0;
  bool operator==(const AnchorMarker&) const = default;
};

// One chart frame. `from` is meaningful for twoCell and oneCell, `to` for
// twoCell only.
struct ChartAnchor {
  std::string rel_id;  // r:id as written, not entity-decoded
  AnchorKind kind = AnchorKind::twoCell;
  AnchorCell from;
  AnchorCell to;
};

// One picture. Which fields carry meaning follows `kind`: twoCell has
// edit_as, from and to; oneCell has from, cx and cy; absolute has x, y, cx
// and cy. The others keep their defaults.
struct PictureAnchor {
  std::string embed;  // r:embed of the last image reference, not entity-decoded
  AnchorKind kind = AnchorKind::twoCell;
  std::optional<std::string> edit_as;  // the anchor's editAs as written
  AnchorMarker from;
  AnchorMarker to;
  std::int64_t cx = 0;
  std::int64_t cy = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// "twoCell", "oneCell", "absolute".
std::string_view anchor_kind_name(AnchorKind kind);

// Every anchor holding a chart with an r:id, in document order.
std::vector<ChartAnchor> chart_anchors(std::string_view drawing);

// Every anchor holding an image reference with an r:embed, in document order.
std::vector<PictureAnchor> picture_anchors(std::string_view drawing);

// (col, row) of a marker span when both children read as unsigned 32-bit
// texts; none when either is missing or unreadable.
std::optional<AnchorCell> parse_marker(std::string_view marker);

// All four marker fields, each 0 on its own when unreadable.
AnchorMarker parse_marker_offsets(std::string_view marker);

}  // namespace movir::turbo
