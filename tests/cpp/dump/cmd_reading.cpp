// The reading API's xlsx reader: one sheet's range with its bounds and typed
// cells. Usage: xlsx-range FILE SHEET [ROW|-] [borrow]; ROW starts the range
// at that sheet row (0-based), "-" or nothing at the first filled row.
#include <cstring>
#include <memory>
#include <string>

#include "dump/commands.h"
#include "dump/json.h"
#include "reading/excelreader.h"

namespace dump {
namespace {

using namespace movir::formats;
using namespace movir::reading;

// The switch has no default, so a compiler can warn when a new kind is not handled. The views
// point to literals and stay valid.
std::string_view kind_name(CellKind k) {
  switch (k) {
    case CellKind::Empty: return "empty";
    case CellKind::Int: return "int";
    case CellKind::Float: return "float";
    case CellKind::String: return "string";
    case CellKind::SharedString: return "shared";
    case CellKind::Bool: return "bool";
    case CellKind::DateTime: return "datetime";
    case CellKind::DateTimeIso: return "datetime_iso";
    case CellKind::DurationIso: return "duration_iso";
    case CellKind::Error: return "error";
  }
  return "";
}

// The object is opened first, so errors and results share one top-level shape.
std::string xlsx_range(const std::vector<std::string>& args) {
  Json j;
  j.begin_obj();
  const std::string data = read_file(args.at(0));
  auto bytes = std::make_shared<movir::mem::ByteVec>(data.begin(), data.end());
  auto opened = open_format(FileFormat::Xlsx, bytes);
  if (!opened) {
    j.key("error").str(opened.error().text).end_obj();
    return j.text();
  }
  WorkbookReader& wb = **opened;
  // The header row must be set before the range is read. A "-" leaves the reader's own setting and
  // lets borrow be given without a row.
  if (args.size() > 2 && args[2] != "-") wb.set_header(HeaderSetting{static_cast<std::uint32_t>(std::stoul(args[2]))});
  const bool borrow = args.size() > 3 && args[3] == "borrow";
  // Both ways of reading feed the same code below, so their outputs can be compared directly.
  auto range = borrow ? wb.read_range_by_ref(args.at(1)) : wb.read_range(args.at(1));
  if (!range) {
    j.key("error").str(range.error().text).end_obj();
    return j.text();
  }
  j.key("bounds");
  if (range->has_cells()) {
    // The order is first row, first column, last row, last column.
    j.begin_arr().num(range->first_row()).num(range->first_col()).num(range->last_row()).num(range->last_col()).end_arr();
  } else {
    j.raw("null");
  }
  j.key("stored").num(static_cast<std::uint64_t>(range->stored()));
  j.key("cells").begin_arr();
  // Each cell is an array that starts with row, column and kind. What follows depends on the kind:
  // nothing for an empty cell, three values for a date, one for the others.
  range->for_each([&](std::uint64_t r, std::uint64_t c, const Cell& cell) {
    j.begin_arr().num(r).num(c).str(kind_name(cell.kind));
    switch (cell.kind) {
      case CellKind::Int: j.num(cell.i); break;
      case CellKind::Float: j.num(cell.f); break;
      case CellKind::Bool: j.boolean(cell.bool_value()); break;
      case CellKind::Error: j.str(cell_error_text(cell.error_kind())); break;
      case CellKind::DateTime:
        j.num(cell.f).str(cell.date_time_kind() == DateTimeKind::Duration ? "duration" : "datetime").boolean(cell.date1904);
        break;
      case CellKind::Empty: break;
      // Covers both string kinds and both ISO kinds. The text is requested from the range, not
      // from the cell alone.
      default: j.str(range->text(cell)); break;
    }
    j.end_arr();
  });
  j.end_arr().end_obj();
  return j.text();
}

Register reg_range("xlsx-range", xlsx_range);

}  // namespace
}  // namespace dump
