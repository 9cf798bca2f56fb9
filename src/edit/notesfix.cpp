#include "edit/notesfix.h"

#include <algorithm>
#include <array>

#include "edit/splice.h"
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
  if (!rect) return {};
  const NoteFate f = edit.cell(rect->first_row, rect->first_col);
  if (f.kind != NoteFate::Kind::Moves) return {f.kind, {}};
  const std::int64_t dr = static_cast<std::int64_t>(f.row) - rect->first_row;
  const std::int64_t dc = static_cast<std::int64_t>(f.col) - rect->first_col;
  const CellRect moved{f.row, f.col, clamp_to_grid(rect->last_row + dr, false),
                       clamp_to_grid(rect->last_col + dc, true)};
  return {NoteFate::Kind::Moves, format_rect_ref(moved)};
}

NotesRewrite finish(Splices& splices, std::string_view part, std::string off_grid, std::size_t kept) {
  if (!off_grid.empty()) return {PartRewrite::refused(), false, std::move(off_grid)};
  if (splices.empty()) return {};
  return {PartRewrite::rewritten(splices.apply(part)), kept == 0, {}};
}

// One element naming its cell by a ref: its extent, and the ref's value (a
// view into the part; empty without one).
struct RefElement {
  std::size_t begin = 0, end = 0;
  std::string_view ref;
};

// Each element `next(from)` finds (from a position on; none ends the walk)
// after the edit: its ref moved, or the element dropped with its cell.
template <class Next>
NotesRewrite fix_refs(std::string_view part, const NoteEdit& edit, Next&& next) {
  Splices splices;
  std::string off_grid;
  std::size_t kept = 0;
  for (auto el = next(0); el; el = next(el->end)) {
    const RefFate f = ref_fate(el->ref, edit);
    if (f.kind == NoteFate::Kind::OffGrid) off_grid = el->ref;
    if (f.kind == NoteFate::Kind::Goes) {
      splices.add(el->begin, el->end, {});
      continue;
    }
    ++kept;
    if (f.kind == NoteFate::Kind::Moves) {
      const auto at = static_cast<std::size_t>(el->ref.data() - part.data());
      splices.add(at, at + el->ref.size(), f.replacement);
    }
  }
  return finish(splices, part, std::move(off_grid), kept);
}

// One VML shape (its bytes from `begin` to `end`) after the edit: its note's
// row and column, and its anchor. False when it goes.
bool fix_shape(std::string_view text, std::size_t begin, std::size_t end, const NoteEdit& edit, Splices& splices,
               std::string& off_grid) {
  const std::string_view span = text.substr(0, end);
  const auto data = xml::find_start_local(span, begin, "ClientData");
  if (!data || !data->has_end() || data->self_closing) return true;
  const std::string_view data_tag = text.substr(data->lt, data->gt - data->lt);
  const auto object = xml::attr_span(data_tag, "ObjectType");
  const bool note = object && *object == "Note";
  const auto row_body = child_body(text, data->gt + 1, end, "Row");
  const auto col_body = child_body(text, data->gt + 1, end, "Column");
  const auto row = row_body ? read_digits(text, row_body->first, row_body->second) : std::nullopt;
  const auto col = col_body ? read_digits(text, col_body->first, col_body->second) : std::nullopt;
  bool carried = false;
  const Digits r = row.value_or(Digits{}), c = col.value_or(Digits{});
  if (note && row && col && r.value < kMaxRows && c.value < kMaxCols) {
    const NoteFate f = edit.cell(r.value + 1, c.value + 1);
    switch (f.kind) {
      case NoteFate::Kind::Stays:
        break;
      case NoteFate::Kind::Goes:
        return false;
      case NoteFate::Kind::OffGrid:
        off_grid = format_cell_a1(r.value, c.value);
        return true;
      case NoteFate::Kind::Moves:
        carried = true;
        if (f.row - 1 != r.value) splices.add(r.begin, r.end, std::to_string(f.row - 1));
        if (f.col - 1 != c.value) splices.add(c.begin, c.end, std::to_string(f.col - 1));
        break;
    }
  }
  // The anchor: left column, its offset, top row, its offset, right column,
  // its offset, bottom row, its offset. Columns and rows move, offsets stay.
  const auto anchor = child_body(text, data->gt + 1, end, "Anchor");
  if (!anchor) return true;
  std::array<Digits, 8> fields;
  std::size_t count = 0;
  for (std::size_t at = anchor->first; at <= anchor->second; ++count) {
    std::size_t comma = text.find(',', at);
    if (comma == npos || comma > anchor->second) comma = anchor->second;
    const auto field = read_digits(text, at, comma);
    if (!field || count == fields.size()) return true;  // not an anchor of eight numbers: left as written
    fields[count] = *field;
    at = comma + 1;
  }
  if (count != fields.size()) return true;
  for (const std::size_t i : {0u, 2u, 4u, 6u}) {
    const bool is_column = i % 4 == 0;
    const std::uint32_t moved = edit.anchor(fields[i].value, is_column, carried);
    if (moved != fields[i].value) splices.add(fields[i].begin, fields[i].end, std::to_string(moved));
  }
  return true;
}

}  // namespace

NoteEdit::NoteEdit(const RangeMove& move) : is_move_(true) {
  const CellRect& s = move.source;
  source_ = {std::min(s.first_row, s.last_row), std::min(s.first_col, s.last_col), std::max(s.first_row, s.last_row),
             std::max(s.first_col, s.last_col)};
  // A move further than the grid is refused before its notes follow; the
  // offsets are bounded all the same, so that no sum overflows.
  row_offset_ = std::clamp<std::int64_t>(move.row_offset, -std::int64_t{kMaxRows}, kMaxRows);
  col_offset_ = std::clamp<std::int64_t>(move.col_offset, -std::int64_t{kMaxCols}, kMaxCols);
}

NoteFate NoteEdit::cell(std::uint32_t row, std::uint32_t col) const {
  if (is_move_) {
    if (contains(source_, row, col)) {
      const std::int64_t r = row + row_offset_, c = col + col_offset_;
      if (r < 1 || r > kMaxRows || c < 1 || c > kMaxCols) return {NoteFate::Kind::OffGrid};
      return {NoteFate::Kind::Moves, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)};
    }
    // The destination's cells are overwritten by the moved ones.
    const std::int64_t r = static_cast<std::int64_t>(row) - row_offset_, c = static_cast<std::int64_t>(col) - col_offset_;
    if (r >= 1 && c >= 1 && r <= kMaxRows && c <= kMaxCols &&
        contains(source_, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)))
      return {NoteFate::Kind::Goes};
    return {};
  }
  const std::int64_t p = shift_.is_column ? col : row;
  const auto moved = shift_position(p, shift_);
  if (!moved) return {NoteFate::Kind::Goes};
  if (*moved > limit_of(shift_.is_column)) return {NoteFate::Kind::OffGrid};
  if (*moved == p) return {};
  const auto to = static_cast<std::uint32_t>(*moved);
  return {NoteFate::Kind::Moves, shift_.is_column ? row : to, shift_.is_column ? to : col};
}

std::uint32_t NoteEdit::anchor(std::uint32_t p, bool is_column, bool carried) const {
  if (is_move_) {
    if (!carried) return p;
    return clamp_to_grid(static_cast<std::int64_t>(p) + 1 + (is_column ? col_offset_ : row_offset_), is_column) - 1;
  }
  if (is_column != shift_.is_column) return p;
  return static_cast<std::uint32_t>(shift_anchor_position(static_cast<std::int64_t>(p) + 1, shift_) - 1);
}

NotesRewrite fix_comments_part(std::string_view part, const NoteEdit& edit) {
  return fix_refs(part, edit, [&](std::size_t from) -> std::optional<RefElement> {
    const auto at = find_tag(part, "comment", from);
    const auto span = at ? element_span(part, *at, "</comment>") : std::nullopt;
    if (!span) return std::nullopt;
    const auto value = find_attr_value(part.substr(*at, span->tag_end - *at), "ref");
    if (!value) return RefElement{*at, span->end, {}};
    return RefElement{*at, span->end, part.substr(*at + value->first, value->second - value->first)};
  });
}

NotesRewrite fix_threaded_comments(std::string_view part, const NoteEdit& edit) {
  return fix_refs(part, edit, [&](std::size_t from) -> std::optional<RefElement> {
    const auto tag = xml::find_start_local(part, from, "threadedComment");
    if (!tag || !tag->has_end()) return std::nullopt;
    const auto ref = xml::attr_span(part.substr(tag->lt, tag->gt - tag->lt), "ref");
    return RefElement{tag->lt, xml::element_end(part, tag->lt, "threadedComment"), ref.value_or(std::string_view())};
  });
}

NotesRewrite fix_vml_drawing(std::string_view part, const NoteEdit& edit) {
  Splices splices;
  std::string off_grid;
  std::size_t kept = 0;
  for (auto tag = xml::find_start_local(part, 0, "shape"); tag && tag->has_end();) {
    const std::size_t end = xml::element_end(part, tag->lt, "shape");
    if (tag->self_closing || fix_shape(part, tag->lt, end, edit, splices, off_grid)) ++kept;
    else splices.add(tag->lt, end, {});
    tag = xml::find_start_local(part, end, "shape");
  }
  return finish(splices, part, std::move(off_grid), kept);
}

std::vector<NotesPart> sheet_notes_parts(const package::RelationshipMap& rels, std::string_view tail) {
  using package::RelKind;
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
    if (rel && !rel->external)
      parts.push_back({NotesPart::Kind::Vml, std::string(*id), package::resolve_part_path(base, rel->target)});
  }
  return parts;
}

std::optional<std::string> remove_legacy_drawing(std::string_view tail) {
  const auto at = find_tag(tail, "legacyDrawing", 0);
  if (!at) return std::nullopt;
  const auto span = element_span(tail, *at, "</legacyDrawing>");
  if (!span) return std::nullopt;
  std::string out(tail.substr(0, *at));
  out.append(tail.substr(span->end));
  return out;
}

}  // namespace movir::edit
