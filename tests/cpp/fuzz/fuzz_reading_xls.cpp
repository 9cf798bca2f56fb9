// Fuzz target: the reading API's xls reader over a whole file. Nothing may
// crash or read outside a stream; every sheet and defined name must be valid
// UTF-8, and every stored cell must lie inside its range's bounds, whether
// the shared strings are copied or borrowed. The first byte picks the header
// setting; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "reading/excelreader.h"
#include "util/utf8.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void check(const movir::formats::Range& r) {
  std::uint64_t n = 0;
  r.for_each([&](std::uint64_t row, std::uint64_t col, const movir::formats::Cell& c) {
    require(row < r.height() && col < r.width());
    require(r.at(row, col).has_value());
    if (c.is_text()) require(movir::utf8::valid(r.text(c)));
    ++n;
  });
  require(n == r.stored());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t knobs = data[0];
  auto bytes = std::make_shared<movir::mem::ByteVec>(data + 1, data + size);
  auto opened = movir::reading::open_format(movir::formats::FileFormat::Xls, bytes);
  if (!opened) return 0;
  auto& wb = **opened;
  if (knobs & 4) wb.set_header(movir::formats::HeaderSetting{2u});
  for (const auto& name : wb.defined_names()) require(movir::utf8::valid(name.name) && movir::utf8::valid(name.formula));
  for (const auto& s : wb.sheets()) {
    require(movir::utf8::valid(s.name));
    if (auto r = (knobs & 2) ? wb.read_range_by_ref(s.name) : wb.read_range(s.name)) check(*r);
  }
  return 0;
}
