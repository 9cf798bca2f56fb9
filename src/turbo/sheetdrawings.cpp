#include "turbo/sheetdrawings.h"

#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "turbo/structural/drawing.h"
#include "package/zipmin.h"

namespace movir::turbo {

using namespace movir::package;
using namespace movir::ooxml;

namespace {

using Part = Result<std::optional<mem::ByteVec>, TurboError>;

// Calls fn(drawing_text, drawing_rels) for each distinct drawing of the
// sheet that exists; fn returns a TurboError to stop the walk. A drawing
// named by several relationships is walked once: a sheet has one drawing, and
// walking a repeated one again would only multiply its charts and pictures.
template <typename Fn>
std::optional<TurboError> walk_drawings(std::string_view zip, std::string_view base, const RelationshipMap& sheet_rels,
                                        Fn&& fn) {
  std::unordered_set<std::string> seen;
  for (const auto& [id, rel] : sheet_rels) {
    if (rel.kind != RelKind::Drawing) continue;
    const std::string path = resolve_part_path(base, rel.target);
    if (!seen.insert(path).second) continue;
    Part drawing = read_zip_entry(zip, path);
    if (!drawing) return std::move(drawing).error();
    if (!*drawing) continue;
    Part rels_part = read_zip_entry(zip, rels_part_path(kDrawingsBase, path));
    if (!rels_part) return std::move(rels_part).error();
    const RelationshipMap drawing_rels =
        *rels_part ? parse_relationships(as_text(**rels_part)) : RelationshipMap{};
    if (auto err = fn(as_text(**drawing), drawing_rels)) return err;
  }
  return std::nullopt;
}

// The path of the part an anchor's relationship id leads to, when it is of
// the wanted kind.
std::optional<std::string> target_of(const RelationshipMap& rels, std::string_view id, RelKind kind) {
  const Relationship* rel = rels.find(id);
  if (!rel || rel->kind != kind) return std::nullopt;
  return resolve_part_path(kDrawingsBase, rel->target);
}

}  // namespace

std::string rels_part_path(std::string_view folder, std::string_view part_path) {
  const std::size_t slash = part_path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? part_path : part_path.substr(slash + 1);
  std::string out;
  out.reserve(folder.size() + file.size() + 11);
  out.append(folder).append("_rels/").append(file).append(".rels");
  return out;
}

Result<std::vector<ChartInfo>, TurboError> collect_sheet_charts(std::string_view zip, std::string_view base,
                                                                const RelationshipMap& sheet_rels,
                                                                std::uint32_t sheet_index) {
  std::vector<ChartInfo> charts;
  // Each chart part belongs to one chart frame; a part named again (by
  // another anchor or drawing) is listed once, at its first frame.
  std::unordered_set<std::string> seen;
  auto err = walk_drawings(zip, base, sheet_rels,
                           [&](std::string_view drawing, const RelationshipMap& rels) -> std::optional<TurboError> {
                             for (const ChartAnchor& anchor : chart_anchors(drawing)) {
                               auto path = target_of(rels, anchor.rel_id, RelKind::Chart);
                               if (!path || !seen.insert(*path).second) continue;
                               Part chart = read_zip_entry(zip, *path);
                               if (!chart) return std::move(chart).error();
                               if (!*chart) continue;
                               charts.push_back(parse_chart_part(as_text(**chart), sheet_index, std::move(*path), anchor));
                             }
                             return std::nullopt;
                           });
  if (err) return Err(std::move(*err));
  return charts;
}

Result<std::vector<SheetImage>, TurboError> collect_sheet_images(std::string_view zip, std::string_view base,
                                                                 const RelationshipMap& sheet_rels,
                                                                 std::uint32_t sheet_index) {
  std::vector<SheetImage> images;
  // One picture may be placed many times; its part is read once and its
  // bytes shared by every placement (null: missing or empty, skipped).
  std::unordered_map<std::string, std::shared_ptr<const mem::ByteVec>> read_parts;
  auto err = walk_drawings(zip, base, sheet_rels,
                           [&](std::string_view drawing, const RelationshipMap& rels) -> std::optional<TurboError> {
                             for (PictureAnchor& anchor : picture_anchors(drawing)) {
                               auto path = target_of(rels, anchor.embed, RelKind::Image);
                               if (!path) continue;
                               auto [at, fresh] = read_parts.try_emplace(*path);
                               if (fresh) {
                                 Part image = read_zip_entry(zip, *path);
                                 if (!image) return std::move(image).error();
                                 if (*image && !(*image)->empty())
                                   at->second = std::make_shared<const mem::ByteVec>(std::move(**image));
                               }
                               if (!at->second) continue;
                               SheetImage out;
                               out.sheet = sheet_index;
                               out.part = std::move(*path);
                               out.anchor = std::move(anchor);
                               out.data = at->second;
                               images.push_back(std::move(out));
                             }
                             return std::nullopt;
                           });
  if (err) return Err(std::move(*err));
  return images;
}

}  // namespace movir::turbo
