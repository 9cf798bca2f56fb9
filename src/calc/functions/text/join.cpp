// Concatenation: CONCATENATE joins single values, CONCAT also walks arrays
// and ranges row by row, TEXTJOIN puts a delimiter between the pieces and may
// leave empty ones out.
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

CalcResult fn_textjoin(const EvalContext& ctx, Args args) {
  auto delim = text_arg(ctx, args[0]);
  if (!delim) return delim.error();
  auto ignore = ignore_empty_flag(ctx, args[1]);
  if (!ignore) return ignore.error();

  // Pieces are kept until the total, delimiters included, is known to fit.
  std::vector<std::string> pieces;
  std::uint64_t delim_chars = count_chars(*delim);
  std::uint64_t total = 0, seen = 0;
  auto use = [&](std::string_view t, std::uint64_t times) {
    if (t.empty() && (*ignore || delim_chars == 0)) return;  // adds nothing
    total += (count_chars(t) + delim_chars) * times - (seen ? 0 : delim_chars);
    seen += times;
    if (text_fits(total)) pieces.insert(pieces.end(), std::size_t(times), std::string(t));
  };
  for (const Arg& a : args.subspan(2))
    if (auto e = walk_texts(ctx, a, use)) return *e;
  if (!text_fits(total)) return ErrorCode::Value;

  std::size_t bytes = 0;
  for (const std::string& p : pieces) bytes += p.size() + delim->size();
  std::string out;
  out.reserve(bytes);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) utf8::append_lossy(out, *delim);
    utf8::append_lossy(out, pieces[i]);
  }
  return Value::text(out);
}

}  // namespace movir::calc::text
