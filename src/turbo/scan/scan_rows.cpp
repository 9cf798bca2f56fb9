// The row and cell scanner: one piece of <sheetData> into a SheetScan.
#include <cstring>
#include <unordered_map>

#include "ooxml/bytefind.h"
#include "ooxml/closure.h"
#include "ooxml/decode.h"
#include "ooxml/limits.h"
#include "turbo/scan/scan.h"
#include "ooxml/xml.h"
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

// A byte of an attribute name in the reference fallback below.
inline bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

struct Bytes {
  std::string_view p;

  std::size_t find(std::string_view needle, std::size_t from, std::size_t end) const {
    return bytes::find(p, needle, from, end);
  }
  std::size_t find_byte(char c, std::size_t from, std::size_t end) const { return bytes::find_byte(p, c, from, end); }
  // Next element `head` ("<row", "<c") in [from, end) followed by a follower.
  std::size_t find_element(std::string_view head, std::size_t from, std::size_t end) const {
    while (true) {
      const std::size_t at = find(head, from, end);
      if (at == npos) return npos;
      const std::size_t after = at + head.size();
      if (after >= p.size() || xml::is_name_end(p[after])) return at;
      from = after;
    }
  }
};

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

// The reference `r` of a row or cell tag, with the fallbacks for a tag whose
// attribute text is not separated by white space.
std::optional<std::string_view> ref_attr(std::string_view attrs) {
  if (auto v = tag_attr(attrs, "r=\"")) return v;
  std::size_t begin;
  if (attrs.starts_with("r=\"")) {
    begin = 3;
  } else {
    const std::size_t at = attrs.find("r=\"");
    if (at == npos || (at > 0 && is_name_char(attrs[at - 1]))) return std::nullopt;
    begin = at + 3;
  }
  const std::size_t q = attrs.find('"', begin);
  return attrs.substr(begin, (q == npos ? attrs.size() : q) - begin);
}


std::string row_limit_text(std::string_view digits_or_number) {
  return "row number " + std::string(digits_or_number) + " exceeds the sheet limit of 1048576";
}
std::string col_limit_text(std::uint64_t n) {
  return "column number " + std::to_string(n) + " exceeds the sheet limit of 16384";
}

// The r, t and s attributes of a cell start tag in one pass: each '="' is
// taken with the name before it, and a quoted value is stepped over whole.
struct CellAttrs {
  std::optional<std::string_view> r, t, s;
};

CellAttrs cell_attrs(std::string_view attrs) {
  CellAttrs out;
  const char* a = attrs.data();
  const std::size_t n = attrs.size();
  // Start tags are short: plain loops beat library searches here.
  std::size_t i = 0;
  while (i + 1 < n) {
    if (a[i] != '=' || a[i + 1] != '"') {
      ++i;
      continue;
    }
    const std::size_t eq = i;
    std::size_t q = eq + 2;
    while (q < n && a[q] != '"') ++q;
    if (eq >= 2 && xml::is_space(a[eq - 2])) {
      const std::string_view value = attrs.substr(eq + 2, q - eq - 2);
      switch (a[eq - 1]) {
        case 'r': if (!out.r) out.r = value; break;
        case 't': if (!out.t) out.t = value; break;
        case 's': if (!out.s) out.s = value; break;
        default: break;
      }
    }
    i = q + 1;
  }
  if (!out.r) out.r = ref_attr(attrs);  // a tag without white space before r
  return out;
}

enum class CellType : std::uint8_t { Number, Boolean, Error, Shared, Str, Inline, Date };

CellType cell_type(std::optional<std::string_view> t) {
  if (!t) return CellType::Number;
  if (*t == "s") return CellType::Shared;
  if (*t == "str") return CellType::Str;
  if (*t == "inlineStr") return CellType::Inline;
  if (*t == "b") return CellType::Boolean;
  if (*t == "e") return CellType::Error;
  if (*t == "d") return CellType::Date;
  return CellType::Number;
}

class PieceScanner {
 public:
  PieceScanner(std::string_view part, const ChunkSpan& span, const SharedStrings* shared, const ScanOptions& opts)
      : b_{part}, span_(span), shared_(shared), opts_(opts), header_(span.is_first) {}

  Result<SheetScan, TurboError> run() {
    std::size_t pos = span_.start;
    const std::size_t end = span_.end;
    while (true) {
      const std::size_t row_at = b_.find_element("<row", pos, end);
      if (row_at == npos) break;
      const std::size_t gt = b_.find_byte('>', row_at + 4, end);
      if (gt == npos) return err(left_open("row", end));
      const bool self_closing = b_.p[gt - 1] == '/';
      const std::string_view attrs = b_.p.substr(row_at + 4, gt - row_at - 4);
      const auto r_text = ref_attr(attrs);
      const auto r_num = r_text ? num::parse_digits_saturating(*r_text) : std::nullopt;
      if (opts_.want_row_dims) {
        std::optional<std::uint32_t> row32;
        if (r_num && *r_num <= UINT32_MAX) row32 = static_cast<std::uint32_t>(*r_num);
        if (auto d = parse_row_dims(attrs, row32)) out_.row_dims.push_back(*d);
      }
      const bool is_header = header_;
      if (!is_header) {
        if (auto e = place_row(r_text, r_num)) return err(std::move(*e));
      }
      if (self_closing) {
        if (!is_header) ++out_.row_count;
        header_ = false;
        pos = gt + 1;
        continue;
      }
      // The cells are read up to the row's "</row>", in the same pass.
      const std::size_t close = scan_cells(gt + 1, end, is_header);
      if (failure_) return err(std::move(*failure_));
      out_.col_count = std::max<std::uint64_t>(out_.col_count, out_.header_names.size());
      if (!is_header) ++out_.row_count;
      header_ = false;
      pos = close + 6;
    }
    out_.first_data_row = base_set_ ? base_ : 0;
    return std::move(out_);
  }

 private:
  // Sets the current data row's index t and the piece-local position.
  std::optional<TurboError> place_row(std::optional<std::string_view> r_text, std::optional<std::uint64_t> r_num) {
    std::uint64_t t;
    if (r_num) {
      if (*r_num > kRowLimit) {
        std::string_view d = *r_text;
        while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
        return TurboError::format(row_limit_text(d));
      }
      t = *r_num < 2 ? 0 : *r_num - 2;
    } else {
      t = out_.row_count + (base_set_ ? base_ : 0);
      if (t + 2 > kRowLimit) return TurboError::format(row_limit_text(std::to_string(t + 2)));
    }
    if (!base_set_) {
      base_ = r_num ? t : 0;
      base_set_ = true;
    }
    // Columns are padded lazily: each write pads its own column, the merge
    // pads the rest.
    out_.row_count = t < base_ ? 0 : t - base_;
    row_t_ = static_cast<std::uint32_t>(t);
    return std::nullopt;
  }

  // The error of a row or cell element still open at `at`. The piece ends
  // where the next row begins or the cell data closes, so it is broken, not
  // cut: a part cut short is refused before its pieces are scanned.
  TurboError left_open(std::string_view element, std::size_t at) const {
    return ooxml::fault_error(opts_.part_name, ooxml::unclosed(element, at, UINT64_MAX), span_.origin);
  }

  // Reads the cells from `pos`; returns the position of the row's "</row>",
  // or npos with the failure in failure_: a limit passed, or the row or one
  // of its cells left open.
  std::size_t scan_cells(std::size_t pos, std::size_t end, bool header) {
    std::uint64_t next_col = 0;
    const bool want_formulas = opts_.want_formulas && !header;
    while (true) {
      const std::size_t lt = b_.find_byte('<', pos, end);
      if (lt == npos) {
        failure_ = left_open("row", end);
        return npos;
      }
      if (lt + 1 < b_.p.size() && b_.p[lt + 1] == '/') {
        if (b_.p.compare(lt, 6, "</row>") == 0) return lt;
        pos = lt + 1;
        continue;
      }
      if (lt + 1 >= b_.p.size() || b_.p[lt + 1] != 'c' || (lt + 2 < b_.p.size() && !xml::is_name_end(b_.p[lt + 2]))) {
        // The next row before this one's end tag: this one was left open.
        if (b_.p.compare(lt, 4, "<row") == 0 && (lt + 4 >= b_.p.size() || xml::is_name_end(b_.p[lt + 4]))) {
          failure_ = left_open("row", lt);
          return npos;
        }
        pos = lt + 1;
        continue;
      }
      const std::size_t c_at = lt;
      const std::size_t gt = b_.find_byte('>', c_at + 2, span_.end);
      if (gt == npos) {
        failure_ = left_open("c", span_.end);
        return npos;
      }
      const bool self_closing = b_.p[gt - 1] == '/';
      const std::string_view attrs = b_.p.substr(c_at + 2, gt - c_at - 2);

      const CellAttrs ca = cell_attrs(attrs);
      std::uint64_t col = next_col;
      if (const auto& r = ca.r) {
        std::size_t n = 0;
        while (n < r->size() && (((*r)[n] | 0x20) >= 'a' && ((*r)[n] | 0x20) <= 'z')) ++n;
        if (n >= 1 && n <= 3) {
          col = 0;
          for (std::size_t i = 0; i < n; ++i) col = col * 26 + static_cast<std::uint64_t>(((*r)[i] | 0x20) - 'a' + 1);
          col -= 1;
        }
      }
      if (col + 1 > kColLimit) {
        failure_ = TurboError::format(col_limit_text(col + 1));
        return npos;
      }
      next_col = col + 1;
      const CellType type = cell_type(ca.t);
      ensure_columns(col + 1);
      if (!header && opts_.want_styles) {
        std::uint32_t style = 0;
        if (const auto& s = ca.s) {
          // Digits only; anything else (or an overflow) reads as format 0.
          if (auto v = num::parse_digits_saturating(*s); v && *v <= UINT32_MAX) style = static_cast<std::uint32_t>(*v);
        }
        // A list ends at its column's last non-zero format (rows past its end
        // read as 0), so unformatted cells cost nothing however wide the sheet.
        auto& list = out_.style_ids[col];
        if (list.size() > out_.row_count) {
          list[out_.row_count] = style;
        } else if (style != 0) {
          list.resize(out_.row_count, 0);
          list.push_back(style);
        }
      }
      if (self_closing) {
        if (!header) out_.columns[col].push_null(out_.row_count);
        out_.col_count = std::max(out_.col_count, col + 1);
        pos = gt + 1;
        continue;
      }
      const std::size_t content = gt + 1;
      const std::size_t close = b_.find("</c>", content, span_.end);
      if (close == npos) {
        failure_ = left_open("c", span_.end);
        return npos;
      }
      if (want_formulas) read_formula(content, close, col);
      read_value(content, close, col, type, header);
      if (failure_) return npos;
      out_.col_count = std::max(out_.col_count, col + 1);
      pos = close + 4;
    }
  }

  void ensure_columns(std::uint64_t n) {
    if (out_.columns.size() < n) out_.columns.resize(n);
    if (opts_.want_styles && out_.style_ids.size() < n) out_.style_ids.resize(n);
  }

  // The text of the cell's value element. Excel writes attributes on it at
  // times (<v xml:space="preserve">), so the element is found by its name.
  std::string_view v_text(std::size_t content, std::size_t end) const {
    std::size_t v = b_.find("<v", content, end);
    while (v != npos && v + 2 < end && !xml::is_name_end(b_.p[v + 2])) v = b_.find("<v", v + 2, end);
    if (v == npos || v + 2 >= end) return {};
    const std::size_t gt = b_.p[v + 2] == '>' ? v + 2 : b_.find_byte('>', v + 2, end);
    if (gt == npos || b_.p[gt - 1] == '/') return {};
    const std::size_t close = b_.find("</v>", gt + 1, end);
    return b_.p.substr(gt + 1, (close == npos ? end : close) - gt - 1);
  }

  // A cell text past the most one text may hold is refused, never interned.
  bool refused(std::string_view text) {
    if (text.size() <= package::kMaxTextBytes) return false;
    failure_ = TurboError::format(package::text_too_long(std::string(opts_.part_name) + ": a cell", text.size()));
    return true;
  }

  void set_header(std::uint64_t col, std::string_view text) {
    if (refused(text)) return;
    if (out_.header_names.size() < col + 1) out_.header_names.resize(col + 1);
    // Header cells showing one text (one shared string, say) share it: a
    // row of long names is held once per distinct name, not per column.
    auto at = header_texts_.find(text);
    if (at == header_texts_.end()) {
      SharedText held{std::string(text)};
      const std::string_view key = held.view();  // the held text's own bytes: stable as the map moves it
      at = header_texts_.emplace(key, std::move(held)).first;
    }
    out_.header_names[col] = at->second;
  }

  void read_value(std::size_t content, std::size_t end, std::uint64_t col, CellType type, bool header) {
    ColumnBuffer& column = out_.columns[col];
    switch (type) {
      case CellType::Inline: {
        std::string_view text;
        // The common shape <is><t>text</t></is> is read in place.
        const std::string_view body = b_.p.substr(content, end - content);
        const std::size_t close = body.starts_with("<is><t>") ? body.find('<', 7) : npos;
        if (close != npos && body.compare(close, 9, "</t></is>") == 0) {
          text = decode_escaped_text(body.substr(7, close - 7), value_scratch_).view();
        } else {
          inline_buf_.clear();
          append_item_text(b_.p, content, end, inline_buf_, value_scratch_);
          text = inline_buf_;
        }
        if (header) set_header(col, text);
        else if (!refused(text))
          column.push_text_id(out_.row_count, static_cast<std::int32_t>(out_.strings.intern(text)));
        return;
      }
      case CellType::Str:
      case CellType::Error: {
        // A formula's cached text is stored as literally as its formula.
        const std::string_view text = decode_xml_entities(v_text(content, end), value_scratch_).view();
        if (header) {
          set_header(col, text);
          return;
        }
        if (refused(text)) return;
        if (type == CellType::Error)
          out_.cell_errors.push_back(TypedCellError{utf8::lossy(text), row_t_, static_cast<std::uint32_t>(col)});
        column.push_text_id(out_.row_count, static_cast<std::int32_t>(out_.strings.intern(text)));
        return;
      }
      case CellType::Shared: {
        const auto idx = num::parse_digits_saturating(v_text(content, end));
        const bool found = shared_ && idx && *idx < shared_->size();
        if (header) {
          set_header(col, found ? shared_->get(*idx) : std::string_view());
          return;
        }
        if (found) column.push_text_id(out_.row_count, shared_id(static_cast<std::size_t>(*idx)));
        else column.push_null(out_.row_count);
        return;
      }
      case CellType::Date: {
        const std::string_view raw = v_text(content, end);
        if (header) {
          set_header(col, decode_xml_entities(raw, value_scratch_).view());
          return;
        }
        if (auto serial = iso_date_serial(raw, opts_.date1904)) column.push_number(out_.row_count, *serial);
        else column.push_null(out_.row_count);
        return;
      }
      case CellType::Number:
      case CellType::Boolean: {
        const auto v = num::parse_f64(v_text(content, end));
        if (header) {
          if (v) set_header(col, plain_number(*v));
          else set_header(col, {});
          return;
        }
        if (v) column.push_number(out_.row_count, *v);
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

  void read_formula(std::size_t content, std::size_t end, std::uint64_t col) {
    const std::size_t f = b_.find("<f", content, end);
    if (f == npos) return;
    if (f + 2 < end && !xml::is_name_end(b_.p[f + 2])) return;
    std::size_t gt = b_.find_byte('>', f + 2, end);
    const bool has_gt = gt != npos;
    if (!has_gt) gt = end;
    const std::string_view attrs = b_.p.substr(f + 2, gt - f - 2);
    std::string_view text;
    if (has_gt && b_.p[gt - 1] != '/') {
      const std::size_t close = b_.find("</f>", gt + 1, end);
      text = decode_xml_entities(b_.p.substr(gt + 1, (close == npos ? end : close) - gt - 1), formula_scratch_).view();
    }
    FormulaRecord rec;
    rec.row = row_t_;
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
            SharedFormulaAnchor{rec.si, out_.formula_texts.intern(text), row_t_, static_cast<std::uint32_t>(col)});
    } else {
      rec.text = out_.formula_texts.intern(text);
    }
    out_.formulas.push_back(rec);
  }

  Bytes b_;
  ChunkSpan span_;
  const SharedStrings* shared_;
  ScanOptions opts_;
  bool header_;
  bool base_set_ = false;
  std::uint64_t base_ = 0;
  std::uint32_t row_t_ = 0;
  std::string value_scratch_, formula_scratch_, inline_buf_;
  std::unordered_map<std::string_view, SharedText> header_texts_;
  std::optional<TurboError> failure_;
  std::vector<std::int32_t> shared_ids_;
  SheetScan out_;
};

}  // namespace

Result<SheetScan, TurboError> scan_rows_chunk(std::string_view part, const ChunkSpan& span,
                                              const SharedStrings* shared, const ScanOptions& opts) {
  ChunkSpan clamped = span;
  clamped.end = std::min<std::uint64_t>(span.end, part.size());
  clamped.start = std::min(span.start, clamped.end);
  return PieceScanner(part, clamped, shared, opts).run();
}

}  // namespace movir::turbo
