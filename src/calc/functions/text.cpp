// The text family's registrar and its character functions: LEFT, RIGHT,
// MID, LEN, UPPER, LOWER, PROPER, TRIM, CLEAN, EXACT, REPT and T.
//
// Family rules:
// - A character is one Unicode scalar value; LEN alone counts UTF-16 code
//   units. The byte-named twins (LEFTB, LENB, ...) are second names of the
//   same handlers and count exactly as they do.
// - Invalid UTF-8 reads as one U+FFFD per maximal invalid subpart, so
//   positions agree with count_chars and no decoder runs past the end.
// - Arguments are read left to right and the first error wins; range checks
//   on whole numbers come after every argument has been read.
#include <cmath>
#include <string>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/functions/text_family.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace movir::calc {

namespace text {

// Evaluation and conversion can each fail. Either error comes back in the Result, so a handler
// needs one check per argument and can return the error unchanged.
Result<std::string, ErrorCode> text_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  return value_to_text(r.value());
}

// Truncation is toward zero, so 2.9 reads as 2 and -0.5 as -0. Callers test the truncated value:
// LEFT with a count of -0.5 passes the negative check and yields empty text, while MID with a
// start of 0.9 fails as 0.
Result<double, ErrorCode> whole_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  auto n = value_to_number(r.value());
  if (!n) return err(n.error());
  return std::trunc(*n);
}

std::uint64_t saturating_count(double x) {
  // Written as a negated comparison so that NaN gives 0 along with zero and the negatives.
  if (!(x > 0)) return 0;
  // As a double this literal rounds to 2^64, the first value that does not fit. Converting it or
  // anything larger would be undefined behaviour, so it must be caught before the cast.
  if (x >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(x);
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  // Each decoded character uses at least one byte, so the byte count is an upper bound and the
  // loop never reallocates.
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(utf8::decode_next(s, pos));
  return out;
}

// A code point that append_code_point refuses is written as U+FFFD instead of being dropped, so
// the characters after it keep their positions.
void append_code_points(std::string& out, std::u32string_view cps) {
  for (char32_t cp : cps)
    if (!utf8::append_code_point(out, cp)) utf8::append_code_point(out, utf8::kReplacement);
}

std::string encode(std::u32string_view cps) {
  std::string out;
  // This is a count of characters, hence only a lower bound in bytes; text beyond ASCII grows the
  // string further.
  out.reserve(cps.size());
  append_code_points(out, cps);
  return out;
}

}  // namespace text

namespace {

using namespace text;

// The text with invalid sequences replaced, for handlers that work on bytes.
std::string well_formed(std::string s) { return utf8::valid(s) ? std::move(s) : utf8::lossy(s); }

// The code points of `s` from index `from` up to `to` (exclusive), in one pass.
std::string slice(std::string_view s, std::uint64_t from, std::uint64_t to) {
  // UTF-8 has no random access, so characters before `from` are decoded and discarded. Indices 1
  // to 3 of "abcde" give "bc"; a `from` at or past the end, or not below `to`, gives empty text.
  std::string out;
  std::size_t pos = 0;
  for (std::uint64_t i = 0; pos < s.size() && i < to; ++i) {
    char32_t cp = utf8::decode_next(s, pos);
    if (i >= from) utf8::append_code_point(out, cp);
  }
  return out;
}

// Optional num_chars (default 1), checked non-negative.
Result<std::uint64_t, ErrorCode> count_arg(const EvalContext& ctx, Args args) {
  if (args.size() < 2) return std::uint64_t{1};
  auto n = whole_arg(ctx, args[1]);
  if (!n) return err(n.error());
  // Tested before the conversion, because saturating_count would quietly turn a negative count
  // into 0.
  if (*n < 0) return err(ErrorCode::Value);
  return saturating_count(*n);
}

CalcResult fn_left(const EvalContext& ctx, Args args) {
  auto t = text_arg(ctx, args[0]);
  if (!t) return t.error();
  auto k = count_arg(ctx, args);
  if (!k) return k.error();
  return Value::text(slice(*t, 0, *k));
}

CalcResult fn_right(const EvalContext& ctx, Args args) {
  auto t = text_arg(ctx, args[0]);
  if (!t) return t.error();
  auto k = count_arg(ctx, args);
  if (!k) return k.error();
  // Counting from the end needs the total length, so the whole text is decoded here, unlike in
  // fn_left, which stops after k characters.
  std::u32string cps = decode(*t);
  // The comparison comes first so that the unsigned subtraction cannot wrap. With 5 characters, k
  // = 2 starts at index 3 and k = 9 starts at 0, returning the whole text.
  std::size_t from = *k >= cps.size() ? 0 : cps.size() - std::size_t(*k);
  return Value::text(encode(std::u32string_view(cps).substr(from)));
}

CalcResult fn_mid(const EvalContext& ctx, Args args) {
  auto t = text_arg(ctx, args[0]);
  if (!t) return t.error();
  auto start = whole_arg(ctx, args[1]);
  if (!start) return start.error();
  auto len = whole_arg(ctx, args[2]);
  if (!len) return len.error();
  if (*start < 1 || *len < 0) return ErrorCode::Value;
  // The slice stops at the end of the text, so no length is needed first.
  std::uint64_t s = saturating_count(*start - 1);
  // The end is added up as a double and then saturated, so a huge length cannot wrap around to a
  // small index. MID("abcdef", 2, 3) has s = 1 and end 4, giving "bcd".
  return Value::text(slice(*t, s, saturating_count(double(s) + *len)));
}

CalcResult fn_len(const EvalContext& ctx, Args args) {
  auto t = text_arg(ctx, args[0]);
  if (!t) return t.error();
  // Characters from U+10000 up take a surrogate pair in UTF-16 and count 2, so "a" followed by
  // U+1F600 has length 3 although LEFT sees two characters.
  double units = 0;
  std::size_t pos = 0;
  while (pos < t->size()) units += utf8::decode_next(*t, pos) >= 0x10000 ? 2 : 1;
  return Value::number(units);
}

// Every byte of a multi-byte or malformed sequence that starts outside ASCII has its lead at 0x80
// or above, so true also means the text is valid UTF-8 and can be changed byte by byte. The cast
// matters where char is signed: such bytes would be negative and pass the test.
bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

CalcResult fn_upper(const EvalContext& ctx, Args args) {
  auto t = text_arg(ctx, args[0]);
  if (!t) return t.error();
  if (all_ascii(*t)) {
    for (char& c : *t) c = ascii_upper(c);
    return Value::text(*t);
  }
  std::string out;
  out.reserve(t->size());
  std::size_t pos = 0;
  // One character can map to several, with room here for three. The n written are appended
  // together, so the result may outgrow the reserved size.
  char32_t mapped[3];
  while (pos < t->size()) {
    int n = unicode::to_upper_full(utf8::decode_next(*t, pos), mapped);
    append_code_points(out, std::u32string_view(mapped, std::size_t(n)));
  }
  return Value::text(out);
}

// Capital sigma lowers to the final form when a cased letter precedes it and
// none follows, case-ignorable characters skipped both ways.
bool final_sigma(const std::u32string& cps, std::size_t i) {
  // j moves back over ignorable characters to just after the nearest other one; j = 0 means
  // nothing precedes, so a lone sigma is not final.
  std::size_t j = i;
  while (j > 0 && unicode::is_case_ignorable(cps[j - 1])) --j;
  if (j == 0 || !unicode::is_cased(cps[j - 1])) return false;
  // The same walk forward. Reaching the end counts as no letter following, so a sigma that ends a
  // word at the end of the text is final.
  std::size_t k = i + 1;
  while (k < cps.size() && unicode::is_case_ignorable(cps[k])) ++k;
  return k == cps.size() || !unicode::is_cased(cps[k]);
}

CalcResult fn_lower(const EvalContext& ctx, Args args) {
  auto t = text_arg(ctx, args[0]);
  if (!t) return t.error();
  if (all_ascii(*t)) {
    for (char& c : *t) c = ascii_lower(c);
    return Value::text(*t);
  }
  // final_sigma looks both ways from a position, so the text is decoded whole rather than streamed
  // as in fn_upper.
  std::u32string cps = decode(*t);
  std::string out;
  out.reserve(t->size());
  char32_t mapped[3];
  for (std::size_t i = 0; i < cps.size(); ++i) {
    // Capital sigma is handled before the general mapping, which receives one character and cannot
    // see its neighbours.
    if (cps[i] == 0x3A3) {
      utf8::append_code_point(out, final_sigma(cps, i) ? 0x3C2 : 0x3C3);
      continue;
    }
    int n = unicode::to_lower_full(cps[i], mapped);
    append_code_points(out, std::u32string_view(mapped, std::size_t(n)));
  }
  return Value::text(out);
}

bool proper_letter(char32_t cp) {
  // Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 0x61 and passes, while
  // '[' (0x5B) becomes 0x7B and fails.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  // U+00AA is the first alphabetic character beyond ASCII, so lower values skip the table lookup.
  return cp >= 0xAA && unicode::is_alphabetic(cp);
}

CalcResult fn_proper(const EvalContext& ctx, Args args) {
  auto t = text_arg(ctx, args[0]);
  if (!t) return t.error();
  std::string out;
  out.reserve(t->size());
  // Any character that is not a letter ends the word, digits and apostrophes included: "it's 2nd"
  // becomes "It'S 2Nd".
  bool in_word = false;
  std::size_t pos = 0;
  char32_t mapped[3];
  while (pos < t->size()) {
    char32_t cp = utf8::decode_next(*t, pos);
    if (!proper_letter(cp)) {
      utf8::append_code_point(out, cp);
      in_word = false;
      continue;
    }
    // Within a word each letter lowers on its own: no final-sigma context.
    int n = in_word ? unicode::to_lower_full(cp, mapped) : unicode::to_upper_full(cp, mapped);
    append_code_points(out, std::u32string_view(mapped, std::size_t(n)));
    in_word = true;
  }
  return Value::text(out);
}

CalcResult fn_trim(const EvalContext& ctx, Args args) {
  auto t = text_arg(ctx, args[0]);
  if (!t) return t.error();
  std::string s = well_formed(std::move(*t));
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // A space is kept only after a character that is not a space, which drops leading spaces and
    // collapses runs. Tabs and no-break spaces are ordinary characters here.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  // The loop leaves at most one trailing space, so a single pop is enough: "  a  b " is "a b "
  // before it.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return Value::text(out);
}

CalcResult fn_clean(const EvalContext& ctx, Args args) {
  auto t = text_arg(ctx, args[0]);
  if (!t) return t.error();
  std::string s = well_formed(std::move(*t));
  // Working on bytes cannot split a character, since bytes below 0x20 never occur inside a
  // multi-byte sequence. U+007F and the C1 controls are kept.
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  return Value::text(out);
}

CalcResult fn_exact(const EvalContext& ctx, Args args) {
  auto a = text_arg(ctx, args[0]);
  if (!a) return a.error();
  auto b = text_arg(ctx, args[1]);
  if (!b) return b.error();
  // The comparison is by bytes after repair, so case counts, and a malformed sequence equals a
  // real U+FFFD in the same place.
  return Value::boolean(well_formed(std::move(*a)) == well_formed(std::move(*b)));
}

CalcResult fn_rept(const EvalContext& ctx, Args args) {
  auto t = text_arg(ctx, args[0]);
  if (!t) return t.error();
  auto times = whole_arg(ctx, args[1]);
  if (!times) return times.error();
  if (*times < 0) return ErrorCode::Value;
  double chars = double(count_chars(*t));
  // The product is formed in doubles, so a huge count cannot overflow. For non-empty text, passing
  // this test also bounds the count before it is cast to an integer.
  if (chars * *times > double(MAX_TEXT_CHARS)) return ErrorCode::Value;
  // Empty text passes the limit with any finite count, so returning here avoids casting and
  // looping over something like 1e300.
  if (chars == 0 || *times == 0) return Value::text("");
  std::string s = well_formed(std::move(*t));
  auto n = static_cast<std::size_t>(*times);
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return Value::text(out);
}

CalcResult fn_t(const EvalContext& ctx, Args args) {
  // The value is read without text_arg, which would turn a number into text and hide the kind that
  // the switch depends on.
  CalcResult r = arg_value(args[0], ctx);
  if (!r) return r;
  const Value& v = r.value();
  switch (v.kind()) {
    case ValueKind::Text: return r;
    case ValueKind::Error: return v.as_error();
    case ValueKind::Array: return ErrorCode::Value;
    default: return Value::text("");
  }
}

// The family's records in registration order.
const FunctionSpec kText[] = {
    {.name = "LEFT", .handler = fn_left, .min_args = 1, .max_args = 2},
    {.name = "RIGHT", .handler = fn_right, .min_args = 1, .max_args = 2},
    {.name = "MID", .handler = fn_mid, .min_args = 3, .max_args = 3},
    {.name = "LEN", .handler = fn_len, .min_args = 1, .max_args = 1},
    {.name = "TRIM", .handler = fn_trim, .min_args = 1, .max_args = 1},
    {.name = "UPPER", .handler = fn_upper, .min_args = 1, .max_args = 1},
    {.name = "LOWER", .handler = fn_lower, .min_args = 1, .max_args = 1},
    {.name = "PROPER", .handler = fn_proper, .min_args = 1, .max_args = 1},
    {.name = "FIND", .handler = fn_find, .min_args = 2, .max_args = 3},
    {.name = "SEARCH", .handler = fn_search, .min_args = 2, .max_args = 3},
    {.name = "SUBSTITUTE", .handler = fn_substitute, .min_args = 3, .max_args = 4},
    {.name = "REPLACE", .handler = fn_replace, .min_args = 4, .max_args = 4},
    {.name = "REPLACEB", .handler = fn_replace, .min_args = 4, .max_args = 4},
    {.name = "ASC", .handler = fn_asc, .min_args = 1, .max_args = 1},
    {.name = "DBCS", .handler = fn_dbcs, .min_args = 1, .max_args = 1},
    {.name = "BAHTTEXT", .handler = fn_bahttext, .min_args = 1, .max_args = 1},
    {.name = "NUMBERSTRING", .handler = fn_numberstring, .min_args = 2, .max_args = 2},
    {.name = "VALUE", .handler = fn_value, .min_args = 1, .max_args = 1},
    {.name = "TEXT", .handler = fn_text, .min_args = 2, .max_args = 2},
    {.name = "CONCAT", .handler = fn_concat, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "CONCATENATE", .handler = fn_concatenate, .min_args = 1, .max_args = kUnbounded},
    {.name = "TEXTJOIN", .handler = fn_textjoin, .min_args = 3, .max_args = kUnbounded, .takes_arrays = true,
     .one_value_args = arg_bit(1)},
    {.name = "REPT", .handler = fn_rept, .min_args = 2, .max_args = 2},
    {.name = "EXACT", .handler = fn_exact, .min_args = 2, .max_args = 2},
    {.name = "CHAR", .handler = fn_char, .min_args = 1, .max_args = 1},
    {.name = "CODE", .handler = fn_code, .min_args = 1, .max_args = 1},
    {.name = "T", .handler = fn_t, .min_args = 1, .max_args = 1},
    {.name = "TEXTBEFORE", .handler = fn_textbefore, .min_args = 2, .max_args = 6},
    {.name = "TEXTAFTER", .handler = fn_textafter, .min_args = 2, .max_args = 6},
    {.name = "NUMBERVALUE", .handler = fn_numbervalue, .min_args = 1, .max_args = 3},
    {.name = "FIXED", .handler = fn_fixed, .min_args = 1, .max_args = 3},
    {.name = "DOLLAR", .handler = fn_dollar, .min_args = 1, .max_args = 2},
    {.name = "CLEAN", .handler = fn_clean, .min_args = 1, .max_args = 1},
    {.name = "UNICHAR", .handler = fn_unichar, .min_args = 1, .max_args = 1},
    {.name = "UNICODE", .handler = fn_unicode, .min_args = 1, .max_args = 1},
    {.name = "LEFTB", .handler = fn_left, .min_args = 1, .max_args = 2},
    {.name = "RIGHTB", .handler = fn_right, .min_args = 1, .max_args = 2},
    {.name = "MIDB", .handler = fn_mid, .min_args = 3, .max_args = 3},
    {.name = "LENB", .handler = fn_len, .min_args = 1, .max_args = 1},
    {.name = "FINDB", .handler = fn_find, .min_args = 2, .max_args = 3},
    {.name = "SEARCHB", .handler = fn_search, .min_args = 2, .max_args = 3},
    {.name = "VALUETOTEXT", .handler = fn_valuetotext, .min_args = 1, .max_args = 2},
    {.name = "ARRAYTOTEXT", .handler = fn_arraytotext, .min_args = 1, .max_args = 2, .takes_arrays = true,
     .one_value_args = arg_bit(1)},
};

}  // namespace

// Handlers index their required arguments without checking the size, so min_args in kText must
// cover every index a handler reads unconditionally. Optional ones are guarded by args.size(), as
// in count_arg.
void register_text_functions(FunctionMap& map) {
  for (const FunctionSpec& spec : kText) insert_function(map, spec);
}

}  // namespace movir::calc
