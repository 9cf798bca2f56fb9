// Notes under edits of their sheet's cells: the legacy comments part, the
// shapes of its VML drawing and the threaded comments part follow a row or
// column insert or delete, and the cells a range move carries. A note whose
// cell is deleted, or overwritten by a move, goes with its shape and its
// threads. Works on the raw bytes of each part: the places that move are
// spliced, everything else is copied as it stands. Elements are found by
// local name, whatever prefix a part writes them under.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edit/moverange.h"
#include "edit/refshift.h"
#include "edit/rewrite.h"
#include "package/rels.h"

namespace movir::edit {

// Where a noted cell goes.
struct NoteFate {
  enum class Kind : std::uint8_t {
    Stays,
    Moves,    // to (row, col)
    Goes,     // deleted, or overwritten by a move
    OffGrid,  // an insert would push it past the sheet's last row or column
  };
  Kind kind = Kind::Stays;
  std::uint32_t row = 0, col = 0;  // 1-based
};

// One edit as the notes see it: a row or column insert or delete, or a move.
class NoteEdit {
 public:
  explicit NoteEdit(const ShiftEdit& shift) : shift_(shift) {}
  explicit NoteEdit(const RangeMove& move);

  // The fate of the note on 1-based (row, col).
  NoteFate cell(std::uint32_t row, std::uint32_t col) const;
  // A shape's 0-based anchor row (or column): an insert or delete moves it
  // as a drawing anchor moves; a move moves only the anchors of the shapes
  // whose note it carries (`carried`).
  std::uint32_t anchor(std::uint32_t p, bool is_column, bool carried) const;

 private:
  bool is_move_ = false;
  ShiftEdit shift_;
  CellRect source_;
  std::int64_t row_offset_ = 0, col_offset_ = 0;
};

// One notes part after an edit: unchanged, rewritten, or refused when an
// insert would push a note past the sheet's last row or column (`off_grid`
// names its cell). `emptied`: the rewrite took out the last note, so that
// the part can leave the package.
struct NotesRewrite {
  PartRewrite part;
  bool emptied = false;
  std::string off_grid;
};

// The legacy comments part (in the plain spelling): each comment's ref.
NotesRewrite fix_comments_part(std::string_view part, const NoteEdit& edit);
// A threaded comments part: each threaded comment's ref.
NotesRewrite fix_threaded_comments(std::string_view part, const NoteEdit& edit);
// A VML drawing: each note shape's row and column, and the anchors of every
// shape. Emptied when no shape is left.
NotesRewrite fix_vml_drawing(std::string_view part, const NoteEdit& edit);

// The parts holding a worksheet's notes, as its relationships name them: the
// first comments relationship, every threaded comments one, and the VML
// drawing of its legacyDrawing element (found in `tail`, the part's text
// after the cell data).
struct NotesPart {
  enum class Kind : std::uint8_t { Comments, Threaded, Vml };
  Kind kind;
  std::string rel_id;
  std::string name;
};
std::vector<NotesPart> sheet_notes_parts(const package::RelationshipMap& rels, std::string_view tail);

// The tail without its legacyDrawing element; none when it has none.
std::optional<std::string> remove_legacy_drawing(std::string_view tail);

}  // namespace movir::edit
