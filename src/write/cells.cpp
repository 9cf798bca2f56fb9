/*
 * Turns rows and cells into worksheet XML appended to a caller's buffer: whole rows from a row
 * model, whole rows from a column-typed batch, or a row start, single cells and a row end issued
 * one at a time. In all three routes the cell's start tag is left without its closing bracket,
 * because the body written next begins with the type attribute, if there is one, and goes on to
 * the cell's end tag. The only state kept between calls is the shared string table that the row
 * model route takes from its caller.
 */
#include "write/cells.h"

#include <cmath>

#include "write/style_engine.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

inline bool edge_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A number no reader takes back (infinity) is written as the #NUM! error.
void write_number_body(XmlBuf& out, double v) {
  // NaN is not caught here: every caller turns it into an empty cell first, so this test only has
  // to deal with the two infinities.
  if (std::isinf(v)) {
    out += " t=\"e\"><v>#NUM!</v></c>";
    return;
  }
  out += "><v>";
  write_float_text(out, v);
  out += "</v></c>";
}

void write_inline_text(XmlBuf& out, std::string_view text) {
  // The cut comes before the blank test because it can leave a blank at the new end of the text,
  // which then needs the preserve attribute as well.
  std::string_view cut = truncate_cell_text(text);
  out += " t=\"inlineStr\"><is><t";
  if (!cut.empty() && (edge_space(cut.front()) || edge_space(cut.back()))) out += " xml:space=\"preserve\"";
  out += '>';
  escape_xml(out, cut, false);
  out += "</t></is></c>";
}

// "<c r=\"A1\"" and, for a style other than 0, its s attribute; the rest of
// the cell follows.
void open_cell(XmlBuf& out, std::uint32_t row, std::uint32_t column, std::optional<std::uint32_t> style) {
  out += "<c r=\"";
  write_cell_ref(out, row, column);
  out += '"';
  // Style 0 is the default that a cell without the attribute gets, so leaving it out changes
  // nothing.
  if (style && *style != 0) {
    out += " s=\"";
    write_u64(out, *style);
    out += '"';
  }
}

void write_error_body(XmlBuf& out, std::string_view text) {
  out += " t=\"e\"><v>";
  escape_xml(out, text, false);
  out += "</v></c>";
}

void write_shared_body(XmlBuf& out, std::uint32_t index) {
  out += " t=\"s\"><v>";
  write_u64(out, index);
  out += "</v></c>";
}

// Cached value kinds as written: NaN is no value at all, infinity an error.
enum class Cached { None, Number, Bool, Error, Str, NumError };

// A NaN result counts as no cached value, so the formula is written without a value element, while
// an infinite one becomes an error with its own fixed text.
Cached cached_kind(const std::optional<CachedValue>& c) {
  if (!c) return Cached::None;
  switch (c->kind) {
    case CachedValue::Kind::Number:
      if (std::isnan(c->number)) return Cached::None;
      return std::isinf(c->number) ? Cached::NumError : Cached::Number;
    case CachedValue::Kind::Bool: return Cached::Bool;
    case CachedValue::Kind::Error: return Cached::Error;
    case CachedValue::Kind::Str: return Cached::Str;
  }
  return Cached::None;
}

void write_formula(XmlBuf& out, const CellValue& v, bool emit_cached, bool cut_cached_str) {
  const std::optional<CachedValue>& cached = v.cached();
  const Cached kind = cached_kind(cached);
  // The type belongs to the start tag that is still open, so the kind of the cached value has to
  // be settled before the formula is written. A number needs no type, being the default.
  switch (kind) {
    case Cached::Bool: out += " t=\"b\""; break;
    case Cached::Error:
    case Cached::NumError: out += " t=\"e\""; break;
    case Cached::Str: out += " t=\"str\""; break;
    default: break;
  }
  const FormulaKind& fk = v.formula_kind();
  std::string_view text = v.text;
  // The file stores formulas without the equals sign, so "=A1+1" is written as "A1+1". Just one
  // sign is taken off.
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  switch (fk.tag) {
    case FormulaKind::Tag::Normal:
      out += "><f>";
      escape_formula_text(out, text);
      out += "</f>";
      break;
    case FormulaKind::Tag::Array:
      out += "><f t=\"array\" ref=\"";
      escape_xml(out, fk.ref, true);
      out += "\">";
      escape_formula_text(out, text);
      out += "</f>";
      break;
    // A data table is described by its attributes alone: the element closes itself and the formula
    // text is not written.
    case FormulaKind::Tag::DataTable:
      out += "><f t=\"dataTable\" ref=\"";
      escape_xml(out, fk.ref, true);
      out += '"';
      if (fk.dt2d) out += " dt2D=\"1\"";
      if (fk.dtr) out += " dtr=\"1\"";
      if (fk.r1) {
        out += " r1=\"";
        escape_xml(out, *fk.r1, true);
        out += '"';
      }
      if (fk.r2) {
        out += " r2=\"";
        escape_xml(out, *fk.r2, true);
        out += '"';
      }
      if (fk.del1) out += " del1=\"1\"";
      if (fk.del2) out += " del2=\"1\"";
      if (fk.ca) out += " ca=\"1\"";
      out += "/>";
      break;
  }
  if (emit_cached && kind != Cached::None) {
    out += "<v>";
    switch (kind) {
      case Cached::Number: write_float_text(out, cached->number); break;
      case Cached::NumError: out += "#NUM!"; break;
      case Cached::Bool: out += cached->boolean ? '1' : '0'; break;
      case Cached::Error: escape_xml(out, cached->text, false); break;
      // Rows written from a model cut a long cached string like any cell text; the single-cell
      // route passes false and keeps it whole.
      case Cached::Str: escape_formula_text(out, cut_cached_str ? truncate_cell_text(cached->text) : cached->text); break;
      case Cached::None: break;
    }
    out += "</v>";
  }
  out += "</c>";
}

// NaN counts as empty here, which is what keeps it away from the number writer. Batch cells have a
// test of their own.
inline bool empty_like(const CellValue& v) {
  return v.kind == CellValue::Kind::Empty ||
         ((v.kind == CellValue::Kind::Number || v.kind == CellValue::Kind::DateTime) && std::isnan(v.number));
}

// The type attribute and content of a non-empty cell after its reference and
// style, text written inline (the row emitter handles shared strings itself).
void write_value_body(XmlBuf& out, const CellValue& v, bool emit_cached, bool cut_cached_str) {
  // An empty value writes nothing and would leave the start tag open, so callers must first handle
  // whatever empty_like accepts.
  switch (v.kind) {
    case CellValue::Kind::Number:
    case CellValue::Kind::DateTime: write_number_body(out, v.number); break;
    case CellValue::Kind::Bool: out += v.boolean ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>"; break;
    case CellValue::Kind::Error: write_error_body(out, v.text); break;
    case CellValue::Kind::Text: write_inline_text(out, v.text); break;
    case CellValue::Kind::RichText:
      out += " t=\"inlineStr\">";
      write_rich_text(v.runs(), out);
      out += "</c>";
      break;
    case CellValue::Kind::Formula: write_formula(out, v, emit_cached, cut_cached_str); break;
    case CellValue::Kind::Empty: break;
  }
}

}  // namespace

void write_rows(XmlBuf& out, const RowModel& row, bool use_sst, bool emit_cached, bool prebuilt,
                SharedStringTable& sst) {
  // A style that is set to 0 still counts as set: such a row is written, though without a style
  // attribute.
  if (!row.height && !row.hidden && !row.style && row.cells.empty()) return;
  out += "<row r=\"";
  write_u64(out, row.row);
  out += '"';
  if (row.height) {
    out += " ht=\"";
    write_float_text(out, *row.height);
    out += '"';
    if (row.custom_height) out += " customHeight=\"1\"";
  }
  if (row.hidden) out += " hidden=\"1\"";
  if (row.style && *row.style != 0) {
    out += " s=\"";
    write_u64(out, *row.style);
    // Readers apply a row's style only when customFormat is set, so the two attributes go
    // together.
    out += "\" customFormat=\"1\"";
  }
  out += '>';
  for (const CellModel& cell : row.cells) {
    const CellValue& v = cell.value;
    if (empty_like(v)) {
      // Written only to carry its style.
      if (!cell.style || *cell.style == 0) continue;
      open_cell(out, row.row, cell.column, cell.style);
      out += "/>";
      continue;
    }
    open_cell(out, row.row, cell.column, cell.style);
    if (v.kind == CellValue::Kind::Text && use_sst) {
      std::string_view cut = truncate_cell_text(v.text);
      // The text is cut before either call, so a prebuilt table must hold the texts in their cut
      // form. Rich text does not come this way and stays inline even when shared strings are in
      // use.
      write_shared_body(out, prebuilt ? sst_lookup(sst, cut) : sst_intern(sst, cut));
    } else {
      write_value_body(out, v, emit_cached, true);
    }
  }
  out += "</row>";
}

void write_batch_rows(XmlBuf& out, const RowBatch& batch, const FedRows& fed) {
  // The index runs on across rows, since each row's end is a position in the batch's one cell
  // list. With ends 3 and 5, the first row takes cells 0 to 2 and the second 3 and 4; a row whose
  // end equals the one before is written without cells.
  std::size_t k = 0;
  for (const BatchRow& row : batch.rows) {
    out += "<row r=\"";
    write_u64(out, row.row);
    out += "\">";
    for (; k < row.end; ++k) {
      const BatchCell& c = batch.cells[k];
      std::optional<std::uint32_t> style;
      // Only dates get a style in a batch, so a NaN in a plain number cell is dropped altogether,
      // while a NaN date may remain as an empty styled cell.
      if (c.kind == BatchKind::DateTime) style = is_date_only(c.number) ? fed.date_style : fed.datetime_style;
      const bool number = c.kind == BatchKind::Number || c.kind == BatchKind::DateTime;
      if (number && std::isnan(c.number)) {
        // Written only to carry its style.
        if (!style || *style == 0) continue;
        open_cell(out, row.row, c.column, style);
        out += "/>";
        continue;
      }
      open_cell(out, row.row, c.column, style);
      switch (c.kind) {
        case BatchKind::Number:
        case BatchKind::DateTime: write_number_body(out, c.number); break;
        // The offset field doubles as the payload: the truth value of a boolean here, and the
        // string's index for a shared text below.
        case BatchKind::Bool: out += c.offset != 0 ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>"; break;
        case BatchKind::Text: write_inline_text(out, batch.text(c)); break;
        case BatchKind::Error: write_error_body(out, batch.text(c)); break;
        case BatchKind::Shared: write_shared_body(out, c.offset); break;
      }
    }
    out += "</row>";
  }
}

// The caller must pair this with emit_row_end_xml and give the cells between them the same row
// number; nothing here checks either.
void emit_row_start_xml(XmlBuf& out, std::uint64_t row) {
  out += "<row r=\"";
  write_u64(out, row);
  out += "\">";
}

void emit_row_end_xml(XmlBuf& out) { out += "</row>"; }

// The style goes in as given, without escaping and even when it is "0", so it must already be fit
// for an attribute. Unlike the row writers, this keeps an empty cell that has no style.
void emit_cell_xml(XmlBuf& out, std::uint32_t row, std::uint32_t column, const CellValue& v,
                   std::optional<std::string_view> style) {
  out += "<c r=\"";
  write_cell_ref(out, row, column);
  out += '"';
  if (style) {
    out += " s=\"";
    out += *style;
    out += '"';
  }
  if (empty_like(v)) {
    out += "/>";
    return;
  }
  write_value_body(out, v, true, false);
}

}  // namespace movir::write
