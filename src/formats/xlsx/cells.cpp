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
  // Reads the cell data of `part` as stored; a fault or a spelling the walk
  // leaves to the tokenizer stops the scan with delegated() set, and the
  // cell data from the row where it stopped is then read through sheettext
  // (resume_plain).
  SheetScanner(std::string_view part, const CellContext& ctx) : p_(part), ctx_(ctx) {
    if (ctx_.shared) strings_ = &ctx_.shared->strings;
  }

  bool delegated() const { return delegate_; }
  // Once delegated(): the text of the part to read through sheettext, from
  // the start of the row where the scan stopped (or of the cell data) to
  // the cell data's end; the cells read from that row on are dropped.
  std::pair<std::size_t, std::size_t> redo() {
    builder_.rewind(redo_mark_);
    next_row_ = redo_next_row_;
    return {redo_from_, data_end_};
  }
  // The part up to and including the cell data's start tag, and where its
  // content begins.
  std::string_view head() const { return p_.substr(0, content_); }
  std::size_t content() const { return content_; }

  Result<formats::Range, ReaderError> run() {
    auto data = ooxml::cellwalk::locate(p_, ctx_.part);
    if (!data) return err(ReaderError{data.error().text()});
    // A worksheet without cell data has no cells.
    if (!*data) return builder_.finish(ctx_.exact_row, nullptr);
    content_ = (*data)->begin;
    data_end_ = (*data)->end;
    // Rows after the cell data closed, which would be dropped.
    if (!(*data)->self_closing)
      if (auto tail = markup::sheet_data_tail_fault(p_, data_end_, (*data)->end_tag()))
        return err(ReaderError{ooxml::fault_error(ctx_.part, *tail).text()});
    redo_from_ = content_;
    redo_mark_ = builder_.mark();
    return scan_range(content_, data_end_);
  }

  // The plain spelling `text` of the part from redo() on, read on after the
  // rows already read.
  Result<formats::Range, ReaderError> resume_plain(std::string_view text) {
    p_ = text;
    plain_ = true;
    delegate_ = false;
    failure_.reset();
    return scan_range(0, text.size());
  }

  // The rows of the cell data p[from, end).
  Result<formats::Range, ReaderError> scan_range(std::size_t from, std::size_t end) {
    cancel::Every look(4096);
    ooxml::cellwalk::Walk walk(p_, end, plain_);
    std::size_t at;
    Step step = walk.first_row(from, at);
    while (step == Step::Item) {
      look.step();
      // Where a read through sheettext would begin, should this row stop
      // the scan.
      if (!plain_) {
        redo_from_ = at;
        redo_mark_ = builder_.mark();
        redo_next_row_ = next_row_;
      }
      ooxml::cellwalk::Tag tag;
      if (const Step got = walk.row(at, tag); got != Step::Item) return err(stopped(walk, got));
      std::uint64_t row = next_row_;
      if (tag.attrs.r.data()) {
        if (auto n = num::parse_digits_saturating(tag.attrs.r); n && *n >= 1) {
          if (*n > ooxml::kMaxRows) return err(ReaderError{formats::row_limit_text(*n)});
          row = *n - 1;
        }
      }
      if (row >= ooxml::kMaxRows) return err(ReaderError{formats::row_limit_text(row + 1)});
      next_row_ = row + 1;
      std::size_t pos = tag.gt + 1;
      if (!tag.self_closing) {
        pos = scan_cells(walk, pos, static_cast<std::uint32_t>(row));
        if (failure_) return err(std::move(*failure_));
      }
      step = walk.next_row(pos, at);
    }
    if (step != Step::End) return err(stopped(walk, step));
    return builder_.finish(ctx_.exact_row, ctx_.shared);
  }

 private:
  using Step = ooxml::cellwalk::Step;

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
    std::uint64_t next_col = 0;
    while (true) {
      ooxml::cellwalk::Tag c;
      if (const Step got = walk.cell(pos, c); got != Step::Item) {
        if (got == Step::End) return pos;
        failure_ = stopped(walk, got);
        return npos;
      }
      std::uint64_t col = next_col;
      std::uint32_t cell_row = row;
      if (c.attrs.r.data() && !place(c.attrs.r, col, cell_row)) return npos;
      if (col >= ooxml::kMaxCols) {
        failure_ = ReaderError{formats::col_limit_text(col + 1)};
        return npos;
      }
      next_col = col + 1;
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

  // Column (and row, when written) of a cell reference such as "AB12".
  bool place(std::string_view r, std::uint64_t& col, std::uint32_t& row) {
    std::size_t n = 0;
    std::uint64_t c = 0;
    while (n < r.size() && ((r[n] | 0x20) >= 'a' && (r[n] | 0x20) <= 'z')) {
      c = c > UINT64_MAX / 27 ? UINT64_MAX : c * 26 + static_cast<std::uint64_t>((r[n] | 0x20) - 'a' + 1);
      ++n;
    }
    if (n == 0) return true;
    col = c - 1;
    if (auto d = num::parse_digits_saturating(r.substr(n)); d && *d >= 1) {
      if (*d > ooxml::kMaxRows) {
        failure_ = ReaderError{formats::row_limit_text(*d)};
        return false;
      }
      row = static_cast<std::uint32_t>(*d - 1);
    }
    return true;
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
      if (body.inline_string)
        package::append_item_text(p_, body.inline_string.begin, body.inline_string.end, inline_, scratch_);
      add_text(row, col, CellKind::String, inline_);
      return;
    }
    if (!v) return;  // a formula without a cached value, or no value at all
    const std::string_view raw = *v;
    if (t != "str" && t != "e" && strict(raw)) return;
    if (t == "str") {
      add_text(row, col, CellKind::String, ooxml::decode_xml_entities(raw, scratch_).view());
    } else if (t == "e") {
      const auto text = ooxml::decode_xml_entities(raw, scratch_).view();
      builder_.add(row, col, Cell::error(formats::cell_error_from_text(text)));
    } else if (t == "b") {
      if (raw == "true") builder_.add(row, col, Cell::boolean(true));
      else if (raw == "false") builder_.add(row, col, Cell::boolean(false));
      else if (auto b = num::parse_f64(raw)) builder_.add(row, col, Cell::boolean(*b != 0.0));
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
  std::uint64_t next_row_ = 0;  // 0-based row of a row element without r
  std::size_t content_ = 0, data_end_ = 0;  // the cell data's content
  // Where the fast scan would hand the text to sheettext: the start of the
  // row it is reading, with the cells and row count from before that row.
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
  if (!scanner.delegated()) return r;
  // A fault, or a spelling the loop does not read: the cell data from the
  // row where the scan stopped read as an XML parser reads it, refused at
  // its first fault or read on in the plain spelling. The rows before it
  // stay as read.
  const auto [from, end] = scanner.redo();
  const auto scope = ooxml::sheettext::cell_data_namespaces(scanner.head());
  const auto start = from == scanner.content() ? ooxml::sheettext::Start::CellData : ooxml::sheettext::Start::Row;
  auto plain = ooxml::sheettext::plain_cell_data(part, from, end, &scope, ooxml::sheettext::Controls::Kept, start);
  if (!plain) return err(ReaderError{ooxml::fault_error(ctx.part, plain.error()).text()});
  return scanner.resume_plain(plain->view());
}

}  // namespace movir::formats::xlsx
