// Characters and their codes, and the two widths of ASCII: CODE and CHAR
// (Windows-1252 bytes), UNICODE and UNICHAR (scalar values), ASC and DBCS.
//
// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five undefined
// bytes there stand for the C1 controls of the same number, so CODE(CHAR(n))
// is n for every byte.
#include <string>

#include "calc/functions/text_family.h"
#include "util/utf8.h"

namespace movir::calc::text {

namespace {

// 0x80..0x9F of Windows-1252.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

Result<char32_t, ErrorCode> first_char(const EvalContext& ctx, const Arg& arg) {
  auto t = text_arg(ctx, arg);
  if (!t) return err(t.error());
  if (t->empty()) return err(ErrorCode::Value);
  std::size_t pos = 0;
  return utf8::decode_next(*t, pos);
}

Value one_char(char32_t cp) {
  std::string s;
  utf8::append_code_point(s, cp);
  return Value::text(s);
}

}  // namespace

CalcResult fn_code(const EvalContext& ctx, Args args) {
  auto c = first_char(ctx, args[0]);
  if (!c) return c.error();
  if (*c >= 0x100) {
    for (int i = 0; i < 32; ++i)
      if (kCp1252High[i] == *c) return Value::number(0x80 + i);
  }
  return Value::number(double(*c));
}

CalcResult fn_char(const EvalContext& ctx, Args args) {
  auto n = whole_arg(ctx, args[0]);
  if (!n) return n.error();
  if (*n < 1 || *n > 255) return ErrorCode::Value;
  auto b = static_cast<int>(*n);
  return one_char(b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : char32_t(b));
}

CalcResult fn_unicode(const EvalContext& ctx, Args args) {
  auto c = first_char(ctx, args[0]);
  if (!c) return c.error();
  return Value::number(double(*c));
}

CalcResult fn_unichar(const EvalContext& ctx, Args args) {
  auto n = whole_arg(ctx, args[0]);
  if (!n) return n.error();
  if (*n < 1 || *n > 0x10FFFF || (*n >= 0xD800 && *n <= 0xDFFF)) return ErrorCode::Value;
  return one_char(static_cast<char32_t>(*n));
}

namespace {

// Maps every character through `convert`, one output character each.
template <class Convert>
CalcResult convert_width(const EvalContext& ctx, const Arg& arg, Convert convert) {
  auto t = text_arg(ctx, arg);
  if (!t) return t.error();
  std::string out;
  out.reserve(t->size());
  std::size_t pos = 0;
  while (pos < t->size()) utf8::append_code_point(out, convert(utf8::decode_next(*t, pos)));
  return Value::text(out);
}

char32_t to_half_width(char32_t c) {
  if (c == 0x3000) return 0x20;
  if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFEE0;
  return c;
}

char32_t to_full_width(char32_t c) {
  if (c == 0x20) return 0x3000;
  if (c >= 0x21 && c <= 0x7E) return c + 0xFEE0;
  return c;
}

}  // namespace

CalcResult fn_asc(const EvalContext& ctx, Args args) { return convert_width(ctx, args[0], to_half_width); }
CalcResult fn_dbcs(const EvalContext& ctx, Args args) { return convert_width(ctx, args[0], to_full_width); }

}  // namespace movir::calc::text
