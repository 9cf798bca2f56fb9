/*
 * Turns a finite number into text, following a format pattern or a count of decimals. The pattern
 * is trimmed, "general" is handed to number_to_text, and the rest is decoded to code points and
 * classed as a date-time or a number format. Both kinds are first split into tokens, then rendered
 * token by token into a length-checked output. A fixed-decimals request is rewritten as a number
 * pattern and takes the same path. Malformed patterns and overlong results give Value, non-finite
 * numbers Num.
 */
#include "calc/functions/format_code.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "calc/coerce.h"
#include "calc/functions/financial/serials.h"
#include "util/ascii.h"
#include "util/shortest.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace movir::calc {

namespace {

// Output under construction, counted in code points so a result past the
// text limit is refused before it grows any further.
class Out {
 public:
  // A refusal leaves the count raised while the text is unchanged, so callers drop the whole
  // output after one failure.
  bool add(std::string_view s) {
    chars_ += count_chars(s);
    if (!text_fits(chars_)) return false;
    text_ += s;
    return true;
  }
  bool add_cp(char32_t cp) {
    if (!text_fits(++chars_)) return false;
    utf8::append_code_point(text_, cp);
    return true;
  }
  // Hands out a reference so that the renderers can move the finished text out.
  std::string& text() { return text_; }

 private:
  std::string text_;
  std::uint64_t chars_ = 0;
};

std::u32string decode_all(std::string_view s) {
  std::u32string out;
  // The byte count is an upper limit for the number of code points, so one allocation is enough.
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(utf8::decode_next(s, pos));
  return out;
}

// Reads a quoted literal starting at the opening quote `i`; "" inside stands
// for one quote. Leaves `i` after the closing quote; false when never closed.
bool read_quoted(std::u32string_view f, std::size_t& i, std::u32string& lit) {
  // The text is appended to `lit`, so a quoted part joins literal characters already gathered:
  // "a""b" adds a"b.
  ++i;
  for (;;) {
    if (i >= f.size()) return false;
    if (f[i] == '"') {
      if (i + 1 < f.size() && f[i + 1] == '"') {
        lit.push_back('"');
        i += 2;
        continue;
      }
      ++i;
      return true;
    }
    lit.push_back(f[i++]);
  }
}

// ---------------------------------------------------------------------------
// Digits of a rounded value

// Decimal digits of a finite b >= 0 as 0.d1...dn x 10^e, at most 15
// significant digits (rounded half up on the sixteenth), no trailing zeros.
// Zero has no digits and e = 1.
struct Decimal {
  // Significant digits without the point, whose place is in e: 12.5 is "125" with e = 2, and 0.05
  // is "5" with e = -1.
  std::string digits;
  int e = 1;
};

// Works on the shortest digits that identify the double, so binary noise disappears at the
// sixteenth digit: 0.30000000000000004 becomes "3" with e = 0.
Decimal decimal_of(double b) {
  Decimal d;
  if (b == 0) return d;
  shortest::Digits s = shortest::decompose(b);
  d.digits.assign(s.digits, std::size_t(s.count));
  d.e = s.point;
  // Leading zeros carry no significance; dropping one moves the point, so e falls by one for each.
  std::size_t lead = d.digits.find_first_not_of('0');
  if (lead == std::string::npos) return Decimal{};
  d.digits.erase(0, lead);
  d.e -= int(lead);
  if (d.digits.size() > 15) {
    bool up = d.digits[15] >= '5';
    d.digits.resize(15);
    if (up) {
      // Carries through trailing nines. If all fifteen are nines, the value becomes a single 1 one
      // place higher, hence the rise in e.
      int i = 14;
      while (i >= 0 && d.digits[std::size_t(i)] == '9') d.digits[std::size_t(i--)] = '0';
      if (i >= 0) {
        ++d.digits[std::size_t(i)];
      } else {
        d.digits = "1";
        ++d.e;
      }
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.e = 1;
  return d;
}

// ---------------------------------------------------------------------------
// Number formats

struct Group {
  // Commas stay among the placeholders, but their position has no effect: one anywhere turns on
  // grouping by threes.
  std::string int_pattern;   // '0', '#', ','
  std::string frac_pattern;  // '0', '#'
  bool point = false;
  // Each percent sign multiplies the value by 100 and is printed after the digits, wherever it
  // stood in the group.
  int percents = 0;
  // Commas right after the last digit placeholder divide the number by 1,000
  // each ("#,##0," shows thousands); while the tokenizer reads a group they
  // wait in `pending_commas` until a later placeholder makes them separators.
  int thousands = 0;
  int pending_commas = 0;
  // Tells whether a comma has to wait in `pending_commas` or is already known to be a separator; a
  // point or a percent sign clears it.
  bool after_placeholder = false;
  // Exponent ("E+00"): letter as written, sign rule, minimum digits.
  bool exponent = false;
  char32_t exp_letter = 'E';
  bool exp_always_sign = true;
  int exp_zeros = 0;

  bool has_placeholders() const { return !int_pattern.empty() || !frac_pattern.empty(); }
  int min_int() const { return int(std::count(int_pattern.begin(), int_pattern.end(), '0')); }
  // Commas are not counted, because this number sets the exponent step in render_exponent.
  int int_placeholders() const { return int(int_pattern.size() - std::count(int_pattern.begin(), int_pattern.end(), ',')); }
  bool grouping() const { return int_pattern.find(',') != std::string::npos; }
  int frac_places() const { return int(frac_pattern.size()); }
  int min_frac() const { return int(std::count(frac_pattern.begin(), frac_pattern.end(), '0')); }
};

// `is_group` says which of the two members holds the content; the other stays empty.
struct Token {
  bool is_group = false;
  std::u32string literal;
  Group group;
};

// At most one of the open group and the gathered literal holds content at a time: starting one
// closes the other, which keeps the tokens in pattern order. A literal between digits therefore
// starts a second group, and each group shows the whole value: 5 under "0-0" is "5-5".
Result<std::vector<Token>, ErrorCode> tokenize_number(std::u32string_view f) {
  std::vector<Token> tokens;
  std::u32string lit;
  std::optional<Group> open;
  // Commas that turned out not to end the digits: thousands separators, which
  // the fraction cannot hold.
  auto separate = [](Group& g) -> bool {
    // Called when more of the number follows the commas. In "#,##0" the comma waits until the next
    // # arrives and makes it a separator.
    if (g.pending_commas == 0) return true;
    if (g.point) return false;
    g.int_pattern.append(std::size_t(g.pending_commas), ',');
    g.pending_commas = 0;
    return true;
  };
  auto close_group = [&] {
    if (open) {
      // Commas still waiting at the end of the group have no placeholder after them, so they
      // become divisions by 1,000.
      open->thousands = open->pending_commas;
      open->pending_commas = 0;
      tokens.push_back(Token{true, {}, std::move(*open)});
    }
    open.reset();
  };
  auto flush_literal = [&] {
    if (!lit.empty()) tokens.push_back(Token{false, std::move(lit), {}});
    // Needed after the move, which leaves the string in an unspecified state.
    lit.clear();
  };
  auto group = [&]() -> Group& {
    flush_literal();
    if (!open) open.emplace();
    return *open;
  };
  for (std::size_t i = 0; i < f.size();) {
    char32_t c = f[i];
    switch (c) {
      case '"':
        close_group();
        if (!read_quoted(f, i, lit)) return err(ErrorCode::Value);
        continue;
      case '\\':
        close_group();
        if (i + 1 >= f.size()) return err(ErrorCode::Value);
        lit.push_back(f[i + 1]);
        i += 2;
        continue;
      case '0':
      case '#': {
        Group& g = group();
        if (!separate(g)) return err(ErrorCode::Value);
        (g.point ? g.frac_pattern : g.int_pattern).push_back(char(c));
        g.after_placeholder = true;
        break;
      }
      case ',': {
        Group& g = group();
        if (g.after_placeholder) {
          ++g.pending_commas;
          break;
        }
        // A comma directly after the point cannot scale or separate anything. Before the first
        // digit it counts as a separator.
        if (g.point) return err(ErrorCode::Value);
        g.int_pattern.push_back(',');
        break;
      }
      case '.': {
        Group& g = group();
        if (g.point || !separate(g)) return err(ErrorCode::Value);
        g.point = true;
        g.after_placeholder = false;
        break;
      }
      case '%': {
        Group& g = group();
        ++g.percents;
        g.after_placeholder = false;
        break;
      }
      case 'E':
      case 'e':
        // E is an exponent only with a sign after it; otherwise it closes the group and is copied
        // as a letter. Commas waiting before the exponent become separators, so an exponent group
        // is never scaled by thousands.
        if (i + 1 < f.size() && (f[i + 1] == '+' || f[i + 1] == '-')) {
          // An exponent belongs to the digits right before it.
          if (!open || !open->has_placeholders() || !separate(*open)) return err(ErrorCode::Value);
          open->exponent = true;
          open->exp_letter = c;
          open->exp_always_sign = f[i + 1] == '+';
          i += 2;
          while (i < f.size() && (f[i] == '0' || f[i] == '#')) open->exp_zeros += f[i++] == '0';
          close_group();
          continue;
        }
        close_group();
        lit.push_back(c);
        break;
      // These characters are accepted only inside quotes or after a backslash.
      case '*':
      case '/':
      case ';':
      case '?':
      case '@':
      case '[':
      case ']':
      case '_':
        return err(ErrorCode::Value);
      default:
        close_group();
        lit.push_back(c);
        break;
    }
    ++i;
  }
  flush_literal();
  close_group();
  return tokens;
}

// Expects digits only. The first chunk takes the remainder: 1234567 has 7 % 3 = 1, giving 1, then
// ,234 and ,567.
void group_thousands(std::string& digits) {
  if (digits.size() <= 3) return;
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  std::size_t first = digits.size() % 3;
  if (first == 0) first = 3;
  out.append(digits, 0, first);
  for (std::size_t i = first; i < digits.size(); i += 3) out.append(",").append(digits, i, 3);
  digits = std::move(out);
}

// Fraction digits cut or padded to `places`, then trailing zeros dropped
// down to `min_digits`.
void shape_fraction(std::string& frac, int places, int min_digits) {
  // This cut does not round, so callers must have rounded the value to `places` beforehand.
  if (int(frac.size()) > places) frac.resize(std::size_t(places));
  frac.append(std::size_t(places) - frac.size(), '0');
  while (int(frac.size()) > min_digits && frac.back() == '0') frac.pop_back();
}

void shape_integer(std::string& digits, int min_digits) {
  if (min_digits > 0) {
    if (int(digits.size()) < min_digits) digits.insert(0, std::size_t(min_digits) - digits.size(), '0');
  } else {
    // With no 0 placeholder a zero integer part vanishes, so 0.5 under "#.0" shows as .5.
    std::size_t lead = digits.find_first_not_of('0');
    digits.erase(0, lead == std::string::npos ? digits.size() : lead);
  }
}

// Ties move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
double round_half_away(double y) { return std::round(y); }

// Rounds the value, then cuts its decimal digits at the point. 1234.5 under "#,##0.00" has digits
// "12345" and e = 4, so it splits into 1234 and 5 and comes out as 1,234.50.
Result<std::string, ErrorCode> render_plain(const Group& g, double a) {
  int f = g.frac_places();
  double b;
  if (f > 0) {
    double r = std::pow(10.0, f);
    b = round_half_away(a * r);
    // When scaling overflows, the value is rounded to a whole number instead, so a large but
    // finite input still gives a result.
    b = std::isfinite(b) ? b / r : round_half_away(a);
  } else {
    b = round_half_away(a);
  }
  if (!std::isfinite(b)) return err(ErrorCode::Num);
  Decimal d = decimal_of(b);
  const int n = int(d.digits.size());
  std::string int_digits, frac_digits;
  // The value is below 1: 0.05 has e = -1, which puts one zero in front of its digit 5.
  if (d.e <= 0) {
    frac_digits.assign(std::size_t(-d.e), '0');
    frac_digits += d.digits;
  } else if (d.e < n) {
    int_digits = d.digits.substr(0, std::size_t(d.e));
    frac_digits = d.digits.substr(std::size_t(d.e));
  } else {
    // Whole numbers get back the zeros that decimal_of dropped: "12" with e = 4 is 1200. Zero,
    // with no digits and e = 1, becomes "0".
    int_digits = d.digits;
    int_digits.append(std::size_t(d.e - n), '0');
  }
  shape_integer(int_digits, g.min_int());
  if (g.grouping()) group_thousands(int_digits);
  shape_fraction(frac_digits, f, g.min_frac());
  std::string out = std::move(int_digits);
  if (!frac_digits.empty()) out.append(".").append(frac_digits);
  out.append(std::size_t(g.percents), '%');
  return out;
}

// Scientific form: the exponent is a multiple of the integer placeholders
// (one for "0.00E+00", three for "##0.0E+0"); the mantissa is rounded on its
// decimal digits, a carry moving the exponent on by one step.
Result<std::string, ErrorCode> render_exponent(const Group& g, double a) {
  // Without integer placeholders the count is 0, and the division by the step needs at least 1.
  const int step = std::max(1, g.int_placeholders());
  const int f = g.frac_places();
  Decimal d = decimal_of(a);
  long exp = 0;
  std::string int_digits, frac_digits;
  if (!d.digits.empty()) {
    long e0 = d.e - 1;  // floor(log10(a))
    // Rounds e0 down to a multiple of the step for negative exponents too: with step 3, 4 gives 3
    // and -1 gives -3.
    exp = (e0 >= 0 ? e0 / step : -((-e0 + step - 1) / step)) * step;
    // Mantissa digits d1..dn with (e0 - exp + 1) of them before the point.
    std::string digits = d.digits;
    // Lies between 1 and the step. 12345 under "##0.0E+0" has e0 = 4 and exp = 3, so two digits go
    // before the point and the result is 12.3E+3.
    int int_count = int(e0 - exp + 1);
    if (int(digits.size()) < int_count + f) digits.append(std::size_t(int_count + f) - digits.size(), '0');
    bool up = int(digits.size()) > int_count + f && digits[std::size_t(int_count + f)] >= '5';
    digits.resize(std::size_t(int_count + f));
    if (up) {
      int i = int(digits.size()) - 1;
      while (i >= 0 && digits[std::size_t(i)] == '9') digits[std::size_t(i--)] = '0';
      if (i >= 0) {
        ++digits[std::size_t(i)];
      } else {
        digits.insert(0, "1");
        ++int_count;
      }
    }
    if (int_count > step) {
      // Carried into a new step: 9.99 -> 10.0 becomes 1.00 and exp + step.
      exp += step;
      int_count -= step;
      digits.resize(std::size_t(int_count + f));
    }
    int_digits = digits.substr(0, std::size_t(int_count));
    frac_digits = digits.substr(std::size_t(int_count));
  }
  shape_integer(int_digits, g.min_int());
  shape_fraction(frac_digits, f, g.min_frac());
  std::string out = std::move(int_digits);
  if (!frac_digits.empty()) out.append(".").append(frac_digits);
  utf8::append_code_point(out, g.exp_letter);
  // A negative exponent shows its sign under both E+ and E-; a plus appears only under E+.
  if (exp < 0)
    out.push_back('-');
  else if (g.exp_always_sign)
    out.push_back('+');
  std::string ed = std::to_string(exp < 0 ? -exp : exp);
  if (int(ed.size()) < g.exp_zeros) ed.insert(0, std::size_t(g.exp_zeros) - ed.size(), '0');
  out += ed;
  out.append(std::size_t(g.percents), '%');
  return out;
}

Result<std::string, ErrorCode> format_number(double x, std::u32string_view f) {
  auto tokens = tokenize_number(f);
  if (!tokens) return err(tokens.error());
  bool any = false;
  for (const Token& t : *tokens) any = any || (t.is_group && t.group.has_placeholders());
  // A pattern of literals, commas, points or percent signs alone has nowhere to show the number.
  if (!any) return err(ErrorCode::Value);

  const double v = std::fabs(x);
  Out out;
  // The sign leads the whole output, ahead of any literal: -5 under "$0" is -$5. The groups then
  // see only the magnitude.
  if (x < 0 && !out.add("-")) return err(ErrorCode::Value);
  for (const Token& t : *tokens) {
    if (!t.is_group) {
      for (char32_t c : t.literal)
        if (!out.add_cp(c)) return err(ErrorCode::Value);
      continue;
    }
    // Scaling is worked out afresh for each group, so a percent sign or trailing comma in one does
    // not affect another.
    double a = std::pow(100.0, t.group.percents) * v;
    if (t.group.thousands > 0) a /= std::pow(1000.0, t.group.thousands);
    if (!std::isfinite(a)) return err(ErrorCode::Num);
    auto piece = t.group.exponent ? render_exponent(t.group, a) : render_plain(t.group, a);
    if (!piece) return err(piece.error());
    if (!out.add(*piece)) return err(ErrorCode::Value);
  }
  return std::move(out.text());
}

// ---------------------------------------------------------------------------
// Date-time formats

enum class Code {
  Literal,
  Year2,
  Year4,
  MonthOrMinute,   // m
  MonthOrMinute2,  // mm
  MonthAbbr,
  MonthName,
  MonthInitial,
  Day,
  Day2,
  DayAbbr,
  DayName,
  Hour,
  Hour2,
  Minute,
  Minute2,
  Second,
  Second2,
  Fraction,  // width: digits after the point, which it shows too
  Marker,    // width: 0 "AM/PM", 1 "am/pm", 2 "A/P", 3 "a/p"
  ElapsedHours,
  ElapsedMinutes,
  ElapsedSeconds,
};

struct DateToken {
  Code code = Code::Literal;
  // Meaning depends on the code: shown digits for Fraction, marker style for Marker, minimum
  // digits for the elapsed codes. The other codes leave it at 0.
  int width = 0;
  std::u32string literal;
};

// Folds ASCII letters only; other code points pass unchanged.
char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The marker at `i`: 0 "AM/PM", 1 "am/pm", 2 "A/P", 3 "a/p"; -1 none.
int marker_at(std::u32string_view f, std::size_t i) {
  // Matching is case-sensitive, so a mixed form such as "Am/Pm" is no marker. `i` must not lie
  // past the end, or substr throws.
  static constexpr std::u32string_view kMarkers[] = {U"AM/PM", U"am/pm", U"A/P", U"a/p"};
  for (int k = 0; k < 4; ++k)
    if (f.substr(i, kMarkers[k].size()) == kMarkers[k]) return k;
  return -1;
}

std::size_t marker_length(int k) { return k < 2 ? 5 : 3; }

// The letter repeated inside "[...]" at `i` when it is h, m or s; 0 otherwise.
char32_t elapsed_letter(std::u32string_view f, std::size_t i, std::size_t& len) {
  // The shortest form, "[h]", takes three characters. The letters inside must all be the same one,
  // in either case, and `len` includes both brackets.
  if (i + 2 >= f.size() + 0 || f[i] != '[') return 0;
  char32_t c = lower(f[i + 1]);
  if (c != 'h' && c != 'm' && c != 's') return 0;
  std::size_t j = i + 1;
  while (j < f.size() && lower(f[j]) == c) ++j;
  if (j >= f.size() || f[j] != ']') return 0;
  len = j - i + 1;
  return c;
}

// One date letter outside quotes and escapes makes the whole pattern a date-time format, so words
// with y, m, d, h or s in a number pattern have to be quoted.
bool is_date_time_format(std::u32string_view f) {
  for (std::size_t i = 0; i < f.size(); ++i) {
    char32_t c = f[i];
    if (c == '"') {
      std::u32string ignored;
      // An unclosed quote is sent down the number path, whose tokenizer meets the same quote and
      // reports Value.
      if (!read_quoted(f, i, ignored)) return false;
      // Offsets the loop's own increment, since read_quoted already stands past the closing quote.
      --i;
      continue;
    }
    if (c == '\\') {
      ++i;
      continue;
    }
    switch (lower(c)) {
      case 'y':
      case 'm':
      case 'd':
      case 'h':
      case 's':
        return true;
      default:
        break;
    }
    std::size_t len = 0;
    // The marker test matters for "A/P", which holds none of the letters above.
    if (marker_at(f, i) >= 0 || elapsed_letter(f, i, len) != 0) return true;
  }
  return false;
}

// Works in two passes: the first splits the pattern and leaves m and mm undecided, the second
// settles them from their neighbours, which needs the complete token list.
Result<std::vector<DateToken>, ErrorCode> tokenize_date(std::u32string_view f) {
  std::vector<DateToken> tokens;
  auto literal = [&](char32_t c) {
    if (tokens.empty() || tokens.back().code != Code::Literal) tokens.push_back(DateToken{});
    tokens.back().literal.push_back(c);
  };
  auto run = [&](std::size_t i) {
    std::size_t j = i;
    while (j < f.size() && lower(f[j]) == lower(f[i])) ++j;
    return j - i;
  };
  for (std::size_t i = 0; i < f.size();) {
    char32_t c = f[i];
    if (c == '"') {
      std::u32string lit;
      if (!read_quoted(f, i, lit)) return err(ErrorCode::Value);
      for (char32_t l : lit) literal(l);
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= f.size()) return err(ErrorCode::Value);
      literal(f[i + 1]);
      i += 2;
      continue;
    }
    // Tested before single letters; otherwise the M in "AM/PM" would be read as a month.
    if (int k = marker_at(f, i); k >= 0) {
      tokens.push_back(DateToken{Code::Marker, k, {}});
      i += marker_length(k);
      continue;
    }
    std::size_t len = 0;
    if (char32_t e = elapsed_letter(f, i, len)) {
      Code code = e == 'h' ? Code::ElapsedHours : e == 'm' ? Code::ElapsedMinutes : Code::ElapsedSeconds;
      // The brackets are not counted: "[h]" asks for at least one digit, "[hh]" or longer for two.
      tokens.push_back(DateToken{code, len - 2 >= 2 ? 2 : 1, {}});
      i += len;
      continue;
    }
    std::size_t n = 0;
    switch (lower(c)) {
      case 'y':
        n = run(i);
        tokens.push_back(DateToken{n <= 2 ? Code::Year2 : Code::Year4, 0, {}});
        break;
      case 'm':
        n = run(i);
        // Four letters, or more than five, give the full month name.
        tokens.push_back(DateToken{n == 1   ? Code::MonthOrMinute
                                   : n == 2 ? Code::MonthOrMinute2
                                   : n == 3 ? Code::MonthAbbr
                                   : n == 5 ? Code::MonthInitial
                                            : Code::MonthName,
                                   0,
                                   {}});
        break;
      case 'd':
        n = run(i);
        tokens.push_back(DateToken{n == 1 ? Code::Day : n == 2 ? Code::Day2 : n == 3 ? Code::DayAbbr : Code::DayName, 0, {}});
        break;
      case 'h':
        n = run(i);
        tokens.push_back(DateToken{n == 1 ? Code::Hour : Code::Hour2, 0, {}});
        break;
      case 's':
        n = run(i);
        tokens.push_back(DateToken{n == 1 ? Code::Second : Code::Second2, 0, {}});
        break;
      // Digit placeholders are refused here, so one pattern cannot mix date codes with a number
      // format.
      case '0':
      case '#':
      case '?':
      case '%':
      case ';':
      case '@':
      case '*':
      case '_':
      case '[':
      case ']':
        return err(ErrorCode::Value);
      case '.': {
        // ".0" to ".000" right after a seconds code shows its fraction.
        bool after_seconds = !tokens.empty() && (tokens.back().code == Code::Second ||
                                                 tokens.back().code == Code::Second2 ||
                                                 tokens.back().code == Code::ElapsedSeconds);
        // Takes three zeros at most; a fourth is left for the next turn of the loop, which refuses
        // it.
        std::size_t zeros = 0;
        while (i + 1 + zeros < f.size() && f[i + 1 + zeros] == '0' && zeros < 3) ++zeros;
        if (after_seconds && zeros > 0) {
          tokens.push_back(DateToken{Code::Fraction, int(zeros), {}});
          n = zeros + 1;
        } else {
          literal(c);
          n = 1;
        }
        break;
      }
      default:
        literal(c);
        n = 1;
        break;
    }
    i += n;
  }
  // m and mm are minutes right after an hour or right before a seconds code,
  // literals between not counting.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    Code& code = tokens[i].code;
    if (code != Code::MonthOrMinute && code != Code::MonthOrMinute2) continue;
    bool minute = false;
    // Only the nearest code on each side counts, hence the break. In "h:mm" the hour makes mm
    // minutes; in "mm/dd" neither neighbour does, so it stays a month.
    for (std::size_t j = i; j-- > 0;) {
      if (tokens[j].code == Code::Literal) continue;
      Code p = tokens[j].code;
      minute = p == Code::Hour || p == Code::Hour2 || p == Code::ElapsedHours;
      break;
    }
    for (std::size_t j = i + 1; !minute && j < tokens.size(); ++j) {
      if (tokens[j].code == Code::Literal) continue;
      Code n = tokens[j].code;
      minute = n == Code::Second || n == Code::Second2 || n == Code::ElapsedSeconds;
      break;
    }
    if (minute) code = code == Code::MonthOrMinute ? Code::Minute : Code::Minute2;
  }
  return tokens;
}

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Pads but never shortens: 7 at width 2 is 07, while 123 stays 123.
std::string padded(std::int64_t v, int width) {
  std::string s = std::to_string(v);
  if (int(s.size()) < width) s.insert(0, std::size_t(width) - s.size(), '0');
  return s;
}

// Rounds the value once to whole time units, derives the date and clock fields from that single
// integer, then prints the tokens.
Result<std::string, ErrorCode> format_date_time(double x, std::u32string_view f, bool date1904) {
  auto parsed = tokenize_date(f);
  if (!parsed) return err(parsed.error());
  const std::vector<DateToken>& tokens = *parsed;
  int places = 0;
  bool elapsed = false, marker = false;
  for (const DateToken& t : tokens) {
    if (t.code == Code::Fraction) places = std::max(places, t.width);
    elapsed = elapsed || t.code == Code::ElapsedHours || t.code == Code::ElapsedMinutes || t.code == Code::ElapsedSeconds;
    marker = marker || t.code == Code::Marker;
  }
  // Only a pattern with an elapsed code can show a negative value: -0.5 under "[h]:mm" is -12:00.
  if (x < 0 && !elapsed) return err(ErrorCode::Value);
  const double v = std::fabs(x);
  const double last_day = max_serial(date1904);
  // Checked before the multiplication below, which keeps the unit count well within 64 bits.
  if (v >= last_day + 1) return err(ErrorCode::Value);

  // Rounded once, to the second or to the fraction shown.
  std::int64_t per_second = 1;
  for (int i = 0; i < places; ++i) per_second *= 10;
  const std::int64_t per_day = 86400 * per_second;
  // Rounding before the split lets a carry reach the date: 0.999999 shown to the second is 86400
  // units, so day 1 at 00:00:00 rather than a sixtieth second.
  const auto units = static_cast<std::int64_t>(std::round(v * double(per_day)));
  const std::int64_t day = units / per_day;
  // The carry can also step past the last valid day, so the limit is tested again.
  if (double(day) > last_day) return err(ErrorCode::Value);
  const std::int64_t in_day = units % per_day;
  const std::int64_t secs = in_day / per_second, frac = in_day % per_second;
  const std::int64_t hour = secs / 3600, minute = secs / 60 % 60, second = secs % 60;
  const CivilDate date = serial_to_ymd(double(day), date1904);
  // 0 is Sunday, matching kDayNames. In the 1900 system serial 61, 1900-03-01, gives 67 % 7 = 4, a
  // Thursday; in the 1904 system serial 0 gives 5, a Friday.
  const std::int64_t weekday = (day + (date1904 ? 5 : 6)) % 7;

  Out out;
  if (x < 0 && !out.add("-")) return err(ErrorCode::Value);
  for (const DateToken& t : tokens) {
    std::string piece;
    switch (t.code) {
      case Code::Literal:
        for (char32_t c : t.literal)
          if (!out.add_cp(c)) return err(ErrorCode::Value);
        continue;
      case Code::Year2: piece = padded(date.year % 100, 2); break;
      case Code::Year4: piece = padded(date.year, 4); break;
      // An m still undecided after tokenize_date is a month.
      case Code::MonthOrMinute: piece = std::to_string(date.month); break;
      case Code::MonthOrMinute2: piece = padded(date.month, 2); break;
      case Code::MonthAbbr: piece = std::string(kMonthNames[date.month - 1], 3); break;
      case Code::MonthName: piece = kMonthNames[date.month - 1]; break;
      case Code::MonthInitial: piece = std::string(kMonthNames[date.month - 1], 1); break;
      case Code::Day: piece = std::to_string(date.day); break;
      case Code::Day2: piece = padded(date.day, 2); break;
      case Code::DayAbbr: piece = std::string(kDayNames[weekday], 3); break;
      case Code::DayName: piece = kDayNames[weekday]; break;
      case Code::Hour:
      case Code::Hour2: {
        // A marker anywhere in the pattern switches every plain hour code to the 12-hour clock: 0
        // and 12 show as 12, 13 as 1.
        std::int64_t h = marker ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
        piece = padded(h, t.code == Code::Hour2 ? 2 : 1);
        break;
      }
      case Code::Minute: piece = std::to_string(minute); break;
      case Code::Minute2: piece = padded(minute, 2); break;
      case Code::Second: piece = std::to_string(second); break;
      case Code::Second2: piece = padded(second, 2); break;
      case Code::Fraction: {
        std::int64_t shown = frac;
        // The value was rounded for the longest fraction in the pattern; a shorter one drops
        // digits without rounding, so 987 at width 1 shows .9.
        for (int i = t.width; i < places; ++i) shown /= 10;
        piece = "." + padded(shown, t.width);
        break;
      }
      case Code::Marker: {
        static constexpr const char* kText[4][2] = {{"AM", "PM"}, {"am", "pm"}, {"A", "P"}, {"a", "p"}};
        piece = kText[t.width][hour < 12 ? 0 : 1];
        break;
      }
      // Elapsed codes include the days: 1.5 under "[h]" is 1 * 24 + 12 = 36.
      case Code::ElapsedHours: piece = padded(day * 24 + hour, t.width); break;
      case Code::ElapsedMinutes: piece = padded((day * 24 + hour) * 60 + minute, t.width); break;
      case Code::ElapsedSeconds: piece = padded(((day * 24 + hour) * 60 + minute) * 60 + second, t.width); break;
    }
    if (!out.add(piece)) return err(ErrorCode::Value);
  }
  return std::move(out.text());
}

}  // namespace

Result<std::string, ErrorCode> format_text_pattern(double x, std::string_view format, bool date1904) {
  if (!std::isfinite(x)) return err(ErrorCode::Num);
  std::string_view trimmed = unicode::trim_white_space(format);
  // Compared without regard to case, and only when it is the whole trimmed pattern.
  if (ascii::iequals(trimmed, "general")) return number_to_text(x);
  std::u32string f = decode_all(trimmed);
  if (is_date_time_format(f)) return format_date_time(x, f, date1904);
  return format_number(x, f);
}

Result<std::string, ErrorCode> format_fixed_decimals(double x, std::int32_t decimals, bool no_commas) {
  if (!std::isfinite(x)) return err(ErrorCode::Num);
  if (decimals < -127 || decimals > 127) return err(ErrorCode::Value);
  if (decimals < 0) {
    // Negative decimals round to the left of the point: 1234 with -2 becomes 12.34, then 12, then
    // 1200. Scaling back up can overflow, so the result is tested again.
    double scale = std::pow(10.0, -decimals);
    x = round_half_away(x / scale) * scale;
    if (!std::isfinite(x)) return err(ErrorCode::Num);
  }
  std::string code = no_commas ? "0" : "#,##0";
  if (decimals > 0) code.append(".").append(std::size_t(decimals), '0');
  // The pattern built here has no date codes, so the date system passed has no effect.
  return format_text_pattern(x, code, false);
}

}  // namespace movir::calc
