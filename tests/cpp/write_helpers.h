// Helpers the writer's native tests share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"
#include "ooxml/xmlwrite.h"

namespace movir::write::test_support {

// What `write` appends to a fresh buffer.
template <class F>
std::string written(F&& write) {
  ooxml::XmlBuf out;
  write(out);
  return out;
}

// The text of `s` between the first `a` and the next `b` (neither included);
// a marker naming `a` when it is missing.
inline std::string between(const std::string& s, const std::string& a, const std::string& b) {
  auto i = s.find(a);
  if (i == std::string::npos) return "<missing " + a + ">";
  i += a.size();
  return s.substr(i, s.find(b, i) - i);
}

// A cell of column `col` (1-based) holding `v`.
inline model::CellModel cell(std::uint32_t col, model::CellValue v, std::optional<std::uint32_t> style = {}) {
  model::CellModel c;
  c.column = col;
  c.value = std::move(v);
  c.style = style;
  return c;
}

// Row `n` (1-based) holding `cells`.
inline model::RowModel row(std::uint32_t n, std::vector<model::CellModel> cells = {}) {
  model::RowModel r;
  r.row = n;
  r.cells = std::move(cells);
  return r;
}

}  // namespace movir::write::test_support
