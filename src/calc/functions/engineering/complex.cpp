// Complex numbers carried as text ("3+4i", "-2.5j"): reading and writing
// that text, and the COMPLEX and IM functions computing with it.
#include <cmath>
#include <cstdint>
#include <string>

#include "calc/coerce.h"
#include "calc/functions/engineering/engineering_family.h"
#include "util/numparse.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace movir::calc::eng {

namespace {

// A finite decimal number in the plain grammar (no spaces, no "%").
bool finite_decimal(std::string_view s, double& out) {
  // Judges the grammar only; callers test the value with std::isfinite. The output is written only
  // on success, so a failed attempt leaves the caller's variable as it was.
  auto d = num::parse_f64(s);
  if (!d) return false;
  out = *d;
  return true;
}

// Every White_Space character removed, wherever it stands. Bytes that do not
// decode are kept as they are, so they fail the number grammar later.
std::string without_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    char32_t cp = utf8::decode_next(s, pos);
    if (pos <= start) pos = start + 1;  // always make progress
    if (cp != utf8::kReplacement && unicode::is_white_space(cp)) continue;
    out.append(s.substr(start, pos - start));
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The index of the sign that separates the real part from the imaginary
// coefficient: the last "+" or "-" after the first character that is not an
// exponent's sign (one right after an "e" or "E" that follows a digit or
// "."). Zero when there is none.
std::size_t split_index(std::string_view body) {
  // Scans from the end down to index 1, leaving out index 0, where a sign belongs to the first
  // number. In "1e-5+2e-3" the "-" at 7 follows "2e" and is skipped, so the "+" at 4 is returned.
  for (std::size_t i = body.size(); i-- > 1;) {
    char c = body[i];
    if (c != '+' && c != '-') continue;
    char prev = body[i - 1];
    if ((prev == 'e' || prev == 'E') && i >= 2 && (is_digit(body[i - 2]) || body[i - 2] == '.')) continue;
    return i;
  }
  return 0;
}

// A result with no letter from its operands is written with "i".
char letter_of(Suffix s) { return s == Suffix::J ? 'j' : 'i'; }

// The letter of a two-argument result, or "#VALUE!" on a conflict.
Result<Suffix, ErrorCode> join_letters(Suffix a, Suffix b) {
  // An operand without a letter adopts the other's, so a real number never causes a conflict; two
  // such operands give None.
  if (a == Suffix::None) return b;
  if (b != Suffix::None && b != a) return err(ErrorCode::Value);
  return a;
}

// Working pair for the arithmetic. The letter stays outside it, in ComplexNumber's suffix, and is
// joined again in complex_format.
struct Cx {
  double re, im;
};

Cx mul(Cx r, Cx z) { return {z.re * r.re - z.im * r.im, z.re * r.im + z.im * r.re}; }

// (a + bi) / (c + ei); "#DIV/0!" when the divisor's squared magnitude is 0.
Result<Cx, ErrorCode> divide(Cx n, Cx d) {
  double m = d.re * d.re + d.im * d.im;
  // Also reached by a tiny nonzero divisor: 1e-200 squared underflows to 0.
  if (m == 0) return err(ErrorCode::Div0);
  return Cx{(n.re * d.re + n.im * d.im) / m, (n.im * d.re - n.re * d.im) / m};
}

// Expands sin(x + yi) into sin x cosh y + i cos x sinh y; the three functions below use the
// matching identities on real parts.
Cx csin(Cx z) { return {std::sin(z.re) * std::cosh(z.im), std::cos(z.re) * std::sinh(z.im)}; }
Cx ccos(Cx z) { return {std::cos(z.re) * std::cosh(z.im), std::sinh(z.im) * (-std::sin(z.re))}; }
Cx csinh(Cx z) { return {std::sinh(z.re) * std::cos(z.im), std::cosh(z.re) * std::sin(z.im)}; }
Cx ccosh(Cx z) { return {std::cosh(z.re) * std::cos(z.im), std::sinh(z.re) * std::sin(z.im)}; }

// 1 / w: an exactly zero w is "#NUM!", a w whose squares underflow "#DIV/0!".
Result<Cx, ErrorCode> reciprocal(Cx w) {
  // Must precede the test of m, which is 0 in this case too and would report the other error.
  if (w.re == 0 && w.im == 0) return err(ErrorCode::Num);
  double m = w.re * w.re + w.im * w.im;
  if (m == 0) return err(ErrorCode::Div0);
  // This is (1 + 0i) times the conjugate of w, over m. For w = 2i, m is 4 and the result is -0.5i.
  return Cx{(w.re + 0 * w.im) / m, (0 * w.re - w.im) / m};
}

// The first argument read and parsed.
Result<ComplexNumber, ErrorCode> complex_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  return complex_parse(r.value());
}

// Shape of the functions of one complex argument: optional pre-check, read,
// compute, write with the argument's letter.
template <class F>
CalcResult unary(const EvalContext& ctx, Args args, bool precheck, F f) {
  // Runs before the argument is parsed, so an error found here wins over a parse error.
  if (precheck)
    if (auto e = first_arg_error(ctx, args)) return *e;
  auto z = complex_arg(ctx, args[0]);
  if (!z) return z.error();
  // f may return an error or a non-finite pair; complex_format turns the latter into "#NUM!".
  Result<Cx, ErrorCode> w = f(Cx{z->re, z->im});
  if (!w) return w.error();
  return complex_format(w->re, w->im, letter_of(z->suffix));
}

CalcResult number_result(double x) {
  if (!std::isfinite(x)) return ErrorCode::Num;
  return Value::number(x);
}

// IMSUM and IMPRODUCT: fold every argument; the first read error ends the
// call, the letter rule is applied after the last argument.
template <class F>
CalcResult fold(const EvalContext& ctx, Args args, Cx acc, F step) {
  Suffix letter = Suffix::None;
  bool conflict = false;
  for (const Arg& a : args) {
    auto z = complex_arg(ctx, a);
    if (!z) return z.error();
    // Real arguments carry no suffix and take no part in the letter rule.
    if (z->suffix != Suffix::None) {
      if (letter == Suffix::None) letter = z->suffix;
      else if (letter != z->suffix) conflict = true;
    }
    acc = step(acc, Cx{z->re, z->im});
  }
  if (conflict) return ErrorCode::Value;
  return complex_format(acc.re, acc.im, letter_of(letter));
}

}  // namespace

Result<ComplexNumber, ErrorCode> complex_parse_text(std::string_view raw) {
  std::string text = without_white_space(raw);
  std::string_view s = text;
  if (s.empty()) return err(ErrorCode::Num);
  ComplexNumber out;
  char last = s.back();
  // Without a closing letter the whole text must be one real number, and the suffix stays unset.
  // Upper-case "I" and "J" are not taken as letters, so they fail the number grammar.
  if (last != 'i' && last != 'j') {
    if (!finite_decimal(s, out.re) || !std::isfinite(out.re)) return err(ErrorCode::Num);
    return out;
  }
  out.suffix = last == 'i' ? Suffix::I : Suffix::J;
  std::string_view body = s.substr(0, s.size() - 1);
  // A bare letter, with or without a sign, stands for a coefficient of 1 or -1.
  if (body.empty() || body == "+") {
    out.im = 1;
    return out;
  }
  if (body == "-") {
    out.im = -1;
    return out;
  }
  double x = 0;
  // Tried before splitting, so that "1e-5i" is read as a purely imaginary number. A body such as
  // "3+4" fails here and goes on to split_index.
  if (finite_decimal(body, x)) {
    if (!std::isfinite(x)) return err(ErrorCode::Num);
    out.im = x;
    return out;
  }
  std::size_t at = split_index(body);
  // No separator was found, and the body as a whole was not a number either.
  if (at == 0) return err(ErrorCode::Num);
  if (!finite_decimal(body.substr(0, at), out.re)) return err(ErrorCode::Num);
  // The coefficient keeps its sign: "3-4i" splits at 1 into "3" and "-4", and "3+i" leaves just
  // "+", meaning 1.
  std::string_view coef = body.substr(at);
  if (coef == "+") out.im = 1;
  else if (coef == "-") out.im = -1;
  else if (!finite_decimal(coef, out.im)) return err(ErrorCode::Num);
  // Both parts are finite in every successful parse, which lets imreal and imaginary return them
  // unchecked.
  if (!std::isfinite(out.re) || !std::isfinite(out.im)) return err(ErrorCode::Num);
  return out;
}

// Every value goes through its text form, so numbers and strings obey the same grammar.
Result<ComplexNumber, ErrorCode> complex_parse(const Value& v) {
  auto t = value_to_text(v);
  if (!t) return err(t.error());
  return complex_parse_text(*t);
}

CalcResult complex_format(double re, double im, char letter) {
  // The common gate for the complex results: overflow or NaN from the arithmetic ends here, so
  // callers need no check of their own.
  if (!std::isfinite(re) || !std::isfinite(im)) return ErrorCode::Num;
  // A real result loses its letter, so when read again it fits with either "i" or "j".
  if (im == 0) return Value::text(number_to_text(re));
  // The coefficient is written without its sign, which is added below, and a 1 is left out: 3 and
  // -1 give "3-i".
  std::string coef = std::fabs(im) == 1 ? std::string() : number_to_text(std::fabs(im));
  std::string out;
  if (re != 0) out = number_to_text(re);
  // A plus is needed only after a written real part, so 0 and 2 give "2i" rather than "+2i".
  if (im < 0) out += '-';
  else if (re != 0) out += '+';
  out += coef;
  out += letter;
  return Value::text(out);
}

// ---- construction and parts -------------------------------------------------

CalcResult complex_fn(const EvalContext& ctx, Args args) {
  if (auto e = first_arg_error(ctx, args)) return *e;
  auto re = number_arg(ctx, args[0]);
  if (!re) return re.error();
  auto im = number_arg(ctx, args[1]);
  if (!im) return im.error();
  char letter = 'i';
  if (args.size() > 2) {
    auto t = text_arg(ctx, args[2]);
    if (!t) return t.error();
    std::string_view s = unicode::trim_white_space(*t);
    // Case matters, and empty text is refused too. The letter is checked even if the imaginary
    // part is 0 and it would not be written.
    if (s != "i" && s != "j") return ErrorCode::Value;
    letter = s[0];
  }
  return complex_format(*re, *im, letter);
}

CalcResult imreal(const EvalContext& ctx, Args args) {
  auto z = complex_arg(ctx, args[0]);
  if (!z) return z.error();
  return Value::number(z->re);
}

CalcResult imaginary(const EvalContext& ctx, Args args) {
  auto z = complex_arg(ctx, args[0]);
  if (!z) return z.error();
  return Value::number(z->im);
}

CalcResult imconjugate(const EvalContext& ctx, Args args) {
  return unary(ctx, args, false, [](Cx z) -> Result<Cx, ErrorCode> { return Cx{z.re, -z.im}; });
}

CalcResult imabs(const EvalContext& ctx, Args args) {
  auto z = complex_arg(ctx, args[0]);
  if (!z) return z.error();
  // std::hypot avoids overflow in the squares, but the length itself can exceed a double when both
  // parts are near the limit; number_result then gives "#NUM!".
  return number_result(std::hypot(z->re, z->im));
}

CalcResult imargument(const EvalContext& ctx, Args args) {
  auto z = complex_arg(ctx, args[0]);
  if (!z) return z.error();
  // Zero has no angle, yet std::atan2 would return one, so it is stopped first.
  if (z->re == 0 && z->im == 0) return ErrorCode::Div0;
  return number_result(std::atan2(z->im, z->re));
}

// ---- arithmetic ---------------------------------------------------------------

CalcResult imsum(const EvalContext& ctx, Args args) {
  return fold(ctx, args, Cx{0, 0}, [](Cx acc, Cx z) { return Cx{acc.re + z.re, acc.im + z.im}; });
}

CalcResult improduct(const EvalContext& ctx, Args args) {
  // Starts from 1 + 0i, the value that leaves the first factor unchanged.
  return fold(ctx, args, Cx{1, 0}, mul);
}

CalcResult imsub(const EvalContext& ctx, Args args) {
  auto z = complex_arg(ctx, args[0]);
  if (!z) return z.error();
  auto w = complex_arg(ctx, args[1]);
  if (!w) return w.error();
  // Checked after both operands are read, so a read error in either one comes before a letter
  // conflict.
  auto letter = join_letters(z->suffix, w->suffix);
  if (!letter) return letter.error();
  return complex_format(z->re - w->re, z->im - w->im, letter_of(*letter));
}

CalcResult imdiv(const EvalContext& ctx, Args args) {
  auto z = complex_arg(ctx, args[0]);
  if (!z) return z.error();
  auto w = complex_arg(ctx, args[1]);
  if (!w) return w.error();
  // A zero divisor is reported before a letter conflict.
  auto q = divide(Cx{z->re, z->im}, Cx{w->re, w->im});
  if (!q) return q.error();
  auto letter = join_letters(z->suffix, w->suffix);
  if (!letter) return letter.error();
  return complex_format(q->re, q->im, letter_of(*letter));
}

CalcResult impower(const EvalContext& ctx, Args args) {
  if (auto e = first_arg_error(ctx, args)) return *e;
  auto z = complex_arg(ctx, args[0]);
  if (!z) return z.error();
  auto n = number_arg(ctx, args[1]);
  if (!n) return n.error();
  char letter = letter_of(z->suffix);
  double x = z->re, y = z->im;
  // Handled first because neither path below suits zero: the inverse would divide by 0 and the
  // logarithm would be infinite. Exponent 0 gives "#NUM!" here, not 1.
  if (x == 0 && y == 0) {
    if (*n > 0) return complex_format(0, 0, letter);
    return ErrorCode::Num;
  }
  // The bound keeps the cast and the negation of k well within 64 bits; larger whole exponents
  // take the logarithm path.
  if (*n == std::trunc(*n) && std::fabs(*n) <= 2147483647.0) {
    // Whole exponents by repeated squaring: exact for Gaussian integers.
    auto k = static_cast<std::int64_t>(*n);
    Cx b{x, y};
    // A negative power inverts the base once and then raises it to the positive exponent. For 2i
    // and -1, m is 4 and b becomes -0.5i.
    if (k < 0) {
      double m = x * x + y * y;
      if (m == 0) return ErrorCode::Div0;
      b = Cx{x / m, -y / m};
      k = -k;
    }
    Cx r{1, 0};
    // Each set bit of k multiplies in the current square. For i and k = 3, r becomes i, b becomes
    // -1, then r becomes -i. The last squaring of b is not used, so its overflow does no harm.
    while (k != 0) {
      if (k & 1) r = mul(r, b);
      b = mul(b, b);
      k >>= 1;
    }
    return complex_format(r.re, r.im, letter);
  }
  // Polar form: the length is raised through its logarithm and the angle multiplied. Rounding
  // shows here, so -1 to the power 0.5 has a tiny nonzero real part.
  double L = std::log(std::hypot(x, y)) * *n;
  double T = std::atan2(y, x) * *n;
  double r = std::exp(L);
  return complex_format(std::cos(T) * r, std::sin(T) * r, letter);
}

CalcResult imsqrt(const EvalContext& ctx, Args args) {
  return unary(ctx, args, false, [](Cx z) -> Result<Cx, ErrorCode> {
    double r = std::hypot(z.re, z.im);
    if (r == 0) return Cx{0, 0};
    // Half-angle form of the principal root: 3+4i has r = 5, giving s = 2 and t = 1, hence 2+i.
    double s = std::sqrt((z.re + r) * 0.5);
    double t = std::sqrt((r - z.re) * 0.5);
    // The root's real part is never negative, so the sign of the input's imaginary part goes to t.
    // A negative real such as -4 reaches the last return as 2i.
    if (z.im < 0) return Cx{s, -t};
    if (z.im == 0 && z.re >= 0) return Cx{s, 0};
    return Cx{s, t};
  });
}

CalcResult imexp(const EvalContext& ctx, Args args) {
  return unary(ctx, args, true, [](Cx z) -> Result<Cx, ErrorCode> {
    double e = std::exp(z.re);
    return Cx{std::cos(z.im) * e, e * std::sin(z.im)};
  });
}

namespace {

// Principal logarithm: the log of the length, and the angle from atan2. Dividing both parts by the
// natural log of another base changes the base; 1 leaves them as they are.
Result<Cx, ErrorCode> cln(Cx z, double divisor) {
  if (z.re == 0 && z.im == 0) return err(ErrorCode::Num);
  double re = std::log(std::hypot(z.re, z.im));
  double im = std::atan2(z.im, z.re);
  if (divisor != 1) {
    re /= divisor;
    im /= divisor;
  }
  return Cx{re, im};
}

}  // namespace

CalcResult imln(const EvalContext& ctx, Args args) {
  return unary(ctx, args, false, [](Cx z) { return cln(z, 1); });
}

CalcResult imlog10(const EvalContext& ctx, Args args) {
  return unary(ctx, args, false, [](Cx z) { return cln(z, 2.302585092994046); });
}

CalcResult imlog2(const EvalContext& ctx, Args args) {
  return unary(ctx, args, false, [](Cx z) { return cln(z, 0.6931471805599453); });
}

// ---- circular and hyperbolic ------------------------------------------------

CalcResult imsin(const EvalContext& ctx, Args args) {
  return unary(ctx, args, false, [](Cx z) -> Result<Cx, ErrorCode> { return csin(z); });
}

CalcResult imcos(const EvalContext& ctx, Args args) {
  return unary(ctx, args, false, [](Cx z) -> Result<Cx, ErrorCode> { return ccos(z); });
}

CalcResult imtan(const EvalContext& ctx, Args args) {
  // A cosine whose squared magnitude is 0 is reported by divide as "#DIV/0!".
  return unary(ctx, args, false, [](Cx z) { return divide(csin(z), ccos(z)); });
}

CalcResult imsinh(const EvalContext& ctx, Args args) {
  // Asks for the pre-check, unlike imsin, imcos and imtan; the flag is chosen per function and
  // decides which error wins.
  return unary(ctx, args, true, [](Cx z) -> Result<Cx, ErrorCode> { return csinh(z); });
}

CalcResult imcosh(const EvalContext& ctx, Args args) {
  return unary(ctx, args, true, [](Cx z) -> Result<Cx, ErrorCode> { return ccosh(z); });
}

CalcResult imcot(const EvalContext& ctx, Args args) {
  return unary(ctx, args, true, [](Cx z) -> Result<Cx, ErrorCode> {
    Cx s = csin(z);
    // Without this test, divide would report an exactly zero sine as "#DIV/0!". That error remains
    // for a nonzero sine whose squares underflow.
    if (s.re == 0 && s.im == 0) return err(ErrorCode::Num);
    return divide(ccos(z), s);
  });
}

CalcResult imcsc(const EvalContext& ctx, Args args) {
  // An argument of 0 makes the sine exactly zero, so reciprocal answers "#NUM!"; imcsch does the
  // same through csinh.
  return unary(ctx, args, true, [](Cx z) { return reciprocal(csin(z)); });
}

CalcResult imsec(const EvalContext& ctx, Args args) {
  return unary(ctx, args, true, [](Cx z) { return reciprocal(ccos(z)); });
}

CalcResult imcsch(const EvalContext& ctx, Args args) {
  return unary(ctx, args, true, [](Cx z) { return reciprocal(csinh(z)); });
}

CalcResult imsech(const EvalContext& ctx, Args args) {
  return unary(ctx, args, true, [](Cx z) { return reciprocal(ccosh(z)); });
}

}  // namespace movir::calc::eng
