// Any value shown as text: VALUETOTEXT for one value, ARRAYTOTEXT for every
// cell of an array joined by ", ". Concise output shows texts as they are,
// strict output quotes them with inner quotes doubled. Error values are
// shown, not passed on; only errors of reading the arguments are the result.
#include <cmath>
#include <string>
#include <vector>

#include "calc/coerce.h"
#include "calc/functions/text_family.h"
#include "util/utf8.h"

namespace movir::calc::text {

namespace {

std::string format_value_text(const Value& v, bool strict) {
  switch (v.kind()) {
    case ValueKind::Number: return number_to_text(v.as_number());
    case ValueKind::Text: {
      std::string text = utf8::lossy(v.as_text());
      if (!strict) return text;
      std::string out = "\"";
      for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
      }
      out.push_back('"');
      return out;
    }
    case ValueKind::Boolean: return v.as_boolean() ? "TRUE" : "FALSE";
    case ValueKind::Empty: return "";
    case ValueKind::Error: return std::string(error_code_text(v.as_error()));
    case ValueKind::Array: {
      const ArrayValue& a = v.as_array();
      return "Array(" + std::to_string(a.rows) + "x" + std::to_string(a.cols) + ")";
    }
  }
  return "";
}

// The format argument: 0 concise, 1 strict, anything else "#VALUE!".
Result<bool, ErrorCode> strict_arg(const EvalContext& ctx, Args args) {
  if (args.size() < 2) return false;
  CalcResult r = arg_value(args[1], ctx);
  if (!r) return err(r.error());
  auto n = value_to_number(r.value());
  if (!n) return err(n.error());
  double f = std::trunc(*n);
  if (f != 0 && f != 1) return err(ErrorCode::Value);
  return f == 1;
}

}  // namespace

CalcResult fn_valuetotext(const EvalContext& ctx, Args args) {
  auto strict = strict_arg(ctx, args);
  if (!strict) return strict.error();
  CalcResult r = arg_value(args[0], ctx);
  if (!r) return r;
  return Value::text(format_value_text(r.value(), *strict));
}

CalcResult fn_arraytotext(const EvalContext& ctx, Args args) {
  auto strict = strict_arg(ctx, args);
  if (!strict) return strict.error();
  CalcResult r = arg_value(args[0], ctx);
  if (!r) return r;
  const Value& v = r.value();
  if (!v.is_array()) return Value::text(format_value_text(v, *strict));

  // The pieces are measured before anything is joined, so an array whose
  // text would pass the limit is refused without building it.
  const std::vector<Value>& cells = v.as_array().cells;
  std::vector<std::string> pieces;
  pieces.reserve(cells.size());
  std::uint64_t chars = 0, bytes = 0;
  for (const Value& cell : cells) {
    pieces.push_back(format_value_text(cell, *strict));
    chars += count_chars(pieces.back()) + (pieces.size() > 1 ? 2 : 0);
    bytes += pieces.back().size() + 2;
    if (!text_fits(chars)) return ErrorCode::Value;
  }
  std::string out;
  out.reserve(bytes);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ", ";
    out += pieces[i];
  }
  return Value::text(out);
}

}  // namespace movir::calc::text
