// One pass over <sheetData>: rows, then the cells inside each row up to its
// "</row>", each cell's value read from its <v> or <is> child.
#include "formats/xlsx/cells.h"

#include <limits>
#include <string>

#include "ooxml/bytefind.h"
#include "ooxml/closure.h"
#include "ooxml/decode.h"
#include "ooxml/limits.h"
#include "ooxml/xml.h"
#include "turbo/scan/scan.h"
#include "turbo/styles/numfmt.h"
#include "util/cancel.h"
#include "util/numparse.h"
#include "util/utf8.h"

namespace movir::formats::xlsx {

using formats::Cell;
using formats::CellKind;
using formats::ReaderError;

namespace {

constexpr std::size_t npos = std::string_view::npos;



// The r, t and s attributes of a start tag's attribute text, each name
// preceded by XML white space; quoted values are stepped over whole.
struct Attrs {
  std::optional<std::string_view> r, t, s;
};

Attrs read_attrs(std::string_view a) {
  Attrs out;
  const std::size_t n = a.size();
  // Start tags are short: a plain loop beats library searches here.
  std::size_t i = 0;
  while (i + 1 < n) {
    if (a[i] != '=' || a[i + 1] != '"') {
      ++i;
      continue;
    }
    std::size_t q = i + 2;
    while (q < n && a[q] != '"') ++q;
    if (i >= 2 && ooxml::xml::is_space(a[i - 2])) {
      const std::string_view value = a.substr(i + 2, q - i - 2);
      switch (a[i - 1]) {
        case 'r': if (!out.r) out.r = value; break;
        case 't': if (!out.t) out.t = value; break;
        case 's': if (!out.s) out.s = value; break;
        default: break;
      }
    }
    i = q + 1;
  }
  return out;
}

class SheetScanner {
 public:
  SheetScanner(std::string_view part, const CellContext& ctx) : p_(part), ctx_(ctx) {
    if (ctx_.shared) strings_ = &ctx_.shared->strings;
  }

  Result<formats::Range, ReaderError> run() {
    auto data = ooxml::locate_sheet_data(p_, ctx_.part);
    if (!data) return err(ReaderError{data.error().text()});
    // A worksheet without cell data has no cells.
    if (!*data) return builder_.finish(ctx_.exact_row, nullptr);
    std::size_t pos = (*data)->first;
    const std::size_t end = (*data)->second;
    std::uint64_t next_row = 0;  // 0-based row of a row element without r
    cancel::Every look(4096);
    while (true) {
      look.step();
      const std::size_t at = find_element("<row", pos, end);
      if (at == npos) break;
      std::size_t gt = ooxml::bytes::find_byte(p_, '>', at + 4, end);
      if (const std::size_t next = row_start(at + 4, gt == npos ? end : gt); next != npos)
        return err(left_open("row", next));
      if (gt == npos) return err(left_open("row", end));
      const Attrs ra = read_attrs(p_.substr(at + 4, gt - at - 4));
      std::uint64_t row = next_row;
      if (ra.r) {
        if (auto n = num::parse_digits_saturating(*ra.r); n && *n >= 1) {
          if (*n > ooxml::kMaxRows) return err(ReaderError{formats::row_limit_text(*n)});
          row = *n - 1;
        }
      }
      if (row >= ooxml::kMaxRows) return err(ReaderError{formats::row_limit_text(row + 1)});
      next_row = row + 1;
      if (p_[gt - 1] == '/') {
        pos = gt + 1;
        continue;
      }
      const std::size_t close = scan_cells(gt + 1, end, static_cast<std::uint32_t>(row));
      if (failure_) return err(std::move(*failure_));
      pos = close + 6;
    }
    return builder_.finish(ctx_.exact_row, ctx_.shared);
  }

 private:
  // The next element `head` in [from, end) whose name ends right after it.
  std::size_t find_element(std::string_view head, std::size_t from, std::size_t end) const {
    while (true) {
      const std::size_t at = ooxml::bytes::find(p_, head, from, end);
      if (at == npos) return npos;
      const std::size_t after = at + head.size();
      if (after >= p_.size() || ooxml::xml::is_name_end(p_[after])) return at;
      from = after;
    }
  }

  // A row or cell element still open at `at`, within cell data that closes.
  ReaderError left_open(std::string_view element, std::size_t at) const {
    return ReaderError{ooxml::fault_error(ctx_.part, ooxml::unclosed(element, at, UINT64_MAX)).text()};
  }

  // The first row start in [from, to), npos when none. A tag or a cell that
  // runs on over one is left open there, as the fast reader, which cuts the
  // cell data at row starts, finds it.
  std::size_t row_start(std::size_t from, std::size_t to) const { return find_element("<row", from, to); }

  // Reads the cells of one row from `pos`; the position of its "</row>", or
  // npos with the failure in failure_ (a limit passed, or the row or one of
  // its cells left open).
  std::size_t scan_cells(std::size_t pos, std::size_t end, std::uint32_t row) {
    std::uint64_t next_col = 0;
    while (true) {
      const std::size_t lt = ooxml::bytes::find_byte(p_, '<', pos, end);
      if (lt == npos || lt + 2 > end) {
        failure_ = left_open("row", end);
        return npos;
      }
      if (p_[lt + 1] == '/') {
        if (p_.compare(lt, 6, "</row>") == 0) return lt;
        pos = lt + 1;
        continue;
      }
      if (p_[lt + 1] != 'c' || (lt + 2 < p_.size() && !ooxml::xml::is_name_end(p_[lt + 2]))) {
        // The next row before this one's end tag: this one was left open.
        if (p_.compare(lt, 4, "<row") == 0 && lt + 4 < p_.size() && ooxml::xml::is_name_end(p_[lt + 4])) {
          failure_ = left_open("row", lt);
          return npos;
        }
        pos = lt + 1;
        continue;
      }
      std::size_t gt = ooxml::bytes::find_byte(p_, '>', lt + 2, end);
      if (const std::size_t next = row_start(lt + 2, gt == npos ? end : gt); next != npos) {
        failure_ = left_open("c", next);
        return npos;
      }
      if (gt == npos) {
        failure_ = left_open("c", end);
        return npos;
      }
      const Attrs ca = read_attrs(p_.substr(lt + 2, gt - lt - 2));
      std::uint64_t col = next_col;
      std::uint32_t cell_row = row;
      if (ca.r && !place(*ca.r, col, cell_row)) return npos;
      if (col >= ooxml::kMaxCols) {
        failure_ = ReaderError{formats::col_limit_text(col + 1)};
        return npos;
      }
      next_col = col + 1;
      if (p_[gt - 1] == '/') {  // no value: nothing to store
        pos = gt + 1;
        continue;
      }
      const std::size_t content = gt + 1;
      const std::size_t close = ooxml::bytes::find(p_, "</c>", content, end);
      if (const std::size_t next = row_start(content, close == npos ? end : close); next != npos) {
        failure_ = left_open("c", next);
        return npos;
      }
      if (close == npos) {
        failure_ = left_open("c", end);
        return npos;
      }
      read_value(content, close, ca, cell_row, static_cast<std::uint32_t>(col));
      if (failure_) return npos;
      pos = close + 4;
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

  // The text of the cell's <v> child; absent when it has none or it closes
  // itself. Producers write attributes on it at times (<v xml:space=
  // "preserve"> for a cached text with leading blanks, and for numbers too),
  // so the element is found by its name, as the fast reader finds it.
  std::optional<std::string_view> v_text(std::size_t content, std::size_t end) const {
    std::size_t v = ooxml::bytes::find(p_, "<v", content, end);
    while (v != npos && v + 2 < end && !ooxml::xml::is_name_end(p_[v + 2]))
      v = ooxml::bytes::find(p_, "<v", v + 2, end);
    if (v == npos || v + 2 >= end) return std::nullopt;
    const std::size_t gt = p_[v + 2] == '>' ? v + 2 : ooxml::bytes::find_byte(p_, '>', v + 2, end);
    if (gt == npos || p_[gt - 1] == '/') return std::nullopt;
    const std::size_t close = ooxml::bytes::find(p_, "</v>", gt + 1, end);
    return p_.substr(gt + 1, (close == npos ? end : close) - gt - 1);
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

  NumberShape shape_of(const Attrs& ca) const {
    if (!ca.s || !ctx_.shapes) return NumberShape::Plain;
    const auto idx = num::parse_digits_saturating(*ca.s);
    if (!idx || *idx >= ctx_.shapes->size()) return NumberShape::Plain;
    return (*ctx_.shapes)[static_cast<std::size_t>(*idx)];
  }

  void read_value(std::size_t content, std::size_t end, const Attrs& ca, std::uint32_t row, std::uint32_t col) {
    const std::string_view t = ca.t ? *ca.t : std::string_view("n");
    if (t == "s") {
      const auto idx = num::parse_digits_saturating(v_text(content, end).value_or(std::string_view()));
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
      package::append_item_text(p_, content, end, inline_, scratch_);
      add_text(row, col, CellKind::String, inline_);
      return;
    }
    const auto v = v_text(content, end);
    if (!v) return;  // a formula without a cached value, or no value at all
    const std::string_view raw = *v;
    if (t == "str") {
      add_text(row, col, CellKind::String, ooxml::decode_xml_entities(raw, scratch_).view());
    } else if (t == "e") {
      const auto text = ooxml::decode_xml_entities(raw, scratch_).view();
      builder_.add(row, col, Cell::error(formats::cell_error_from_text(text)));
    } else if (t == "b") {
      if (raw == "true") builder_.add(row, col, Cell::boolean(true));
      else if (raw == "false") builder_.add(row, col, Cell::boolean(false));
      else if (auto b = num::parse_f64(raw)) builder_.add(row, col, Cell::boolean(*b != 0.0));
    } else if (t == "d") {
      add_text(row, col, CellKind::DateTimeIso, ooxml::decode_xml_entities(raw, scratch_).view());
    } else {
      const auto n = num::parse_f64(raw);
      if (!n) return;
      builder_.add(row, col, shaped_number(*n, shape_of(ca), ctx_.date1904));
    }
  }

  std::string_view p_;
  const CellContext& ctx_;
  const package::SharedStrings* strings_ = nullptr;
  formats::Range::Builder builder_;
  std::optional<ReaderError> failure_;
  std::string scratch_, inline_;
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
  return SheetScanner(part, ctx).run();
}

}  // namespace movir::formats::xlsx
