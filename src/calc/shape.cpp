#include "calc/shape.h"

#include <bit>

namespace movir::calc::shape {

Extent extent_of(const Value& v) {
  if (!v.is_array()) return {};
  const ArrayValue& a = v.as_array();
  return {a.logical_rows(), a.logical_cols()};
}

Extent held_of(const Value& v) {
  if (!v.is_array()) return {};
  const ArrayValue& a = v.as_array();
  return {a.rows, a.cols};
}

const Value& at(const Value& v, std::uint32_t r, std::uint32_t c) {
  return v.is_array() ? v.as_array().logical_at(r, c) : v;
}

bool same_value(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Number:
      return std::bit_cast<std::uint64_t>(a.as_number()) == std::bit_cast<std::uint64_t>(b.as_number());
    case ValueKind::Boolean:
      return a.as_boolean() == b.as_boolean();
    case ValueKind::Error:
      return a.as_error() == b.as_error();
    case ValueKind::Empty:
      return true;
    case ValueKind::Text:
      return a.as_text() == b.as_text();
    case ValueKind::Array:
      return &a.as_array() == &b.as_array();
  }
  return false;
}

CalcResult pick_lines(const Value& src, std::span<const std::uint32_t> picks, std::uint64_t tail_count,
                      std::uint32_t tail_line, bool by_col, bool blank_as_zero) {
  const Extent own = extent_of(src), held = held_of(src);
  const std::uint64_t lines = picks.size() + tail_count;
  const std::size_t n = picks.size();
  auto line = [&](std::uint32_t i) { return i < n ? picks[i] : tail_line; };
  auto out = [&](const Value& v) { return blank_as_zero && v.is_empty() ? Value::number(0) : v; };
  if (!by_col) {
    if (!fits_sheet(lines, own.cols)) return ErrorCode::Num;
    return build(std::uint32_t(lines), own.cols, std::uint32_t(n), held.cols,
                 [&](std::uint32_t r, std::uint32_t c) { return out(at(src, line(r), c)); });
  }
  if (!fits_sheet(own.rows, lines)) return ErrorCode::Num;
  return build(own.rows, std::uint32_t(lines), held.rows, std::uint32_t(n),
               [&](std::uint32_t r, std::uint32_t c) { return out(at(src, r, line(c))); });
}

namespace {

// Collects a sequence: positions of the held block one by one, runs of
// positions past it kept open while they repeat one value, so that the run
// ending the sequence stays one run.
class RunSink {
 public:
  RunSink(bool drop_blank, bool drop_error) : drop_blank_(drop_blank), drop_error_(drop_error) {}

  bool dropped(const Value& v) const { return (drop_blank_ && v.is_empty()) || (drop_error_ && v.is_error()); }

  // A held position. False once more than MAX_ARRAY_CELLS are written out.
  bool held(const Value& v) {
    if (dropped(v)) return true;
    if (!flush()) return false;
    seq_.held.push_back(v);
    return seq_.held.size() <= MAX_ARRAY_CELLS;
  }

  // `count` positions past the held block holding v.
  bool past(const Value& v, std::uint64_t count) {
    if (count == 0 || dropped(v)) return true;
    Sequence& s = seq_;
    if (s.tail_count && same_value(s.tail, v)) {
      s.tail_count += count;
      return true;
    }
    if (!flush()) return false;
    s.tail = v;
    s.tail_count = count;
    return true;
  }

  Sequence take() { return std::move(seq_); }

 private:
  // Writes the open run out.
  bool flush() {
    Sequence& s = seq_;
    if (!s.tail_count) return true;
    if (s.held.size() + s.tail_count > MAX_ARRAY_CELLS) return false;
    s.held.insert(s.held.end(), std::size_t(s.tail_count), s.tail);
    s.tail = Value();
    s.tail_count = 0;
    return true;
  }

  bool drop_blank_, drop_error_;
  Sequence seq_;
};

}  // namespace

Result<Sequence, ErrorCode> flatten(const Value& v, bool by_col, bool drop_blank, bool drop_error) {
  RunSink sink(drop_blank, drop_error);
  if (!v.is_array()) {
    sink.held(v);
    return sink.take();
  }
  const ArrayValue& a = v.as_array();
  // Along the outer axis: the held lines, then the lines past them, alike.
  const std::uint32_t outer_held = by_col ? a.cols : a.rows, inner_held = by_col ? a.rows : a.cols;
  const std::uint64_t outer_past = by_col ? a.tail_cols : a.tail_rows;
  const std::uint64_t inner_past = by_col ? a.tail_rows : a.tail_cols;
  auto held_at = [&](std::uint32_t o, std::uint32_t i) -> const Value& { return by_col ? a.at(i, o) : a.at(o, i); };
  // What ends held line o past its held cells, and the past line's cells.
  auto line_end = [&](std::uint32_t o) -> const Value& { return by_col ? a.tail_row[o] : a.tail_col[o]; };
  auto past_at = [&](std::uint32_t i) -> const Value& { return by_col ? a.tail_col[i] : a.tail_row[i]; };
  for (std::uint32_t o = 0; o < outer_held; ++o) {
    for (std::uint32_t i = 0; i < inner_held; ++i)
      if (!sink.held(held_at(o, i))) return err(ErrorCode::Value);
    if (inner_past && !sink.past(line_end(o), inner_past)) return err(ErrorCode::Value);
  }
  if (!outer_past) return sink.take();
  // The lines past the held block repeat one pattern: one run when the
  // pattern keeps a single value, else written out line by line.
  const Value* only = nullptr;
  bool uniform = true;
  std::uint64_t per_line = 0;
  auto note = [&](const Value& x, std::uint64_t count) {
    if (sink.dropped(x)) return;
    per_line += count;
    if (!only) only = &x;
    else if (!same_value(*only, x)) uniform = false;
  };
  for (std::uint32_t i = 0; i < inner_held; ++i) note(past_at(i), 1);
  if (inner_past) note(a.tail_corner, inner_past);
  if (!only) return sink.take();
  if (uniform) {
    if (!sink.past(*only, per_line * outer_past)) return err(ErrorCode::Value);
    return sink.take();
  }
  for (std::uint64_t o = 0; o < outer_past; ++o) {
    for (std::uint32_t i = 0; i < inner_held; ++i)
      if (!sink.past(past_at(i), 1)) return err(ErrorCode::Value);
    if (inner_past && !sink.past(a.tail_corner, inner_past)) return err(ErrorCode::Value);
  }
  return sink.take();
}

}  // namespace movir::calc::shape
