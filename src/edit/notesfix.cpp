/*
 * Turns one edit into splices against the raw text of a notes part and applies them together at
 * the end. NoteEdit answers in grid terms: cell() gives the fate of a noted cell, and anchor()
 * gives the new place of a shape's edge. Both comment parts go through fix_refs, which edits ref
 * attributes, while a VML drawing is handled shape by shape in fix_shape. Each path collects its
 * splices, an off-grid cell and a count of kept elements, and finish() turns these into the
 * result. The last two functions work on the sheet's side, finding its notes parts and cutting its
 * legacyDrawing element.
 */
#include "edit/notesfix.h"

#include <algorithm>
#include <array>

#include "edit/splice.h"
#include "edit/storedtext.h"
#include "ooxml/a1ref.h"
#include "ooxml/limits.h"
#include "ooxml/xml.h"
#include "ooxml/xmltext.h"

namespace movir::edit {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::int64_t limit_of(bool is_column) { return is_column ? kMaxCols : kMaxRows; }

std::uint32_t clamp_to_grid(std::int64_t p, bool is_column) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(p, 1, limit_of(is_column)));
}

// All four bounds are inclusive, and the test holds only when the first corner is not past the
// last, which is why the NoteEdit constructor orders the corners of its source.
bool contains(const CellRect& r, std::uint32_t row, std::uint32_t col) {
  return row >= r.first_row && row <= r.last_row && col >= r.first_col && col <= r.last_col;
}

// A cell reference (its first corner naming the cell) after the edit:
// `replacement` set when it moves, the whole range moved alike.
struct RefFate {
  NoteFate::Kind kind = NoteFate::Kind::Stays;
  std::string replacement;
};
RefFate ref_fate(std::string_view ref, const NoteEdit& edit) {
  const auto rect = parse_rect_ref(ref);
  // Text that does not parse as a rectangle gets the default fate, Stays, so its element is left
  // as written.
  if (!rect) return {};
  const NoteFate f = edit.cell(rect->first_row, rect->first_col);
  if (f.kind != NoteFate::Kind::Moves) return {f.kind, {}};
  // The first corner alone decides the fate, and the last corner follows by the same distance.
  // With B2:C3 and B2 moving to B5, dr is 3 and dc is 0, giving B5:C6. Only the last corner needs
  // clamping, as cell() has already checked the first.
  const std::int64_t dr = static_cast<std::int64_t>(f.row) - rect->first_row;
  const std::int64_t dc = static_cast<std::int64_t>(f.col) - rect->first_col;
  const CellRect moved{f.row, f.col, clamp_to_grid(rect->last_row + dr, false),
                       clamp_to_grid(rect->last_col + dc, true)};
  return {NoteFate::Kind::Moves, format_rect_ref(moved)};
}

// An off-grid cell outranks all splices, so a part is not half moved. A failed apply also refuses,
// but with off_grid empty, which lets a caller tell the two apart. Because a result without
// splices returns early, a part that held no notes to begin with is not reported as emptied.
NotesRewrite finish(Splices& splices, std::string_view part, std::string off_grid, std::size_t kept) {
  if (!off_grid.empty()) return {PartRewrite::refused(), false, std::move(off_grid)};
  if (splices.empty()) return {};
  auto text = splices.apply(part);
  if (!text) return {PartRewrite::refused(), false, {}};
  return {PartRewrite::rewritten(std::move(*text)), kept == 0, {}};
}

using ooxml::ElementNode;
using Nodes = std::vector<ElementNode>;

// The elements named `local` of a part, as a parser reads it.
Nodes elements_named(std::string_view part, std::string_view local) {
  ooxml::ElementWalk walk(part);
  return ooxml::kept_elements(walk, [&](const ooxml::NamedElement& e) { return e.local == local; });
}

// Each element named `local` after the edit: its ref moved, or the element
// dropped with its cell. An element without a ref stays.
NotesRewrite fix_refs(std::string_view part, std::string_view local, const NoteEdit& edit) {
  Splices splices;
  std::string off_grid;
  std::size_t kept = 0;
  for (const ElementNode& el : elements_named(part, local)) {
    if (!el.closed()) continue;
    // The search covers just the start tag, so a ref on a nested element is not picked up. The
    // offsets found count from the tag's "<", hence el.element.lt is added back below.
    const auto value = find_attr_value(part.substr(el.element.lt, el.body - el.element.lt), "ref");
    const std::string_view ref =
        value ? part.substr(el.element.lt + value->first, value->second - value->first) : std::string_view();
    const RefFate f = ref_fate(ref, edit);
    // The loop goes on after an off-grid note, so with several of them the last one is reported.
    if (f.kind == NoteFate::Kind::OffGrid) off_grid = ref;
    if (f.kind == NoteFate::Kind::Goes) {
      splices.add(el.element.lt, el.end, {});
      continue;
    }
    ++kept;
    if (f.kind == NoteFate::Kind::Moves) {
      const std::size_t at = el.element.lt + value->first;
      splices.add(at, at + ref.size(), f.replacement);
    }
  }
  return finish(splices, part, std::move(off_grid), kept);
}

// The eight numbers of a shape's anchor (left column, its offset, top row,
// its offset, right column, its offset, bottom row, its offset), each with
// where it stands in `text`; none for anything else.
std::optional<std::array<Digits, 8>> anchor_fields(std::string_view text) {
  std::array<Digits, 8> fields;
  std::size_t count = 0;
  // The bound is <= so that a trailing comma still yields one more, empty, field to read instead
  // of being passed over.
  for (std::size_t at = 0; at <= text.size(); ++count) {
    std::size_t comma = text.find(',', at);
    if (comma == npos) comma = text.size();
    const auto field = read_digits(text, at, comma);
    // The count is tested before the store below, so a ninth field ends the read and does not
    // write past the array.
    if (!field || count == fields.size()) return std::nullopt;
    fields[count] = *field;
    at = comma + 1;
  }
  if (count != fields.size()) return std::nullopt;
  return fields;
}

// A shape's anchor after the edit: its columns and rows move, the offsets
// stay. Content read as a parser reads it is written anew when it changes.
void fix_anchor(std::string_view text, const ElementNode& anchor, const NoteEdit& edit, bool carried,
                Splices& splices) {
  const std::string_view content = text.substr(anchor.body, anchor.close - anchor.body);
  const auto read = StoredText::read(content);
  if (!read) return;
  const auto fields = anchor_fields(read->text());
  if (!fields) return;  // not an anchor of eight numbers: left as written
  // The field positions refer to the decoded text, not to the part, so these edits need a list of
  // their own. The shape's list gets one splice for the whole content.
  Splices moved;
  // Even fields are cell positions, odd ones offsets. Of these, 0 and 4 are columns (i % 4 == 0),
  // 2 and 6 are rows.
  for (const std::size_t i : {0u, 2u, 4u, 6u})
    put_digits(moved, (*fields)[i], edit.anchor((*fields)[i].value, i % 4 == 0, carried));
  if (moved.empty()) return;
  auto written = moved.apply(read->text());
  if (!written) return;
  splices.add(anchor.body, anchor.close, read->plain() ? std::move(*written) : read->write(*written));
}

// One VML shape, nodes[shape], after the edit: its note's row and column,
// and its anchor, each its client data's own child. False when it goes.
bool fix_shape(std::string_view text, const Nodes& nodes, std::size_t shape, const NoteEdit& edit, Splices& splices,
               std::string& off_grid) {
  const std::size_t data = child_of(nodes, shape, "ClientData");
  // A shape without usable client data has no note to follow and is kept untouched.
  if (data == npos || !nodes[data].closed() || nodes[data].element.self_closing) return true;
  const ooxml::NamedElement& data_tag = nodes[data].element;
  const auto object = xml::attr_span(text.substr(data_tag.lt, data_tag.gt - data_tag.lt), "ObjectType");
  const bool note = object && *object == "Note";
  const auto row = node_digits(text, nodes, child_of(nodes, data, "Row"));
  const auto col = node_digits(text, nodes, child_of(nodes, data, "Column"));
  // Stays false for shapes that are not notes or lack a readable row or column. A range move then
  // leaves their anchor alone, while an insert or delete still shifts it.
  bool carried = false;
  // Row and Column are 0-based, but cell() takes 1-based numbers: Row 4, Column 1 asks about (5,
  // 2). The limits are tested first so that adding 1 stays on the grid. A move down by 3 answers
  // row 8, and 7 is written back.
  if (note && row && col && row->value < kMaxRows && col->value < kMaxCols) {
    const NoteFate f = edit.cell(row->value + 1, col->value + 1);
    switch (f.kind) {
      case NoteFate::Kind::Stays:
        break;
      case NoteFate::Kind::Goes:
        // No splice has been added for this shape yet, so the caller's removal of the whole
        // element overlaps none.
        return false;
      case NoteFate::Kind::OffGrid:
        off_grid = format_cell_a1(row->value, col->value);
        return true;
      case NoteFate::Kind::Moves:
        carried = true;
        put_digits(splices, *row, f.row - 1);
        put_digits(splices, *col, f.col - 1);
        break;
    }
  }
  const std::size_t anchor = child_of(nodes, data, "Anchor");
  if (anchor != npos && nodes[anchor].closed()) fix_anchor(text, nodes[anchor], edit, carried, splices);
  return true;
}

}  // namespace

NoteEdit::NoteEdit(const RangeMove& move) : is_move_(true) {
  const CellRect& s = move.source;
  // The corners may come in either order; contains() needs them sorted.
  source_ = {std::min(s.first_row, s.last_row), std::min(s.first_col, s.last_col), std::max(s.first_row, s.last_row),
             std::max(s.first_col, s.last_col)};
  // A move further than the grid is refused before its notes follow; the
  // offsets are bounded all the same, so that no sum overflows.
  row_offset_ = std::clamp<std::int64_t>(move.row_offset, -std::int64_t{kMaxRows}, kMaxRows);
  col_offset_ = std::clamp<std::int64_t>(move.col_offset, -std::int64_t{kMaxCols}, kMaxCols);
}

NoteFate NoteEdit::cell(std::uint32_t row, std::uint32_t col) const {
  if (is_move_) {
    // The source is tested before the destination, so where the two overlap a note moves and is
    // not dropped. With source rows 1 to 3 moved down by 1, the note in row 2 goes to row 3, while
    // one in row 4 is overwritten.
    if (contains(source_, row, col)) {
      const std::int64_t r = row + row_offset_, c = col + col_offset_;
      if (r < 1 || r > kMaxRows || c < 1 || c > kMaxCols) return {NoteFate::Kind::OffGrid};
      return {NoteFate::Kind::Moves, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)};
    }
    // The destination's cells are overwritten by the moved ones.
    const std::int64_t r = static_cast<std::int64_t>(row) - row_offset_, c = static_cast<std::int64_t>(col) - col_offset_;
    // A cell lies in the destination when stepping back by the offset lands in the source. The
    // range test must precede the casts, since a negative value would wrap to a huge unsigned one.
    if (r >= 1 && c >= 1 && r <= kMaxRows && c <= kMaxCols &&
        contains(source_, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)))
      return {NoteFate::Kind::Goes};
    return {};
  }
  const std::int64_t p = shift_.is_column ? col : row;
  const auto moved = shift_position(p, shift_);
  // No position after the shift means the row or column itself was deleted.
  if (!moved) return {NoteFate::Kind::Goes};
  if (*moved > limit_of(shift_.is_column)) return {NoteFate::Kind::OffGrid};
  // An unmoved position is reported as Stays, so no splice is made and an untouched part comes
  // back unchanged.
  if (*moved == p) return {};
  const auto to = static_cast<std::uint32_t>(*moved);
  return {NoteFate::Kind::Moves, shift_.is_column ? row : to, shift_.is_column ? to : col};
}

std::uint32_t NoteEdit::anchor(std::uint32_t p, bool is_column, bool carried) const {
  if (is_move_) {
    if (!carried) return p;
    // The 0-based position is made 1-based for the clamp and then turned back. Row 2 moved up by 5
    // gives 2 + 1 - 5 = -2, clamped to 1, and so returns 0.
    return clamp_to_grid(static_cast<std::int64_t>(p) + 1 + (is_column ? col_offset_ : row_offset_), is_column) - 1;
  }
  // Inserting or deleting rows leaves column anchors as they are, and the other way round.
  if (is_column != shift_.is_column) return p;
  return static_cast<std::uint32_t>(shift_anchor_position(static_cast<std::int64_t>(p) + 1, shift_) - 1);
}

NotesRewrite fix_comments_part(std::string_view part, const NoteEdit& edit) { return fix_refs(part, "comment", edit); }

NotesRewrite fix_threaded_comments(std::string_view part, const NoteEdit& edit) {
  return fix_refs(part, "threadedComment", edit);
}

NotesRewrite fix_vml_drawing(std::string_view part, const NoteEdit& edit) {
  ooxml::ElementWalk walk(part);
  // One walk gathers the shapes with their descendants, because child_of finds a parent's children
  // by index within this same list.
  const Nodes nodes = ooxml::kept_elements(walk, [](const ooxml::NamedElement& e) {
    return e.local == "shape" || e.local == "ClientData" || e.local == "Row" || e.local == "Column" ||
           e.local == "Anchor";
  });
  Splices splices;
  std::string off_grid;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].local() != "shape" || !nodes[i].closed()) continue;
    // Shapes of every kind count as kept, not just notes, so a drawing that still holds a button
    // or other control is not reported as emptied.
    if (nodes[i].element.self_closing || fix_shape(part, nodes, i, edit, splices, off_grid)) ++kept;
    else splices.add(nodes[i].element.lt, nodes[i].end, {});
  }
  return finish(splices, part, std::move(off_grid), kept);
}

std::vector<NotesPart> sheet_notes_parts(const package::RelationshipMap& rels, std::string_view tail) {
  using package::RelKind;
  // Relationship targets are resolved against this folder, so the sheet is taken to be one of the
  // parts in it.
  constexpr std::string_view base = "xl/worksheets/";
  std::vector<NotesPart> parts;
  for (const auto& [id, rel] : rels)
    if (rel.kind == RelKind::Comments && !rel.external) {
      parts.push_back({NotesPart::Kind::Comments, id, package::resolve_part_path(base, rel.target)});
      break;
    }
  for (const auto& [id, rel] : rels)
    if (rel.kind == RelKind::ThreadedComment && !rel.external)
      parts.push_back({NotesPart::Kind::Threaded, id, package::resolve_part_path(base, rel.target)});
  if (const auto at = find_tag(tail, "legacyDrawing", 0)) {
    const std::size_t gt = tail.find('>', *at);
    const auto id = gt == npos ? std::nullopt : read_attr_raw(tail.substr(*at, gt - *at), "r:id");
    const package::Relationship* rel = id ? rels.find(*id) : nullptr;
    // A missing id, an unknown one or an external target adds no VML entry; the comment parts
    // found above are still returned.
    if (rel && !rel->external)
      parts.push_back({NotesPart::Kind::Vml, std::string(*id), package::resolve_part_path(base, rel->target)});
  }
  return parts;
}

std::optional<std::string> remove_legacy_drawing(std::string_view tail) {
  const auto at = find_tag(tail, "legacyDrawing", 0);
  if (!at) return std::nullopt;
  const auto span = element_span(tail, *at, "</legacyDrawing>");
  // An element whose end cannot be found also gives none, so nothing is cut from a tail that does
  // not close it.
  if (!span) return std::nullopt;
  std::string out(tail.substr(0, *at));
  out.append(tail.substr(span->end));
  return out;
}

}  // namespace movir::edit
