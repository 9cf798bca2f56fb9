// Fuzz target: the worksheet scanner, the value columns and the formula
// texts over arbitrary sheet bytes. The first byte picks the piece count and
// the options. Nothing may crash or read outside the part, every array must
// have the sheet's row count, and texts handed on must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "turbo/scan/scan.h"
#include "package/sst.h"
#include "turbo/scan/values.h"
#include "util/utf8.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Rows and columns far down the sheet are valid input, but dense columns of a
// million rows make every run slow; the scanner's bounds are tested elsewhere.
bool has_long_number(std::string_view s) {
  int run = 0;
  for (char c : s) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= 5) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t knobs = data[0];
  const std::string_view part(reinterpret_cast<const char*>(data + 1), size - 1);
  if (has_long_number(part)) return 0;
  static const movir::package::SharedStrings sst = movir::package::scan_shared_strings(
      "<sst><si><t>a</t></si><si><r><t>b&amp;</t></r><rPh><t>x</t></rPh></si><si><t>\xff</t></si></sst>").value();
  movir::turbo::ScanOptions opts;
  opts.want_styles = knobs & 8;
  opts.want_formulas = knobs & 16;
  opts.want_row_dims = knobs & 32;
  opts.date1904 = knobs & 64;
  auto scan = movir::turbo::scan_sheet(part, knobs & 7, (knobs & 128) ? &sst : nullptr, opts);
  if (!scan) return 0;
  require(scan->columns.size() == scan->col_count);
  auto values = movir::turbo::build_values_batch(std::move(scan).value());
  if (!values) return 0;
  require(values->arrays.size() == values->ncols && values->column_names.size() == values->ncols);
  for (const auto& a : values->arrays) require(a && static_cast<std::uint64_t>(a->length()) == values->nrows);
  for (const auto& name : values->column_names) require(movir::utf8::valid(name.view()));
  for (const auto& e : values->cell_errors) require(movir::utf8::valid(e.text));
  if (values->style_ids)
    for (const auto& a : *values->style_ids) require(static_cast<std::uint64_t>(a->length()) == values->nrows);
  if (values->formulas)
    for (const auto& f : movir::turbo::assemble_formula_texts(*values->formulas)) require(movir::utf8::valid(f.text));
  return 0;
}
