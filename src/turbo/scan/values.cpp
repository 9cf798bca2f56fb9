#include "turbo/scan/values.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ooxml/a1ref.h"
#include "ooxml/formula.h"
#include "turbo/scan/numtext.h"
#include "util/pool.h"
#include "util/utf8.h"

namespace movir::turbo {

using namespace movir::ooxml;

namespace {

using arrow::ArrayPtr;
using arrow::BufferPtr;
using arrow::DataType;

std::string limit_text() { return arrow::kStringLimitText; }

TurboError arrow_error(std::string text) { return TurboError::arrow(std::move(text)); }

// True when every string of the interner is valid UTF-8 on its own.
bool interner_valid(const StringInterner& in) {
  if (!utf8::valid(in.bytes)) return false;
  // A valid buffer could still split a sequence between two strings.
  for (std::uint64_t off : in.offsets)
    if (off < in.bytes.size() && (static_cast<unsigned char>(in.bytes[off]) & 0xC0) == 0x80) return false;
  return true;
}

// The shared dictionary values: every string of the interner, in number order.
Result<ArrayPtr, TurboError> dictionary_values(const StringInterner& in, std::int64_t limit) {
  const std::uint32_t n = in.size();
  arrow::MutableBuffer offsets((static_cast<std::size_t>(n) + 1) * 4);
  if (interner_valid(in)) {
    if (static_cast<std::int64_t>(in.bytes.size()) > limit) return err(arrow_error(limit_text()));
    for (std::uint64_t off : in.offsets) offsets.push(static_cast<std::int32_t>(off));
    auto data = arrow::Buffer::copy_of(in.bytes.data(), in.bytes.size());
    auto a = arrow::Array::make(DataType::utf8(), n, nullptr, offsets.finish(), std::move(data));
    if (!a) return err(arrow_error(a.error()));
    return std::move(a).value();
  }
  std::string fixed;
  fixed.reserve(in.bytes.size() + 16);
  offsets.push(std::int32_t{0});
  for (std::uint32_t i = 0; i < n; ++i) {
    utf8::append_lossy(fixed, in.get(i));
    if (static_cast<std::int64_t>(fixed.size()) > limit) return err(arrow_error(limit_text()));
    offsets.push(static_cast<std::int32_t>(fixed.size()));
  }
  auto a = arrow::Array::make(DataType::utf8(), n, nullptr, offsets.finish(),
                              arrow::Buffer::copy_of(fixed.data(), fixed.size()));
  if (!a) return err(arrow_error(a.error()));
  return std::move(a).value();
}

// The column's own buffers become the array's: values and validity are
// trimmed or padded to the sheet's rows in place, not copied.
Result<ArrayPtr, TurboError> number_array(ColumnBuffer& c, std::uint64_t nrows) {
  // The scanner's buffers already hold NaN for nulls and an LSB-first bitmap
  // in 64-bit words, which is Arrow's layout on a little-endian machine.
  const std::uint64_t have = std::min<std::uint64_t>(c.bit_count, nrows);
  c.numbers.resize(have);
  c.numbers.resize(nrows, 0.0);
  // Rows past `have` are null, also where a malformed column carries more
  // entries than the sheet has rows.
  const std::uint64_t words = (nrows + 63) / 64, have_words = (have + 63) / 64;
  c.validity.resize(std::min<std::uint64_t>(c.validity.size(), have_words));
  c.validity.resize(words, 0);
  if (have % 64) c.validity[have / 64] &= (std::uint64_t{1} << (have % 64)) - 1;
  auto a = arrow::Array::make(DataType::float64(), static_cast<std::int64_t>(nrows), c.validity.finish(words),
                              c.numbers.finish(nrows));
  if (!a) return err(arrow_error(a.error()));
  return std::move(a).value();
}

// The keys are the column's string numbers, nulls made key 0 in place.
Result<ArrayPtr, TurboError> text_array(ColumnBuffer& c, std::uint64_t nrows, const ArrayPtr& dict) {
  const std::uint64_t have = std::min<std::uint64_t>(c.ids.size(), nrows);
  arrow::MutableBuffer bits((nrows + 7) / 8);
  bits.resize((nrows + 7) / 8);
  std::uint8_t* bp = bits.data();
  std::int32_t* ids = c.ids.data();
  // Validity a byte at a time (the buffer's room is zero already, so rows
  // past the column's end are null), the keys made in the same pass.
  const auto make_byte = [&](std::uint64_t b, unsigned n) {
    std::uint8_t byte = 0;
    for (unsigned k = 0; k < n; ++k) {
      const std::int32_t v = ids[8 * b + k];
      byte |= static_cast<std::uint8_t>((v >= 0) << k);
      ids[8 * b + k] = std::max(v, std::int32_t{0});
    }
    bp[b] = byte;
  };
  std::uint64_t b = 0;
#if defined(__SSE2__)
  // Eight keys at a time: this pass runs after the last piece is scanned,
  // with nothing else left to overlap it.
  const __m128i none = _mm_set1_epi32(-1);
  for (; b < have / 8; ++b) {
    auto* at = reinterpret_cast<__m128i*>(ids + 8 * b);
    const __m128i lo = _mm_loadu_si128(at), hi = _mm_loadu_si128(at + 1);
    const __m128i live_lo = _mm_cmpgt_epi32(lo, none), live_hi = _mm_cmpgt_epi32(hi, none);
    bp[b] = static_cast<std::uint8_t>(_mm_movemask_ps(_mm_castsi128_ps(live_lo)) |
                                      (_mm_movemask_ps(_mm_castsi128_ps(live_hi)) << 4));
    _mm_storeu_si128(at, _mm_and_si128(lo, live_lo));
    _mm_storeu_si128(at + 1, _mm_and_si128(hi, live_hi));
  }
#endif
  for (; b < have / 8; ++b) make_byte(b, 8);
  if (have % 8) make_byte(have / 8, static_cast<unsigned>(have % 8));
  c.ids.resize(have);
  c.ids.resize(nrows, 0);
  auto a = arrow::Array::make(DataType::dictionary(), static_cast<std::int64_t>(nrows), bits.finish(),
                              c.ids.finish(nrows), nullptr, dict);
  if (!a) return err(arrow_error(a.error()));
  return std::move(a).value();
}

Result<ArrayPtr, TurboError> mixed_array(const ColumnBuffer& c, std::uint64_t nrows, const StringInterner& strings,
                                         std::int64_t limit) {
  const std::uint64_t have = std::min<std::uint64_t>(c.cells.size(), nrows);
  arrow::MutableBuffer offsets((nrows + 1) * 4);
  arrow::MutableBuffer bits((nrows + 7) / 8);
  bits.resize((nrows + 7) / 8);
  std::string data;
  offsets.push(std::int32_t{0});
  for (std::uint64_t i = 0; i < nrows; ++i) {
    bool valid = false;
    if (i < have) {
      const MixedCell& cell = c.cells[i];
      if (cell.tag == MixedCell::Number) {
        append_mixed_number(data, cell.value);
        valid = true;
      } else if (cell.tag == MixedCell::Text && cell.text_id < strings.size()) {
        utf8::append_lossy(data, strings.get(cell.text_id));
        valid = true;
      }
    }
    if (static_cast<std::int64_t>(data.size()) > limit) return err(arrow_error(limit_text()));
    if (valid) bits.data()[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
    offsets.push(static_cast<std::int32_t>(data.size()));
  }
  auto a = arrow::Array::make(DataType::utf8(), static_cast<std::int64_t>(nrows), bits.finish(), offsets.finish(),
                              arrow::Buffer::copy_of(data.data(), data.size()));
  if (!a) return err(arrow_error(a.error()));
  return std::move(a).value();
}

// The most text one number takes in a mixed column ("-1.2345678901234567e-308").
constexpr std::uint64_t kNumberTextMax = 24;

// Mixed columns whose text would pass `limit` are refused before any of them
// is built: they are built side by side, and each would otherwise fill its
// buffer up to the limit first. A column's text is bounded from its strings
// and a number's longest text, and counted exactly only when that bound
// does not settle it. Strings are measured once each, as Arrow gets them.
std::optional<TurboError> mixed_too_large(const SheetScan& scan, const std::vector<SharedText>& names,
                                          std::uint64_t nrows, std::int64_t limit) {
  std::vector<std::int64_t> text_bytes;  // per string; -1 until measured
  auto bytes_of = [&](std::uint32_t id) -> std::uint64_t {
    if (text_bytes.empty()) text_bytes.assign(scan.strings.size(), -1);
    std::int64_t& n = text_bytes[id];
    if (n < 0) {
      const std::string_view t = scan.strings.get(id);
      n = static_cast<std::int64_t>(utf8::valid(t) ? t.size() : utf8::lossy(t).size());
    }
    return static_cast<std::uint64_t>(n);
  };
  std::string scratch;
  for (std::size_t c = 0; c < scan.columns.size(); ++c) {
    const ColumnBuffer& col = scan.columns[c];
    if (col.state != ColumnBuffer::State::Mixed) continue;
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(col.cells.size(), nrows));
    std::uint64_t texts = 0, numbers = 0;
    for (std::size_t i = 0; i < have; ++i) {
      const MixedCell& cell = col.cells[i];
      if (cell.tag == MixedCell::Number) ++numbers;
      else if (cell.tag == MixedCell::Text && cell.text_id < scan.strings.size()) texts += bytes_of(cell.text_id);
    }
    if (texts + numbers * kNumberTextMax <= static_cast<std::uint64_t>(limit)) continue;
    std::uint64_t total = texts;
    for (std::size_t i = 0; i < have; ++i) {
      if (col.cells[i].tag != MixedCell::Number) continue;
      scratch.clear();
      append_mixed_number(scratch, col.cells[i].value);
      total += scratch.size();
    }
    if (total <= static_cast<std::uint64_t>(limit)) continue;
    const std::string_view name = c < names.size() ? names[c].view() : std::string_view();
    return arrow_error(arrow::string_column_limit_text(name, total));
  }
  return std::nullopt;
}

// A header text as its column's name: invalid UTF-8 replaced, and NUL
// characters (a file writes them _x0000_) removed, as the reading API names
// columns: an Arrow field name cannot hold them. Shared as it stands when
// nothing changes.
SharedText column_name(const SharedText& header) {
  const std::string_view text = header.view();
  const bool valid = utf8::valid(text);
  if (valid && std::memchr(text.data(), '\0', text.size()) == nullptr) return header;
  std::string name = valid ? std::string(text) : utf8::lossy(text);
  std::erase(name, '\0');
  return SharedText(std::move(name));
}

}  // namespace

Result<ValueColumns, TurboError> build_values_batch(SheetScan&& scan, std::int64_t limit) {
  ValueColumns out;
  const std::uint64_t nrows = scan.row_count;
  const std::uint64_t ncols = scan.col_count;
  out.nrows = nrows;
  out.ncols = ncols;
  out.column_names.reserve(ncols);
  // Each distinct header text is checked once and, when it needs no change,
  // shared as it stands rather than copied.
  std::unordered_map<const void*, SharedText> shown;
  for (std::uint64_t c = 0; c < ncols; ++c) {
    if (c >= scan.header_names.size() || !scan.header_names[c].identity()) {
      out.column_names.emplace_back();
      continue;
    }
    const SharedText& h = scan.header_names[c];
    auto [at, fresh] = shown.try_emplace(h.identity());
    if (fresh) at->second = column_name(h);
    out.column_names.push_back(at->second);
  }

  // All-null columns and all-zero style arrays share one zero-filled buffer,
  // made once when any column needs it.
  BufferPtr zeros;
  auto zero_buffer = [&]() -> BufferPtr {
    if (!zeros) {
      arrow::MutableBuffer z(std::max<std::uint64_t>(nrows * 8, 8));
      z.resize(std::max<std::uint64_t>(nrows * 8, 8));
      zeros = z.finish();
    }
    return zeros;
  };
  if (std::any_of(scan.columns.begin(), scan.columns.end(),
                  [](const ColumnBuffer& c) { return c.state == ColumnBuffer::State::Empty; }) ||
      scan.columns.size() < ncols)
    zero_buffer();

  if (!scan.style_ids.empty() && ncols > 0) {
    std::vector<ArrayPtr> styles;
    styles.reserve(ncols);
    for (std::uint64_t c = 0; c < ncols; ++c) {
      const std::vector<std::uint32_t>* list = c < scan.style_ids.size() ? &scan.style_ids[c] : nullptr;
      const bool all_zero = !list || std::all_of(list->begin(), list->end(), [](std::uint32_t v) { return v == 0; });
      BufferPtr values;
      if (all_zero) {
        values = zero_buffer();
      } else {
        arrow::MutableBuffer b(nrows * 4);
        b.append(list->data(), std::min<std::uint64_t>(list->size(), nrows) * 4);
        b.resize(nrows * 4);
        values = b.finish();
      }
      auto a = arrow::Array::make(DataType::uint32(), static_cast<std::int64_t>(nrows), nullptr, std::move(values));
      if (!a) return err(arrow_error(a.error()));
      styles.push_back(std::move(a).value());
    }
    out.style_ids = std::move(styles);
  }
  if (!scan.formulas.empty() || !scan.shared_anchors.empty()) {
    FormulaSet set{std::move(scan.formulas), std::move(scan.formula_texts), std::move(scan.shared_anchors)};
    resolve_shared_offsets(set);
    out.formulas = std::move(set);
  }
  out.cell_errors = std::move(scan.cell_errors);

  if (auto refused = mixed_too_large(scan, out.column_names, nrows, limit)) return err(std::move(*refused));

  ArrayPtr dict;
  const bool any_text = std::any_of(scan.columns.begin(), scan.columns.end(),
                                    [](const ColumnBuffer& c) { return c.state == ColumnBuffer::State::Text; });
  if (any_text) {
    auto d = dictionary_values(scan.strings, limit);
    if (!d) return err(std::move(d).error());
    dict = std::move(d).value();
  }
  // The columns are made each on its own, all at once; the first failure in
  // column order is the one reported. Each column's buffers are dropped as
  // soon as its array exists.
  std::vector<std::optional<Result<ArrayPtr, TurboError>>> made(static_cast<std::size_t>(ncols));
  pool::for_each_index(static_cast<std::size_t>(ncols), [&](std::size_t c) {
    ColumnBuffer none;
    ColumnBuffer& col = c < scan.columns.size() ? scan.columns[c] : none;
    Result<ArrayPtr, TurboError> a = ArrayPtr();
    switch (col.state) {
      case ColumnBuffer::State::Number: a = number_array(col, nrows); break;
      case ColumnBuffer::State::Text: a = text_array(col, nrows, dict); break;
      case ColumnBuffer::State::Mixed: a = mixed_array(col, nrows, scan.strings, limit); break;
      case ColumnBuffer::State::Empty: {
        auto z = arrow::Array::make(DataType::float64(), static_cast<std::int64_t>(nrows), zeros, zeros);
        a = z ? Result<ArrayPtr, TurboError>(std::move(z).value()) : err(arrow_error(z.error()));
        break;
      }
    }
    made[c].emplace(std::move(a));
    if (c < scan.columns.size()) scan.columns[c] = ColumnBuffer{};
  });
  out.arrays.reserve(ncols);
  for (auto& a : made) {
    if (!*a) return err(std::move(*a).error());
    out.arrays.push_back(std::move(**a));
  }
  return out;
}

void resolve_shared_offsets(FormulaSet& set) {
  // Keyed by si: a group number can be any 32-bit value.
  std::unordered_map<std::uint32_t, const SharedFormulaAnchor*> masters;
  for (const auto& a : set.shared_anchors) masters[a.si] = &a;
  for (auto& r : set.records) {
    if (r.kind != FormulaKind::Shared) continue;
    const auto it = masters.find(r.si);
    if (it == masters.end()) continue;
    r.row_shift = static_cast<std::int32_t>(r.row - it->second->row);
    r.col_shift = static_cast<std::int32_t>(r.col - it->second->col);
  }
}

FormulaSet new_formula_set() { return FormulaSet{}; }

std::vector<FormulaEntry> assemble_formula_texts(const FormulaSet& set) {
  std::unordered_map<std::uint32_t, std::uint32_t> master_text;  // si -> text number
  for (const auto& a : set.shared_anchors) master_text[a.si] = a.text;
  constexpr std::size_t kBlock = 4096;
  const std::size_t n = set.records.size();
  const std::size_t tasks = (n + kBlock - 1) / kBlock;
  struct Block {
    std::string bytes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // start, length
  };
  std::vector<Block> blocks(tasks);
  const StringInterner& texts = set.formula_texts;
  pool::for_each_index(tasks, [&](std::size_t t) {
    Block& b = blocks[t];
    const std::size_t begin = t * kBlock, end = std::min(n, begin + kBlock);
    b.bytes.reserve((end - begin) * 12);
    b.spans.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      const FormulaRecord& r = set.records[i];
      const std::uint64_t start = b.bytes.size();
      if (r.kind == FormulaKind::Shared) {
        const auto it = master_text.find(r.si);
        if (it != master_text.end() && it->second < texts.size()) {
          const std::string_view master = texts.get(it->second);
          if (utf8::valid(master)) scan_formula_text(b.bytes, master, r.row_shift, r.col_shift);
        }
      } else if (r.text < texts.size()) {
        b.bytes.append(texts.get(r.text));
      }
      b.spans.emplace_back(start, b.bytes.size() - start);
    }
  });
  // Join in task order; starts are 64-bit so that huge sheets stay exact.
  std::string joined;
  std::size_t total = 0;
  for (const auto& b : blocks) total += b.bytes.size();
  joined.reserve(total);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(n);
  for (auto& b : blocks) {
    const std::uint64_t base = joined.size();
    joined += b.bytes;
    for (const auto& [s, len] : b.spans) spans.emplace_back(base + s, len);
    b = Block{};
  }
  std::vector<FormulaEntry> out(n);
  pool::for_each_index(n, [&](std::size_t i) {
    const FormulaRecord& r = set.records[i];
    FormulaEntry& e = out[i];
    e.text = utf8::lossy(std::string_view(joined).substr(spans[i].first, spans[i].second));
    e.kind = formula_kind_name(r.kind);
    e.row = r.row;
    e.col = r.col;
    if (r.kind == FormulaKind::Array) e.ref = format_range_a1(r.range);
  });
  return out;
}

}  // namespace movir::turbo
