// The row and cell scanner: one piece of <sheetData> into a SheetScan.
#include <array>
#include <cstring>
#include <unordered_map>

#include "ooxml/cellwalk.h"
#include "ooxml/closure.h"
#include "ooxml/decode.h"
#include "ooxml/limits.h"
#include "ooxml/markup.h"
#include "ooxml/sheettext.h"
#include "turbo/scan/scan.h"
#include "ooxml/xml.h"
#include "util/cancel.h"
#include "util/le.h"
#include "util/numparse.h"
#include "turbo/scan/numtext.h"
#include "util/utf8.h"

namespace movir::turbo {

using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::uint64_t kRowLimit = kMaxRows;
constexpr std::uint64_t kColLimit = kMaxCols;

using cellwalk::Step;

// Value of attribute `name` (with its `="`) in a start tag's attribute text,
// where the name follows XML white space; it ends at the next quote or at the
// end of the text.
std::optional<std::string_view> tag_attr(std::string_view attrs, std::string_view name_eq) {
  std::size_t from = 0;
  while (true) {
    const std::size_t at = attrs.find(name_eq, from);
    if (at == npos) return std::nullopt;
    if (at > 0 && xml::is_space(attrs[at - 1])) {
      const std::size_t begin = at + name_eq.size();
      const std::size_t q = attrs.find('"', begin);
      return attrs.substr(begin, (q == npos ? attrs.size() : q) - begin);
    }
    from = at + 1;
  }
}

std::string row_limit_text(std::string_view digits_or_number) {
  return "row number " + std::string(digits_or_number) + " exceeds the sheet limit of 1048576";
}
std::string col_limit_text(std::uint64_t n) {
  return "column number " + std::to_string(n) + " exceeds the sheet limit of 16384";
}

enum class CellType : std::uint8_t { Number, Boolean, Error, Shared, Str, Inline, Date };

// Inlined: a call per cell costs more than the test of its commonest types.
[[gnu::always_inline]] inline CellType cell_type(std::string_view t) {
  if (!t.data()) return CellType::Number;
  if (t == "s") return CellType::Shared;
  if (t == "str") return CellType::Str;
  if (t == "inlineStr") return CellType::Inline;
  if (t == "b") return CellType::Boolean;
  if (t == "e") return CellType::Error;
  if (t == "d") return CellType::Date;
  return CellType::Number;
}

// True when element text needs no decoding: no entity, no "_xHHHH_" escape
// and no CR, so the text reads as it stands.
inline bool plain_text(std::string_view s) {
  for (const char c : s)
    if (c == '&' || c == '_' || c == '\r') return false;
  return true;
}

// Appends a number to a column already holding numbers up to `row`, in
// place; any other case goes to the column's general push.
[[gnu::always_inline]] inline void put_number(ColumnBuffer& c, std::uint64_t row, double v) {
  if (c.state != ColumnBuffer::State::Number || c.bit_count != row) return c.push_number(row, v);
  const std::uint64_t i = c.bit_count++;
  if ((i >> 6) >= c.validity.size()) c.validity.push_back(0);
  c.validity[i >> 6] |= std::uint64_t{1} << (i & 63);
  c.numbers.push_back(v);
}

[[gnu::always_inline]] inline void put_text_id(ColumnBuffer& c, std::uint64_t row, std::int32_t id) {
  if (c.state != ColumnBuffer::State::Text || c.ids.size() != row) return c.push_text_id(row, id);
  c.ids.push_back(id);
}

// The prefix the cell data is written under ("x:"), from its start tag's
// name; none when it has none or is not known.
std::string_view data_prefix(const ScanOptions& opts) {
  if (!opts.namespaces) return {};
  const std::string_view name = opts.namespaces->data_name;
  const std::size_t colon = name.find(':');
  return colon == npos ? std::string_view() : name.substr(0, colon + 1);
}

// Scans one piece. Its rows and cells are taken to be in order (each row
// after the one before it, each cell of a row right of the one before it):
// the scan stops where they are not, and the sheet is scanned again with
// kPlaced, where each cell is handed to the merge with its own position.
template <bool kPlaced>
class PieceScanner {
 public:
  // `plain`: the text is known well-formed and in the plain spelling (a
  // piece respelled by sheettext). Otherwise a fault or a spelling the loop
  // does not read stops the scan with delegated() set, and the caller hands
  // the piece to sheettext.
  // As stored, the cell data's rows, cells and children are read in place
  // under the prefix it is written under, and attributes under a prefix are
  // held to the bindings around it (both from `opts.namespaces`).
  PieceScanner(std::string_view part, const ChunkSpan& span, const SharedStrings* shared, const ScanOptions& opts,
               bool plain = false)
      : p_(part), walk_(part, span.end, plain, data_prefix(opts), opts.namespaces ? &opts.namespaces->bound : nullptr),
        span_(span), plain_(plain), shared_(shared), opts_(opts), header_(span.is_first), checked_(span.start),
        prefix_size_(plain ? 0 : data_prefix(opts).size()), numbers_known_(span.is_first) {}

  bool delegated() const { return delegate_; }

  // Kept out of its caller, so that the loop's own helpers stay inlined in it.
  [[gnu::noinline]] Result<SheetScan, TurboError> run() {
    cancel::Every look(4096);
    // The piece's first row is searched for (a piece begins at a row start,
    // the first one at the sheet's first row); each later row follows the
    // one before it with only white space, comments and processing
    // instructions between them.
    std::size_t row_at;
    Step step = walk_.first_row(span_.start, row_at);
    while (step == Step::Item) {
      look.step();
      cellwalk::Tag row;
      if (const Step got = walk_.row(row_at, row); got != Step::Item) return err(stopped(got));
      const std::size_t gt = row.gt;
      const bool self_closing = row.self_closing;
      const std::size_t name_end = row_at + 1 + (walk_prefix_size() + 3);
      const std::string_view attrs(p_.data() + name_end, gt - name_end);
      // The walk numbers the row: the number its r gives, read as XML Schema
      // reads it, or none (the row follows the one before it, which only the
      // merge knows for a piece's first rows).
      const std::optional<std::string_view> r_text = row.numbered ? std::optional<std::string_view>(digits(row.attrs.r))
                                                                  : std::nullopt;
      const auto r_num = row.numbered ? std::optional<std::uint64_t>(row.number) : std::nullopt;
      // The walk's number is the sheet's once the piece is the first or a
      // row of it gave its number; before that, a row without one counts
      // from the row before the piece, which the merge adds (follow_dims).
      numbers_known_ = numbers_known_ || row.numbered;
      if (opts_.want_row_dims) {
        const auto row32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(row.number, UINT32_MAX));
        if (auto d = parse_row_dims(attrs, row32)) (numbers_known_ ? out_.row_dims : out_.follow_dims).push_back(*d);
      }
      bool is_header = false;
      // With the cells placed, every row with the header row's number names
      // columns, wherever it stands.
      bool names = false;
      if constexpr (kPlaced) {
        if (auto e = place_cells_row(r_text, r_num, names)) return err(std::move(*e));
      } else {
        is_header = header_;
        names = is_header;
        if (is_header) {
          out_.rows.header = r_num.value_or(1);
          set_row_number(r_num ? r_text : std::nullopt, r_num.value_or(1));
        } else {
          if (auto e = place_row(r_text, r_num)) return err(std::move(*e));
          if (out_.rows.out_of_order) return std::move(out_);
          if (r_num) set_row_number(r_text, *r_num);
          else forget_row_number();
        }
      }
      std::size_t pos;
      if (self_closing) {
        if constexpr (kPlaced) land_on_row();
        if (!kPlaced && !is_header) ++out_.row_count;
        header_ = false;
        pos = gt + 1;
      } else {
        // The cells are read up to the row's end tag, in the same pass.
        patching_ = names && !is_header;
        pos = scan_cells(gt + 1, names);
        if (failure_) return err(std::move(*failure_));
        if (out_.rows.out_of_order) return std::move(out_);
        if constexpr (kPlaced) {
          if (row_cells_ == 0) land_on_row();
        }
        out_.col_count = std::max<std::uint64_t>(out_.col_count, out_.header_names.size());
        header_ = false;
        if constexpr (!kPlaced) {
          if (!is_header) ++out_.row_count;
          if (!is_header && !reserved_) reserve_columns(pos - row_at, span_.end - pos);
        }
      }
      // The rows' bytes, read just now, are still at hand: looked at a few
      // kilobytes at a time.
      if (pos - checked_ >= cellwalk::kUtf8Stretch && !utf8_up_to(pos)) return err(std::move(*failure_));
      step = walk_.next_row(pos, row_at);
    }
    if (step != Step::End) return err(stopped(step));
    if (!utf8_up_to(row_at)) return err(std::move(*failure_));
    // The walk ended before the piece's end at the cell data's end tag.
    if (row_at < span_.end) out_.data_end = span_.origin + row_at;
    out_.first_data_row = base_set_ ? base_ : 0;
    if constexpr (kPlaced) {
      if (last_known_) out_.placed.last_number = last_number_;
    }
    return std::move(out_);
  }

 private:
  // Sets the current data row's index t and the piece-local position; marks
  // the piece out of order at a row not after the one before it.
  std::optional<TurboError> place_row(std::optional<std::string_view> r_text, std::optional<std::uint64_t> r_num) {
    std::uint64_t t;
    if (r_num) {
      if (*r_num > kRowLimit) return row_limit(*r_text);
      t = *r_num < 2 ? 0 : *r_num - 2;
      out_.rows.numbered = true;
      if (!out_.rows.first_number) out_.rows.first_number = *r_num;
    } else {
      t = out_.row_count + (base_set_ ? base_ : 0);
      if (t + 2 > kRowLimit) return TurboError::format(row_limit_text(std::to_string(t + 2)));
      out_.rows.unnumbered = true;
    }
    if (!base_set_) {
      base_ = r_num ? t : 0;
      base_set_ = true;
    }
    // Columns are padded lazily: each write pads its own column, the merge
    // pads the rest.
    const std::uint64_t local = t < base_ ? 0 : t - base_;
    // The rows before this one end at row_count.
    if (local < out_.row_count) out_.rows.out_of_order = true;
    out_.row_count = local;
    row_t_ = static_cast<std::uint32_t>(t);
    return std::nullopt;
  }

  // The row's number, given or following the row before it, with the cells
  // placed: sets the data-row index of its cells, or `names` for a row with
  // the header row's number. The sheet's first row without a number is row
  // 1. A leading row without a number in a piece but the first follows the
  // previous piece, which the merge places it after.
  std::optional<TurboError> place_cells_row(std::optional<std::string_view> r_text, std::optional<std::uint64_t> r_num,
                                            bool& names) {
    const bool sheet_first = header_;
    ++row_serial_;
    row_given_ = row_names_ = false;
    std::uint64_t number;
    if (r_num) {
      if (*r_num > kRowLimit) return row_limit(*r_text);
      number = *r_num;
    } else if (sheet_first) {
      number = 1;
    } else if (last_known_) {
      number = last_number_ + 1;
      if (number > kRowLimit) return TurboError::format(row_limit_text(std::to_string(number)));
    } else {
      follows_ = true;
      forget_row_number();
      follow_index_ = out_.placed.follow_rows++;
      row_t_ = static_cast<std::uint32_t>(follow_index_);
      return std::nullopt;
    }
    follows_ = false;
    last_known_ = true;
    set_row_number(r_num ? r_text : std::nullopt, number);
    // A row that follows another is never above it: only a row that gives
    // its number, or the sheet's first, can be the sheet's top row.
    if (r_num || sheet_first) {
      row_given_ = true;
      names = number == *opts_.placed_header;
    }
    row_names_ = names;
    if (names) {
      out_.placed.header_rows.push_back(out_.placed.header_cells.size());
      header_group_row_ = row_serial_;
      // Rows without a number after it follow it, as the walk numbers them.
      last_number_ = number;
      return std::nullopt;
    }
    last_number_ = number;
    row_t_ = static_cast<std::uint32_t>(number < 2 ? 0 : number - 2);
    return std::nullopt;
  }

  // With the cells placed: a cell, or a row without cells, at the row
  // element's own number. The row counts for the sheet's top row and its
  // extent only so: a row whose cells all say other rows holds none of them.
  void land_on_row() {
    if (row_given_) out_.placed.top = std::min(out_.placed.top.value_or(row_number_), row_number_);
    if (row_names_) return;
    if (follows_) out_.placed.follow_span = std::max(out_.placed.follow_span, follow_index_ + 1);
    else out_.placed.rows_end = std::max<std::uint64_t>(out_.placed.rows_end, row_t_ + std::uint64_t{1});
  }

  // The number of the row element whose cells are read next, `digits` its
  // r text when it gave one: a cell reference that writes the same digits
  // is on this row, found by comparing one word (the digits and the quote
  // that ends the value), not by reading the number. Without digits to
  // compare, the word matches none.
  void set_row_number(std::optional<std::string_view> digits, std::uint64_t number) {
    row_known_ = true;
    row_number_ = number;
    row_mask_ = 0;
    row_word_ = 1;
    if (!digits || digits->size() > 7) return;
    const std::size_t n = digits->size();
    row_mask_ = n == 7 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (n + 1))) - 1;
    row_word_ = std::uint64_t{'"'} << (8 * n);
    for (std::size_t k = 0; k < n; ++k) row_word_ |= std::uint64_t{static_cast<unsigned char>((*digits)[k])} << (8 * k);
  }

  // A row whose number shows only at the merge.
  void forget_row_number() {
    row_known_ = false;
    row_mask_ = 0;
    row_word_ = 1;
  }

  // A cell whose reference writes its row otherwise than its row element:
  // its own number in `own` when it gives one. False when the scan stops
  // here: a row past the sheet's limit (failure_), or, scanning in order, a
  // cell on another row (the sheet is then scanned with its cells placed).
  // A row without a number, in order, has its place in the sheet only once
  // the pieces before it are merged: its cells must all be as far from it,
  // which the merge checks (PieceRows::ref_shift).
  [[gnu::noinline]] bool other_row(std::string_view digits, std::string_view ref, std::optional<std::uint64_t>& own) {
    auto d = num::parse_digits_saturating(digits);
    // Blanks or a '$' around the digits: the reference as the walk reads it.
    if (!d) d = cellwalk::cell_ref(ref).row;
    if (!d || *d == 0) return true;  // no row given: the row element's
    if (*d > kRowLimit) {
      failure_ = num::parse_digits_saturating(digits) ? row_limit(digits) : row_limit(std::to_string(*d));
      return false;
    }
    if constexpr (kPlaced) {
      own = *d;
      return true;
    } else {
      if (row_known_) {
        if (*d == row_number_) return true;
      } else if (*d >= std::uint64_t{row_t_} + 2) {
        const std::uint64_t shift = *d - 2 - row_t_;
        if (!out_.rows.ref_shift || *out_.rows.ref_shift == shift) {
          out_.rows.ref_shift = shift;
          return true;
        }
      }
      out_.rows.out_of_order = true;
      return false;
    }
  }

  TurboError row_limit(std::string_view digits) const {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return TurboError::format(row_limit_text(digits));
  }

  // The error of a fault found in the piece: a row or cell left open, a
  // broken tag, or text between rows. The piece ends where the next row
  // begins or the cell data closes, so it is broken, not cut: a part cut
  // short is refused before its pieces are scanned.
  TurboError fault(const PartFault& f) const {
    if (!plain_) delegate_ = true;
    return ooxml::fault_error(opts_.part_name, f, span_.origin);
  }

  // The error of a walk that stopped: at a fault, or at a spelling it
  // leaves to the tokenizer.
  TurboError stopped(Step step) {
    if (step == Step::Fault) return fault(walk_.fault());
    unusual();
    return std::move(*failure_);
  }

  // A number that does not read because it holds a character XML forbids:
  // its piece is read through sheettext, which refuses it. Looked for only
  // where the parse failed.
  bool forbidden_control(std::string_view raw) {
    return !plain_ && ooxml::xmlwalk::holds_forbidden_control(raw) && unusual();
  }

  // Whether the text read as stored since the last look, up to `to`, is
  // UTF-8; text that is not is refused where it begins, so the piece is then
  // read through sheettext, whose walk finds that byte or a fault before
  // it. Plain text was looked at by the walk that wrote it.
  bool utf8_up_to(std::size_t to) {
    if (plain_) return true;
    const std::size_t from = checked_;
    checked_ = to;
    if (to <= from || utf8::first_invalid(p_, from, to) == to) return true;
    return !unusual();
  }

  // The row's r digits, without the blanks XML Schema collapses and a '+',
  // as a cell reference writes them and as a refusal shows them.
  static std::string_view digits(std::string_view r) {
    while (!r.empty() && xml::is_space(r.front())) r.remove_prefix(1);
    while (!r.empty() && xml::is_space(r.back())) r.remove_suffix(1);
    if (!r.empty() && r.front() == '+') r.remove_prefix(1);
    return r;
  }

  std::size_t walk_prefix_size() const { return prefix_size_; }

  // A spelling the loop does not read: the scan stops, its piece read
  // through sheettext. False in a plain piece, which holds none.
  bool unusual() {
    if (plain_) return false;
    delegate_ = true;
    failure_ = TurboError::format("unusual spelling");
    return true;
  }

  // Reads the cells from `pos`; returns the position past the row's end
  // tag, or npos with the failure in failure_: a limit passed, the row or
  // one of its cells left open or broken, or (in order) a cell out of place.
  // With the cells placed, each cell with a reference of its own lands
  // there, header cell or data cell by its own row; `header` is the row
  // element's.
  std::size_t scan_cells(std::size_t pos, bool header) {
    std::uint64_t next_col = 0;
    row_cells_ = 0;
    // The row's digits as a word, held here for the cells (see set_row_number).
    const std::uint64_t row_mask = row_mask_, row_word = row_word_;
    const char* const word_end = p_.data() + (p_.size() < 8 ? 0 : p_.size() - 8);
    cellwalk::Tag c;  // each cell's: the walk sets every field
    while (true) {
      if (const Step got = walk_.cell(pos, c); got != Step::Item) {
        if (got == Step::End) return pos;
        failure_ = stopped(got);
        return npos;
      }
      const markup::TagAttrs& ca = c.attrs;
      const std::size_t gt = c.gt;
      const bool self_closing = c.self_closing;
      // The walk gives the column: the reference's, else the one after the
      // cell before it.
      const std::uint64_t col = c.column - 1;
      std::optional<std::uint64_t> own;  // the cell's own row, with the cells placed
      if (const std::string_view r = ca.r; r.data()) {
        const char* rp = r.data();
        if (const std::size_t n = c.letters; n != 0) {
          // The row the reference gives after its letters is the row
          // element's, written alike.
          if ((rp + n > word_end || ((le::word64(rp + n) & row_mask) ^ row_word) != 0) &&
              !other_row(r.substr(n), r, own))
            return npos;
        } else if (!r.empty() && (xml::is_space(rp[0]) || rp[0] == '$')) {
          // Blanks or a '$' before the letters: the reference as the walk reads it.
          if (const auto ref = cellwalk::cell_ref(r); ref.column != 0 && ref.row) {
            const std::string number = std::to_string(*ref.row);
            if (!other_row(number, r, own)) return npos;
          }
        }
      }
      if (col + 1 > kColLimit) {
        failure_ = TurboError::format(col_limit_text(col + 1));
        return npos;
      }
      bool cell_header = header;
      if constexpr (kPlaced) {
        ++row_cells_;
        if (own) cell_header = *own == *opts_.placed_header;
        patching_ = cell_header;
        if (cell_header && header_group_row_ != row_serial_) {
          out_.placed.header_rows.push_back(out_.placed.header_cells.size());
          header_group_row_ = row_serial_;
        }
        if (!own) {
          land_on_row();
          cell_t_ = row_t_;
          cell_follows_ = follows_;
        } else {
          out_.placed.top = std::min(out_.placed.top.value_or(*own), *own);
          cell_t_ = static_cast<std::uint32_t>(*own < 2 ? 0 : *own - 2);
          cell_follows_ = false;
          if (!cell_header) out_.placed.rows_end = std::max<std::uint64_t>(out_.placed.rows_end, cell_t_ + std::uint64_t{1});
        }
      } else {
        // A cell at or left of the one before it in its row.
        if (!header && col < next_col) {
          out_.rows.out_of_order = true;
          return npos;
        }
      }
      next_col = col + 1;
      const CellType type = cell_type(ca.t);
      std::uint32_t style = 0;
      if (!cell_header && opts_.want_styles) {
        if (const std::string_view s = ca.s; s.data()) {
          // Digits only; anything else (or an overflow) reads as format 0.
          if (auto v = num::parse_digits_saturating(s); v && *v <= UINT32_MAX) style = static_cast<std::uint32_t>(*v);
        }
      }
      if constexpr (kPlaced) {
        one_.clear();
        records_before_ = {out_.formulas.size(), out_.shared_anchors.size(), out_.cell_errors.size()};
      } else {
        ensure_columns(col + 1);
        if (!header && opts_.want_styles) {
          // A list ends at its column's last non-zero format (rows past its
          // end read as 0), so unformatted cells cost nothing however wide
          // the sheet.
          auto& list = out_.style_ids[col];
          if (list.size() > out_.row_count) {
            list[out_.row_count] = style;
          } else if (style != 0) {
            list.resize(out_.row_count, 0);
            list.push_back(style);
          }
        }
      }
      if (self_closing) {
        if (cell_header) {
          blank_header(col);
        } else {
          target(col).push_null(out_.row_count);
          place(col, style);
        }
        out_.col_count = std::max(out_.col_count, col + 1);
        pos = gt + 1;
        continue;
      }
      if (!cell_header) {
        // The two commonest cells are read in one pass over their body.
        std::size_t done = npos;
        if (type == CellType::Number) done = number_cell(gt, target(col));
        else if (type == CellType::Inline) done = inline_cell(gt, target(col));
        if (failure_) return npos;
        if (done != npos) {
          place(col, style);
          out_.col_count = std::max(out_.col_count, col + 1);
          pos = done + 4;
          continue;
        }
      }
      cellwalk::Body body;
      // A common body holds no formula: its only element is the value's.
      if (!walk_.common_body(gt, body)) {
        if (const Step got = walk_.body(c, body); got != Step::Item) {
          failure_ = stopped(got);
          return npos;
        }
        if (opts_.want_formulas && !cell_header) read_formula(body, col);
      }
      read_value(body, col, type, cell_header);
      if (failure_) return npos;
      if (!cell_header) place(col, style);
      out_.col_count = std::max(out_.col_count, col + 1);
      pos = body.after;
    }
  }

  // The data-row index the records of the cell being read carry.
  std::uint32_t record_row() const {
    if constexpr (kPlaced) return cell_t_;
    else return row_t_;
  }

  // The column a data cell's value goes to: with placed cells, a column of
  // one entry that place() hands on.
  ColumnBuffer& target(std::uint64_t col) {
    if constexpr (kPlaced) return one_;
    else return out_.columns[col];
  }

  // With placed cells: the data cell just read, with its value, cell format
  // and records, handed to the merge.
  void place(std::uint64_t col, std::uint32_t style) {
    if constexpr (kPlaced) {
      PlacedCell c;
      switch (one_.state) {
        case ColumnBuffer::State::Number:
          if (one_.bit_count > 0 && one_.valid_at(0)) c.value = MixedCell{MixedCell::Number, 0, one_.numbers[0]};
          break;
        case ColumnBuffer::State::Text:
          if (!one_.ids.empty() && one_.ids[0] >= 0)
            c.value = MixedCell{MixedCell::Text, static_cast<std::uint32_t>(one_.ids[0]), 0};
          break;
        case ColumnBuffer::State::Mixed:
          if (!one_.cells.empty()) c.value = one_.cells[0];
          break;
        case ColumnBuffer::State::Empty: break;
      }
      c.row = cell_t_;
      c.col = static_cast<std::uint32_t>(col);
      c.style = style;
      c.follows = cell_follows_;
      const auto index = [](std::size_t before, std::size_t now) {
        return now > before ? static_cast<std::int32_t>(before) : -1;
      };
      c.formula = index(records_before_[0], out_.formulas.size());
      c.anchor = index(records_before_[1], out_.shared_anchors.size());
      c.error = index(records_before_[2], out_.cell_errors.size());
      out_.placed.cells.push_back(c);
    } else {
      (void)col;
      (void)style;
    }
  }

  // After the first data row (`row_bytes` long, `left` bytes of the piece
  // after it): room in its columns for as many more rows of its length as
  // the piece has room for, so that they are not grown (and copied) over and
  // over. Room not filled is never touched. Bounded by the piece: a row
  // holds at least four bytes per cell.
  void reserve_columns(std::size_t row_bytes, std::size_t left) {
    reserved_ = true;
    if (row_bytes == 0) return;
    const std::uint64_t rows = out_.row_count + std::min<std::uint64_t>(left / row_bytes + 1, kRowLimit);
    for (ColumnBuffer& c : out_.columns) c.reserve(rows);
  }

  void ensure_columns(std::uint64_t n) {
    if (out_.columns.size() < n) out_.columns.resize(n);
    if (opts_.want_styles && out_.style_ids.size() < n) out_.style_ids.resize(n);
  }

  // A number cell whose body is "<v>number</v></c>", the number read as the
  // walk steps over the text: its value pushed and the position of "</c>"
  // given. npos, with nothing pushed, for any other body. Kept in the loop,
  // as inline_cell is: a call per cell costs more than either check.
  [[gnu::always_inline]] std::size_t number_cell(std::size_t gt, ColumnBuffer& column) {
    std::optional<double> v;
    const std::size_t close = walk_.number_body(gt, v);
    if (close == npos) return npos;
    if (v) put_number(column, out_.row_count, *v);
    else column.push_null(out_.row_count);
    return close;
  }

  // An inline string cell whose body is "<is><t>text</t></is></c>": its
  // string pushed and the position of "</c>" given. npos, with nothing
  // pushed, for any other body.
  [[gnu::always_inline]] std::size_t inline_cell(std::size_t gt, ColumnBuffer& column) {
    cellwalk::Span span;
    bool special = false;
    const std::size_t close = walk_.inline_body(gt, span, special);
    if (close == npos) return npos;
    std::string_view t = span.of(p_);
    std::int32_t id;
    if (!special && t.size() <= 8) {
      // A short text is its own key in a small table of texts seen: a
      // repeated one costs a load and a compare, not a hash. Its eight bytes
      // lie in the part, the end tags following it.
      const std::size_t n = t.size();
      const std::uint64_t word =
          le::word64(p_.data() + span.begin) & (n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1);
      ShortText& slot = short_texts_[((word + n) * 0x9E3779B97F4A7C15ull) >> (64 - kShortTextBits)];
      if (slot.size == n + 1 && slot.word == word) {
        id = slot.id;
      } else {
        id = static_cast<std::int32_t>(out_.strings.intern(t));
        slot = ShortText{word, static_cast<std::uint32_t>(n + 1), id};
      }
    } else {
      if (special) t = decode_escaped_text(t, value_scratch_).view();
      if (refused(t)) return npos;
      id = static_cast<std::int32_t>(out_.strings.intern(t));
    }
    put_text_id(column, out_.row_count, id);
    return close;
  }

  // A cell text past the most one text may hold is refused, never interned.
  bool refused(std::string_view text) {
    if (text.size() <= package::kMaxTextBytes) return false;
    failure_ = TurboError::format(package::text_too_long(std::string(opts_.part_name) + ": a cell", text.size()));
    return true;
  }

  void set_header(std::uint64_t col, std::string_view text, bool blank = false) {
    if (refused(text)) return;
    // Header cells showing one text (one shared string, say) share it: a
    // row of long names is held once per distinct name, not per column.
    auto at = header_texts_.find(text);
    if (at == header_texts_.end()) {
      SharedText held{std::string(text)};
      const std::string_view key = held.view();  // the held text's own bytes: stable as the map moves it
      at = header_texts_.emplace(key, std::move(held)).first;
    }
    if (patching_) {
      out_.placed.header_cells.push_back(HeaderCell{static_cast<std::uint32_t>(col), at->second, blank});
      return;
    }
    if (out_.header_names.size() < col + 1) out_.header_names.resize(col + 1);
    out_.header_names[col] = at->second;
  }

  // A header cell without content: a column it names twice loses its name.
  void blank_header(std::uint64_t col) {
    if (patching_ || col < out_.header_names.size()) set_header(col, {}, true);
  }

  // `v`, when given, is the value's text, already found.
  void read_value(const cellwalk::Body& body, std::uint64_t col, CellType type, bool header) {
    ColumnBuffer& column = target(col);
    const auto value_text = [&] { return body.value ? body.value.of(p_) : std::string_view(); };
    switch (type) {
      case CellType::Inline: {
        std::string_view text;
        // The common shape <t>text</t> is read in place; as stored under a
        // prefix it is the only one read here ("<x:t>text</x:t>"), the text
        // runs being read in the plain spelling.
        const std::string_view is = body.inline_string ? body.inline_string.of(p_) : std::string_view();
        if (const auto lone = markup::lone_text(is, plain_ ? std::string_view() : data_prefix(opts_))) {
          text = is.substr(lone->first, lone->second - lone->first);
          if (!plain_text(text)) text = decode_escaped_text(text, value_scratch_).view();
        } else if (walk_prefix_size() != 0 && !is.empty()) {
          unusual();
          return;
        } else {
          inline_buf_.clear();
          if (body.inline_string)
            append_item_text(p_, body.inline_string.begin, body.inline_string.end, inline_buf_, value_scratch_);
          text = inline_buf_;
        }
        if (header) set_header(col, text);
        else if (!refused(text))
          put_text_id(column, out_.row_count, static_cast<std::int32_t>(out_.strings.intern(text)));
        return;
      }
      case CellType::Str:
      case CellType::Error: {
        // A formula's cached text is stored as literally as its formula, its
        // line ends as a parser reads them.
        const std::string_view text = decode_element_text(value_text(), value_scratch_).view();
        if (header) {
          set_header(col, text);
          return;
        }
        if (refused(text)) return;
        if (type == CellType::Error)
          out_.cell_errors.push_back(TypedCellError{utf8::lossy(text), record_row(), static_cast<std::uint32_t>(col)});
        column.push_text_id(out_.row_count, static_cast<std::int32_t>(out_.strings.intern(text)));
        return;
      }
      case CellType::Shared: {
        const std::string_view raw = value_text();
        if (!plain_ && markup::holds_markup(raw) && unusual()) return;
        const auto idx = num::parse_digits_saturating(raw);
        if (!idx && forbidden_control(raw)) return;
        const bool found = shared_ && idx && *idx < shared_->size();
        if (header) {
          set_header(col, found ? shared_->get(*idx) : std::string_view());
          return;
        }
        if (found) put_text_id(column, out_.row_count, shared_id(static_cast<std::size_t>(*idx)));
        else column.push_null(out_.row_count);
        return;
      }
      case CellType::Date: {
        const std::string_view raw = value_text();
        if (!plain_ && markup::holds_markup(raw) && unusual()) return;
        if (header) {
          if (forbidden_control(raw)) return;
          set_header(col, decode_xml_entities(raw, value_scratch_).view());
          return;
        }
        if (auto serial = iso_date_serial(raw, opts_.date1904)) column.push_number(out_.row_count, *serial);
        else if (!forbidden_control(raw)) column.push_null(out_.row_count);
        return;
      }
      case CellType::Number:
      case CellType::Boolean: {
        const std::string_view raw = value_text();
        if (!plain_ && markup::holds_markup(raw) && unusual()) return;
        // A boolean is the number 1 or 0: "1", "0", "true" or "false" with
        // their blanks, as every consumer reads one; anything else, as a
        // number that does not read as one, is no value.
        std::optional<double> n;
        if (type == CellType::Boolean) {
          if (const auto b = cellwalk::cell_boolean(raw)) n = *b ? 1.0 : 0.0;
        } else {
          n = cellwalk::cell_number(raw);
        }
        if (!n && forbidden_control(raw)) return;
        if (header) {
          if (n) set_header(col, plain_number(*n));
          else set_header(col, {});
          return;
        }
        if (n) put_number(column, out_.row_count, *n);
        else column.push_null(out_.row_count);
        return;
      }
    }
  }

  // The piece's string number of shared string `idx`, interned once: a
  // repeated shared string costs one table lookup, not a hash.
  std::int32_t shared_id(std::size_t idx) {
    if (shared_ids_.empty()) shared_ids_.assign(shared_->size(), -1);
    std::int32_t& id = shared_ids_[idx];
    if (id < 0) id = static_cast<std::int32_t>(out_.strings.intern(shared_->get(idx)));
    return id;
  }

  void read_formula(const cellwalk::Body& body, std::uint64_t col) {
    if (!body.formula_attrs) return;
    const std::string_view attrs = body.formula_attrs.of(p_);
    const std::string_view text = decode_xml_entities(body.formula.of(p_), formula_scratch_).view();
    FormulaRecord rec;
    rec.row = record_row();
    rec.col = static_cast<std::uint32_t>(col);
    const auto t = tag_attr(attrs, "t=\"");
    if (t && *t == "array") {
      rec.kind = FormulaKind::Array;
      const auto ref = tag_attr(attrs, "ref=\"");
      rec.range = ref ? parse_range_ref(*ref) : CellRange{};
      rec.text = out_.formula_texts.intern(text);
    } else if (t && *t == "dataTable") {
      rec.kind = FormulaKind::DataTable;
      rec.text = out_.formula_texts.intern(attrs);
    } else if (t && *t == "shared") {
      rec.kind = FormulaKind::Shared;
      const auto si_text = tag_attr(attrs, "si=\"");
      const auto si = si_text ? num::parse_digits_saturating(*si_text) : std::nullopt;
      rec.si = si && *si <= UINT32_MAX ? static_cast<std::uint32_t>(*si) : 0;
      if (tag_attr(attrs, "ref=\""))
        out_.shared_anchors.push_back(
            SharedFormulaAnchor{rec.si, out_.formula_texts.intern(text), record_row(), static_cast<std::uint32_t>(col)});
    } else {
      rec.text = out_.formula_texts.intern(text);
    }
    out_.formulas.push_back(rec);
  }

  std::string_view p_;
  cellwalk::Walk walk_;
  ChunkSpan span_;
  bool plain_ = false;
  mutable bool delegate_ = false;
  const SharedStrings* shared_;
  ScanOptions opts_;
  // The next row is the sheet's first: the header row, or with the cells
  // placed the row taken for row 1 when it gives no number.
  bool header_;
  bool patching_ = false;  // the row's cells name columns, their cells placed (PlacedPiece::header_cells)
  bool base_set_ = false;
  bool reserved_ = false;
  std::uint64_t base_ = 0;
  std::uint32_t row_t_ = 0;
  // The current row element's number when known (scanning in order, a data
  // row without one has its place only at the merge), and its r digits as a
  // masked word for the cells that write them alike (see set_row_number).
  bool row_known_ = false;
  std::uint64_t row_number_ = 0;
  std::uint64_t row_mask_ = 0, row_word_ = 1;
  std::string value_scratch_, formula_scratch_, inline_buf_;
  std::unordered_map<std::string_view, SharedText> header_texts_;
  std::optional<TurboError> failure_;
  std::size_t checked_;  // the text before it is known to be UTF-8
  std::size_t prefix_size_;  // of the prefix the cell data is read under as stored
  std::vector<std::int32_t> shared_ids_;
  // Texts of up to eight bytes and their numbers (size + 1; 0: empty slot).
  struct ShortText {
    std::uint64_t word = 0;
    std::uint32_t size = 0;
    std::int32_t id = 0;
  };
  // One slot per hash, a text seen again overwriting another: 1,024 slots
  // (16 KiB, within the first-level cache) keep a few hundred distinct texts
  // from evicting each other, which 256 did not.
  static constexpr unsigned kShortTextBits = 10;
  std::array<ShortText, std::size_t{1} << kShortTextBits> short_texts_{};
  SheetScan out_;
  // With placed cells: the current cell's value, the record counts before
  // it, and the row numbering.
  ColumnBuffer one_;
  std::array<std::size_t, 3> records_before_{};
  bool follows_ = false;  // the current row follows the previous piece
  std::uint64_t follow_index_ = 0;  // its index among the piece's leading rows without a number
  std::uint64_t row_serial_ = 0;    // row elements read
  bool row_given_ = false;  // the current row gives its number, or is the sheet's first
  bool row_names_ = false;  // the current row has the header row's number
  std::uint64_t row_cells_ = 0;  // cells read in the current row
  std::uint64_t header_group_row_ = 0;  // the row element of the last group in header_rows
  // The cell being read, with the cells placed: its data-row index, or with
  // cell_follows_ its row's index among the piece's leading rows without a
  // number.
  std::uint32_t cell_t_ = 0;
  bool cell_follows_ = false;
  bool last_known_ = false;
  std::uint64_t last_number_ = 0;  // the previous row's number
  // The walk numbers rows as the sheet does: the piece is the sheet's first,
  // or a row of it gave its number.
  bool numbers_known_ = false;
};

}  // namespace

std::optional<PartFault> last_piece_fault(std::string_view head, std::string_view rest, std::uint64_t rest_at) {
  std::string joined;
  joined.reserve(head.size() + rest.size());
  joined.append(head).append(rest);
  auto f = ooxml::sheettext::part_fault(joined);
  if (f && f->at >= head.size()) f->at = rest_at + (f->at - head.size());
  return f;
}

Result<SheetScan, TurboError> scan_rows_chunk(std::string_view part, const ChunkSpan& span,
                                              const SharedStrings* shared, const ScanOptions& opts) {
  ChunkSpan clamped = span;
  clamped.end = std::min<std::uint64_t>(span.end, part.size());
  clamped.start = std::min(span.start, clamped.end);
  const auto scan = [&](std::string_view text, const ChunkSpan& s, bool plain,
                        bool& delegated) -> Result<SheetScan, TurboError> {
    if (opts.placed_header) {
      PieceScanner<true> scanner(text, s, shared, opts, plain);
      auto r = scanner.run();
      delegated = scanner.delegated();
      return r;
    }
    PieceScanner<false> scanner(text, s, shared, opts, plain);
    auto r = scanner.run();
    delegated = scanner.delegated();
    return r;
  };
  bool delegated = false;
  auto fast = scan(part, clamped, false, delegated);
  if (!delegated) return fast;
  // A fault, or a spelling the loop does not read: the piece read as an XML
  // parser reads it, refused at its first fault or scanned in the plain
  // spelling. The first piece begins at the cell data's start when anything
  // but blanks stands before its first row; what stands there is passed
  // over. The last piece is walked until the cell data's own end tag.
  const std::string_view prefix = data_prefix(opts);
  const auto start = span.is_first && !markup::row_start_at(part, clamped.start, prefix)
                         ? ooxml::sheettext::Start::CellData
                         : ooxml::sheettext::Start::Row;
  auto walked = ooxml::xmlwalk::walk(part, clamped.start, clamped.end,
                                     {.mode = ooxml::xmlwalk::Mode::Piece,
                                      .emit = true,
                                      .scope = opts.namespaces,
                                      .start = start,
                                      .prefixes = ooxml::xmlwalk::Prefixes::Dropped,
                                      .until_data_end = span.last});
  if (walked.fault) {
    // The last piece runs to the part's end, which a piece's walk does not
    // know for one: its fault is read as the whole part's walk reads it.
    if (span.last && !opts.data_head.empty())
      if (auto f = last_piece_fault(opts.data_head, part.substr(clamped.start), span.origin + clamped.start))
        return err(ooxml::fault_error(opts.part_name, *f));
    return err(ooxml::fault_error(opts.part_name, *walked.fault, span.origin));
  }
  const std::string_view text = walked.plain.view();
  ChunkSpan respelled{0, text.size(), span.is_first, span.origin + clamped.start};
  auto r = scan(text, respelled, true, delegated);
  if (r && walked.data_end) r->data_end = span.origin + *walked.data_end;
  return r;
}

}  // namespace movir::turbo
