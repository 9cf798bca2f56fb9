// Concatenation: CONCATENATE joins single values, CONCAT also walks arrays
// and ranges row by row, TEXTJOIN puts a delimiter between the pieces (the
// cells of a range or array of delimiters in turn) and may leave empty ones
// out.
//
// A result longer than the text limit is "#VALUE!". The joiners count as
// they go and stop growing the output once past the limit, but keep reading
// the remaining arguments: an error met later in reading order still wins.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "calc/coerce.h"
#include "calc/functions/text_family.h"
#include "calc/shape.h"
#include "util/utf8.h"

namespace movir::calc::text {

namespace {

// Accumulates pieces up to the text limit; past it only the count grows.
class Joiner {
 public:
  void add(std::string_view piece, std::uint64_t times = 1) {
    if (piece.empty()) return;
    chars_ += count_chars(piece) * times;
    if (!text_fits(chars_)) return;
    for (std::uint64_t i = 0; i < times; ++i) utf8::append_lossy(out_, piece);
  }
  bool fits() const { return text_fits(chars_); }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::uint64_t chars_ = 0;
};

// Walks one argument's values: every position of an array's own shape in
// row-major order, otherwise the value itself; `use` gets each as text with
// the number of positions in a row holding it (a whole column's rows past
// the data come at once). Gives the first error.
template <class Use>
std::optional<ErrorCode> walk_texts(const EvalContext& ctx, const Arg& arg, Use use) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return r.error();
  const Value& v = r.value();
  if (!v.is_array()) {
    auto t = value_to_text(v);
    if (!t) return t.error();
    use(*t, std::uint64_t(1));
    return std::nullopt;
  }
  std::optional<ErrorCode> bad;
  for_each_run(v.as_array(), [&](const Value& cell, std::uint64_t times) {
    auto t = value_to_text(cell);
    if (!t) bad = t.error();
    else use(*t, times);
    return !bad;
  });
  return bad;
}

}  // namespace

CalcResult fn_concatenate(const EvalContext& ctx, Args args) {
  Joiner out;
  for (const Arg& a : args) {
    auto t = text_arg(ctx, a);
    if (!t) return t.error();
    out.add(*t);
  }
  if (!out.fits()) return ErrorCode::Value;
  return Value::text(out.take());
}

CalcResult fn_concat(const EvalContext& ctx, Args args) {
  Joiner out;
  for (const Arg& a : args)
    if (auto e = walk_texts(ctx, a, [&](std::string_view t, std::uint64_t times) { out.add(t, times); })) return *e;
  if (!out.fits()) return ErrorCode::Value;
  return Value::text(out.take());
}

namespace {

Result<bool, ErrorCode> ignore_empty_flag(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  const Value& v = r.value();
  switch (v.kind()) {
    case ValueKind::Boolean: return v.as_boolean();
    case ValueKind::Empty: return false;
    case ValueKind::Number:
      if (!std::isfinite(v.as_number())) return err(ErrorCode::Num);
      return v.as_number() != 0;
    case ValueKind::Text: {
      auto n = text_to_number(v.as_text());
      if (!n) return err(n.error());
      return *n != 0;
    }
    case ValueKind::Error: return err(v.as_error());
    case ValueKind::Array: break;
  }
  return err(ErrorCode::Value);
}

}  // namespace

namespace {

// TEXTJOIN's delimiters, taken in turn between neighbouring pieces and
// again from the first when they run out: one text, or the cells of a range
// or array in row-major order (a blank cell the empty text; the positions
// past a whole column's data one run). The first error among them is the
// call's, used or not.
class Delimiters {
 public:
  static Result<Delimiters, ErrorCode> read(const EvalContext& ctx, const Arg& arg) {
    CalcResult r = arg_value(arg, ctx);
    if (!r) return err(r.error());
    auto cells = shape::flatten(r.value(), false, false, false);
    if (!cells) return err(cells.error());
    Delimiters d;
    d.held_.reserve(cells->held.size());
    for (const Value& v : cells->held) {
      auto t = value_to_text(v);
      if (!t) return err(t.error());
      d.cycle_chars_ += count_chars(*t);
      d.held_.push_back(std::move(*t));
    }
    if (cells->tail_count) {
      auto t = value_to_text(cells->tail);
      if (!t) return err(t.error());
      d.tail_count_ = cells->tail_count;
      d.cycle_chars_ += count_chars(*t) * d.tail_count_;
      d.tail_ = std::move(*t);
    }
    if (d.size() == 0) d.held_.emplace_back();
    return d;
  }

  std::uint64_t size() const { return held_.size() + tail_count_; }
  bool all_empty() const { return cycle_chars_ == 0; }
  const std::string& operator[](std::uint64_t i) const {
    i %= size();
    return i < held_.size() ? held_[std::size_t(i)] : tail_;
  }
  // The characters of the delimiters in gaps [first, first + n).
  std::uint64_t chars(std::uint64_t first, std::uint64_t n) const {
    const std::uint64_t whole = n / size(), rest = n % size();
    std::uint64_t total = whole * cycle_chars_;
    for (std::uint64_t k = 0; k < rest && text_fits(total); ++k) total += count_chars((*this)[first + k]);
    return total;
  }

 private:
  std::vector<std::string> held_;
  std::string tail_;
  std::uint64_t tail_count_ = 0;
  std::uint64_t cycle_chars_ = 0;
};

}  // namespace

CalcResult fn_textjoin(const EvalContext& ctx, Args args) {
  auto delims = Delimiters::read(ctx, args[0]);
  if (!delims) return delims.error();
  auto ignore = ignore_empty_flag(ctx, args[1]);
  if (!ignore) return ignore.error();

  // Pieces are kept until the total, delimiters included, is known to fit;
  // past the limit only the count grows. Gap g (after piece g) takes
  // delimiter g, cycling.
  std::vector<std::string> pieces;
  std::uint64_t total = 0, seen = 0;
  auto use = [&](std::string_view t, std::uint64_t times) {
    if (t.empty() && (*ignore || delims->all_empty())) return;  // adds nothing
    if (seen) total += delims->chars(seen - 1, 1);
    if (times > 1) total += delims->chars(seen, times - 1);
    total += count_chars(t) * times;
    seen += times;
    if (text_fits(total)) pieces.insert(pieces.end(), std::size_t(times), std::string(t));
  };
  for (const Arg& a : args.subspan(2))
    if (auto e = walk_texts(ctx, a, use)) return *e;
  if (!text_fits(total)) return ErrorCode::Value;

  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) utf8::append_lossy(out, (*delims)[i - 1]);
    utf8::append_lossy(out, pieces[i]);
  }
  return Value::text(out);
}

}  // namespace movir::calc::text
