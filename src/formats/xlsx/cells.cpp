// One pass over <sheetData>: rows, then the cells inside each row up to its
// "</row>", each cell's value read from its <v> or <is> child.
#include "formats/xlsx/cells.h"

#include <limits>
#include <string>

#include "ooxml/cellwalk.h"
#include "ooxml/closure.h"
#include "ooxml/decode.h"
#include "ooxml/limits.h"
#include "ooxml/xml.h"
#include "ooxml/markup.h"
#include "ooxml/sheettext.h"
#include "ooxml/xmlwalk.h"
#include "turbo/scan/scan.h"
#include "turbo/styles/numfmt.h"
#include "util/cancel.h"
#include "util/numparse.h"
#include "util/utf8.h"

namespace movir::formats::xlsx {

namespace markup = ooxml::markup;

using formats::Cell;
using formats::CellKind;
using formats::ReaderError;

namespace {

constexpr std::size_t npos = std::string_view::npos;



class SheetScanner {
 public:
  // Reads the cell data of `part` as stored, in place, under the prefix its
  // start tag is written under; a fault or a spelling the walk leaves to the
  // tokenizer stops the scan with delegated() set, and the cell data from
  // the row where it stopped is then read through the tokenizer (redo(),
  // resume_plain()).
  SheetScanner(std::string_view part, const CellContext& ctx) : p_(part), ctx_(ctx) {
    if (ctx_.shared) strings_ = &ctx_.shared->strings;
  }

  bool delegated() const { return delegate_; }
  // Once delegated(): the text of the part to read through the tokenizer,
  // from the start of the row where the scan stopped (or of the cell data,
  // or where text that is not UTF-8 may begin) to the part's end, its walk
  // ending at the cell data's own end tag; the cells read from there on are
  // dropped.
  std::size_t redo() {
    // The rows read since the text was last looked at for UTF-8 are read
    // again too when they are not UTF-8: the refusal is at their byte.
    if (!plain_ && checked_ < redo_from_ && utf8::first_invalid(p_, checked_, redo_from_) != redo_from_)
      redo_at_checked();
    builder_.rewind(redo_mark_);
    next_row_ = redo_next_row_;
    return redo_from_;
  }
  const ooxml::sheettext::Namespaces& scope() const { return scope_; }
  std::size_t content() const { return data_.begin; }
  std::string_view prefix() const { return data_.prefix(); }

  // The cell data read as stored. No cell data: nothing to read (`done`).
  Result<Unit, ReaderError> run() {
    auto data = turbo::locate_sheet_data(p_, ctx_.part);
    if (!data) return err(ReaderError{data.error().text()});
    // A worksheet without cell data has no cells.
    if (!*data) {
      done_ = true;
      return Unit{};
    }
    data_ = **data;
    scope_ = ooxml::sheettext::cell_data_namespaces(p_.substr(0, data_.begin));
    if (data_.self_closing) return Unit{};
    redo_from_ = data_.begin;
    redo_mark_ = builder_.mark();
    return scan_range(data_.begin);
  }

  // The plain spelling `text` of the part from redo() on, up to the cell
  // data's end tag at `data_end` of the part, read on after the rows
  // already read.
  Result<Unit, ReaderError> resume_plain(std::string_view text, std::optional<std::size_t> data_end) {
    const std::string_view stored = p_;
    p_ = text;
    plain_ = true;
    delegate_ = false;
    failure_.reset();
    auto r = scan_range(0);
    p_ = stored;
    data_end_ = data_end;
    return r;
  }

  // The cells read, once the text around the cell data holds together
  // (turbo::check_around: the cell data closed, and no fault before or
  // after it).
  Result<formats::Range, ReaderError> finish() {
    if (!done_)
      if (auto e = turbo::check_around(p_, data_, data_end_, ctx_.part))
        return err(ReaderError{e->text()});
    return builder_.finish(ctx_.exact_row, done_ ? nullptr : ctx_.shared);
  }

 private:
  using Step = ooxml::cellwalk::Step;

  // The rows of the cell data from p[from], to its end tag.
  Result<Unit, ReaderError> scan_range(std::size_t from) {
    cancel::Every look(4096);
    // As stored the walk runs to the part's end and stops at the cell
    // data's own end tag, wherever that stands.
    ooxml::cellwalk::Walk walk(p_, p_.size(), plain_, data_.prefix(), &scope_.bound);
    // Rows without r follow the rows already read.
    walk.follow_row(next_row_);
    set_checked(from);
    std::size_t at;
    Step step = walk.first_row(from, at);
    while (step == Step::Item) {
      look.step();
      // Where a read through the tokenizer would begin, should this row
      // stop the scan.
      if (!plain_) {
        redo_from_ = at;
        redo_mark_ = builder_.mark();
        redo_next_row_ = next_row_;
      }
      ooxml::cellwalk::Tag tag;
      if (const Step got = walk.row(at, tag); got != Step::Item) return err(stopped(walk, got));
      // The walk numbers the row: its r as XML Schema reads it, else the one
      // after the row before it.
      std::uint64_t row = tag.number == 0 ? next_row_ : tag.number - 1;
      if (tag.number > ooxml::kMaxRows) return err(ReaderError{formats::row_limit_text(tag.number)});
      if (row >= ooxml::kMaxRows) return err(ReaderError{formats::row_limit_text(row + 1)});
      next_row_ = row + 1;
      std::size_t pos = tag.gt + 1;
      if (!tag.self_closing) {
        pos = scan_cells(walk, pos, static_cast<std::uint32_t>(row));
        if (failure_) return err(std::move(*failure_));
      }
      // The rows' bytes, read just now, are still at hand: looked at a few
      // kilobytes at a time.
      if (pos - checked_ >= ooxml::cellwalk::kUtf8Stretch && !utf8_up_to(pos)) return err(std::move(*failure_));
      step = walk.next_row(pos, at);
    }
    if (step != Step::End) return err(stopped(walk, step));
    if (!plain_) {
      if (!utf8_up_to(at)) return err(std::move(*failure_));
      // The walk ran to the part's end without meeting the cell data's end
      // tag, or stopped at it.
      if (at < p_.size()) data_end_ = at;
    }
    return Unit{};
  }

  // Whether the text read as stored since the last look, up to `to` (a
  // row's end, or the end of the rows), is UTF-8. Text that is not is
  // refused where it begins: the scan stops and the text is read through
  // the tokenizer from where it was last looked at, the cells read since
  // dropped.
  bool utf8_up_to(std::size_t to) {
    if (plain_ || to <= checked_) return true;
    if (utf8::first_invalid(p_, checked_, to) == to) {
      set_checked(to);
      return true;
    }
    redo_at_checked();
    return !unusual();
  }
  // The text before `to` is UTF-8, the cells read up to there and the row
  // numbering kept for a read through the tokenizer from there.
  void set_checked(std::size_t to) {
    checked_ = to;
    checked_mark_ = builder_.mark();
    checked_next_row_ = next_row_;
  }
  void redo_at_checked() {
    redo_from_ = checked_;
    redo_mark_ = checked_mark_;
    redo_next_row_ = checked_next_row_;
  }

  // The error of a walk that stopped: a fault, within cell data that closes
  // (broken, not cut), or a spelling it leaves to the tokenizer, which then
  // reads the cell data on.
  ReaderError stopped(const ooxml::cellwalk::Walk& walk, Step step) {
    if (!plain_) delegate_ = true;
    if (step == Step::Fault) return ReaderError{ooxml::fault_error(ctx_.part, walk.fault()).text()};
    return ReaderError{"unusual spelling"};
  }

  // A spelling the walk reads but this reader leaves to the tokenizer (a
  // reference in a number): the scan stops, the cell data read through
  // sheettext. False in plain text, which holds none.
  bool unusual() {
    if (plain_) return false;
    delegate_ = true;
    failure_ = ReaderError{"unusual spelling"};
    return true;
  }

  // Reads the cells of one row from `pos`; the position past its end tag,
  // or npos with the failure in failure_ (a limit passed, or the row or one
  // of its cells left open or broken).
  std::size_t scan_cells(ooxml::cellwalk::Walk& walk, std::size_t pos, std::uint32_t row) {
    while (true) {
      ooxml::cellwalk::Tag c;
      if (const Step got = walk.cell(pos, c); got != Step::Item) {
        if (got == Step::End) return pos;
        failure_ = stopped(walk, got);
        return npos;
      }
      // The walk gives the column: the reference's, else the one after the
      // cell before it; a reference's row places the cell there.
      const std::uint64_t col = c.column - 1;
      std::uint32_t cell_row = row;
      if (const auto given = ooxml::cellwalk::cell_row(c)) {
        if (*given > ooxml::kMaxRows) {
          failure_ = ReaderError{formats::row_limit_text(*given)};
          return npos;
        }
        cell_row = static_cast<std::uint32_t>(*given - 1);
      }
      if (col >= ooxml::kMaxCols) {
        failure_ = ReaderError{formats::col_limit_text(col + 1)};
        return npos;
      }
      if (c.self_closing) continue;  // no value: nothing to store
      ooxml::cellwalk::Body body;
      if (!walk.common_body(c.gt, body)) {
        if (const Step got = walk.body(c, body); got != Step::Item) {
          failure_ = stopped(walk, got);
          return npos;
        }
      }
      read_value(body, c.attrs, cell_row, static_cast<std::uint32_t>(col));
      if (failure_) return npos;
      pos = body.after;
    }
  }

  // Appends a text to the arena as valid UTF-8 and stores its cell.
  void add_text(std::uint32_t row, std::uint32_t col, CellKind kind, std::string_view text) {
    if (text.size() > package::kMaxTextBytes) {
      failure_ = ReaderError{package::text_too_long(std::string(ctx_.part) + ": a cell", text.size())};
      return;
    }
    std::string& arena = builder_.arena();
    const std::size_t off = arena.size();
    if (utf8::valid(text)) arena.append(text);
    else utf8::append_lossy(arena, text);
    const std::size_t len = arena.size() - off;
    if (len > std::numeric_limits<std::uint32_t>::max()) {
      failure_ = ReaderError{"cell text longer than 4 GiB"};
      return;
    }
    builder_.add(row, col, Cell::text(kind, off, static_cast<std::uint32_t>(len)));
  }

  NumberShape shape_of(const markup::TagAttrs& ca) const {
    if (!ca.s.data() || !ctx_.shapes) return NumberShape::Plain;
    const auto idx = num::parse_digits_saturating(ca.s);
    if (!idx || *idx >= ctx_.shapes->size()) return NumberShape::Plain;
    return (*ctx_.shapes)[static_cast<std::size_t>(*idx)];
  }

  void read_value(const ooxml::cellwalk::Body& body, const markup::TagAttrs& ca, std::uint32_t row, std::uint32_t col) {
    const std::string_view t = ca.t.data() ? ca.t : std::string_view("n");
    // A number's text holds no reference or markup in the plain spelling.
    const auto strict = [&](std::string_view raw) { return !plain_ && markup::holds_markup(raw) && unusual(); };
    // A character XML forbids, looked for where a number did not read.
    const auto control = [&](std::string_view raw) {
      return !plain_ && ooxml::xmlwalk::holds_forbidden_control(raw) && unusual();
    };
    const auto v = body.value ? std::optional<std::string_view>(body.value.of(p_)) : std::nullopt;
    if (t == "s") {
      const std::string_view raw = v.value_or(std::string_view());
      if (strict(raw)) return;
      const auto idx = num::parse_digits_saturating(raw);
      if (!idx && control(raw)) return;
      if (!strings_ || !idx || *idx >= strings_->size()) return;
      const auto i = static_cast<std::size_t>(*idx);
      const std::uint64_t off = strings_->offsets[i];
      const std::uint64_t len = strings_->offsets[i + 1] - off;
      if (len > std::numeric_limits<std::uint32_t>::max()) {
        failure_ = ReaderError{"cell text longer than 4 GiB"};
        return;
      }
      // The cell shows the table's text, never a copy of it: a text that many
      // cells show is held once however many there are.
      const auto n = static_cast<std::uint32_t>(len);
      builder_.add(row, col, ctx_.borrow ? Cell::text(CellKind::SharedString, off, n) : Cell::table_text(off, n));
      return;
    }
    if (t == "inlineStr") {
      inline_.clear();
      const std::string_view is = body.inline_string ? body.inline_string.of(p_) : std::string_view();
      if (!plain_ && !data_.prefix().empty() && !is.empty()) {
        // As stored under a prefix only one text element is read here
        // ("<x:t>text</x:t>"); text runs are read in the plain spelling.
        const auto text = ooxml::markup::lone_text(is, data_.prefix());
        if (!text) {
          unusual();
          return;
        }
        add_text(row, col, CellKind::String,
                 ooxml::decode_escaped_text(is.substr(text->first, text->second - text->first), scratch_).view());
        return;
      }
      if (body.inline_string)
        package::append_item_text(p_, body.inline_string.begin, body.inline_string.end, inline_, scratch_);
      add_text(row, col, CellKind::String, inline_);
      return;
    }
    if (!v) return;  // a formula without a cached value, or no value at all
    const std::string_view raw = *v;
    if (t != "str" && t != "e" && strict(raw)) return;
    if (t == "str") {
      add_text(row, col, CellKind::String, ooxml::decode_element_text(raw, scratch_).view());
    } else if (t == "e") {
      const auto text = ooxml::decode_element_text(raw, scratch_).view();
      builder_.add(row, col, Cell::error(formats::cell_error_from_text(text)));
    } else if (t == "b") {
      // "1", "0", "true" or "false" with their blanks, as every consumer
      // reads a boolean; anything else is no value.
      if (auto b = ooxml::cellwalk::cell_boolean(raw)) builder_.add(row, col, Cell::boolean(*b));
      else control(raw);
    } else if (t == "d") {
      if (control(raw)) return;
      add_text(row, col, CellKind::DateTimeIso, ooxml::decode_xml_entities(raw, scratch_).view());
    } else {
      const auto n = ooxml::cellwalk::cell_number(raw);
      if (!n) {
        control(raw);
        return;
      }
      builder_.add(row, col, shaped_number(*n, shape_of(ca), ctx_.date1904));
    }
  }

  std::string_view p_;
  const CellContext& ctx_;
  const package::SharedStrings* strings_ = nullptr;
  formats::Range::Builder builder_;
  std::optional<ReaderError> failure_;
  std::string scratch_, inline_;
  bool plain_ = false;
  bool delegate_ = false;
  bool done_ = false;  // the part has no cell data
  std::uint64_t next_row_ = 0;  // 0-based row of a row element without r
  ooxml::cellwalk::CellData data_;
  ooxml::sheettext::Namespaces scope_;  // the declarations around the cell data
  std::optional<std::size_t> data_end_;  // where the walk met the cell data's end tag
  // The text read as stored before it is UTF-8, and the cells read and the
  // row numbering there.
  std::size_t checked_ = 0;
  formats::Range::Builder::Mark checked_mark_;
  std::uint64_t checked_next_row_ = 0;
  // Where the fast scan would hand the text to the tokenizer: the start of
  // the row it is reading, with the cells and row count from before that row.
  std::size_t redo_from_ = 0;
  formats::Range::Builder::Mark redo_mark_;
  std::uint64_t redo_next_row_ = 0;
};

}  // namespace

formats::Cell shaped_number(double v, NumberShape shape, bool date1904) {
  switch (shape) {
    case NumberShape::Date: return Cell::date_time(v, formats::DateTimeKind::DateTime, date1904);
    case NumberShape::Duration: return Cell::date_time(v, formats::DateTimeKind::Duration, date1904);
    case NumberShape::Plain: break;
  }
  return formats::number_cell(v);
}

NumberShape number_shape(std::string_view code) {
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '\\' || c == '_') ++i;  // the next character is a literal or padding
    else if (c == ';') break;           // only the first section counts
    else if (c == '[') {
      const std::size_t close = code.find(']', i + 1);
      if (close == npos) break;
      const std::string_view token = code.substr(i + 1, close - i - 1);
      if (!token.empty()) {
        const char first = static_cast<char>(token[0] | 0x20);
        bool same = first == 'h' || first == 'm' || first == 's';
        for (char k : token) same = same && static_cast<char>(k | 0x20) == first;
        if (same) return NumberShape::Duration;
      }
      i = close;
    }
  }
  return turbo::is_date_format(code) ? NumberShape::Date : NumberShape::Plain;
}

Result<formats::Range, ReaderError> scan_sheet_cells(std::string_view part, const CellContext& ctx) {
  SheetScanner scanner(part, ctx);
  auto r = scanner.run();
  if (scanner.delegated()) {
    // A fault, or a spelling the loop does not read: the cell data from the
    // row where the scan stopped read as an XML parser reads it, refused at
    // its first fault or read on in the plain spelling until its own end
    // tag. The rows before it stay as read.
    const std::size_t from = scanner.redo();
    const bool at_start = from == scanner.content();
    const auto start = at_start && !ooxml::markup::row_start_at(part, from, scanner.prefix())
                           ? ooxml::sheettext::Start::CellData
                           : ooxml::sheettext::Start::Row;
    auto walked = ooxml::xmlwalk::walk(part, from, part.size(),
                                       {.mode = ooxml::xmlwalk::Mode::Piece,
                                        .emit = true,
                                        .scope = &scanner.scope(),
                                        .start = start,
                                        .prefixes = ooxml::xmlwalk::Prefixes::Dropped,
                                        .until_data_end = true});
    if (walked.fault) {
      // The walk runs to the part's end, which a piece's walk does not know
      // for one: its fault is read as the whole part's walk reads it.
      const std::size_t content = scanner.content();
      auto f = at_start ? ooxml::sheettext::part_fault(part)
                        : turbo::last_piece_fault(part.substr(0, content), part.substr(from), from);
      return err(ReaderError{ooxml::fault_error(ctx.part, f ? *f : *walked.fault).text()});
    }
    r = scanner.resume_plain(walked.plain.view(), walked.data_end);
  }
  if (!r) return err(std::move(r).error());
  return scanner.finish();
}

}  // namespace movir::formats::xlsx
