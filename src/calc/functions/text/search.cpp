// Finding one text in another and building new texts around what was found:
// FIND, SEARCH, SUBSTITUTE, REPLACE, TEXTBEFORE and TEXTAFTER.
//
// Texts are decoded once into code points; positions are 1-based code-point
// indexes. SUBSTITUTE and REPLACE compute their result's length before
// building it, so a result past the text limit is refused without being
// allocated. SEARCH's wildcard matcher is iterative (one star remembered),
// never recursive.
#include <cmath>
#include <optional>
#include <string>

#include "calc/coerce.h"
#include "calc/functions/text_family.h"

namespace movir::calc::text {

namespace {

char32_t fold_ascii(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

enum class MatchResult { Match, NoMatch, NoLaterMatch };

// Matches `pat` against a prefix of `txt` from `t`, remembering only the
// last star. A failure after a star was passed means the text ran out while
// the star absorbed it; a later start can only see less text, so none of
// them matches either.
MatchResult prefix_match(std::u32string_view pat, std::u32string_view txt, std::size_t t) {
  std::size_t k = 0;
  bool have_star = false;
  std::size_t star_k = 0, star_t = 0;
  for (;;) {
    if (k == pat.size()) return MatchResult::Match;
    if (t == txt.size()) {
      while (k < pat.size() && pat[k] == '*') ++k;
      if (k == pat.size()) return MatchResult::Match;
      return have_star ? MatchResult::NoLaterMatch : MatchResult::NoMatch;
    }
    char32_t pc = pat[k];
    if (pc == '*') {
      have_star = true;
      star_k = ++k;
      star_t = t;
      continue;
    }
    // "~" escapes the next pattern character (see wildcard_match); only a
    // trailing "~" is compared as itself.
    if (pc == '~' && k + 1 < pat.size()) {
      if (pat[k + 1] == txt[t]) {
        k += 2;
        ++t;
        continue;
      }
    } else if (pc == '?' || pc == txt[t]) {
      ++k;
      ++t;
      continue;
    }
    if (!have_star) return MatchResult::NoMatch;
    k = star_k;
    t = ++star_t;
  }
}

CalcResult find_text_core(const EvalContext& ctx, Args args, bool wildcard) {
  auto find = text_arg(ctx, args[0]);
  if (!find) return find.error();
  auto within = text_arg(ctx, args[1]);
  if (!within) return within.error();
  double start = 1;
  if (args.size() > 2) {
    auto s = whole_arg(ctx, args[2]);
    if (!s) return s.error();
    start = *s;
  }
  if (start < 1) return ErrorCode::Value;
  std::u32string txt = decode(*within);
  std::uint64_t s = saturating_count(start - 1);
  if (s > txt.size()) return ErrorCode::Value;
  std::u32string pat = decode(*find);

  if (!wildcard) {
    if (pat.empty()) return Value::number(start);
    std::size_t at = std::u32string_view(txt).find(pat, s);
    if (at == std::u32string_view::npos) return ErrorCode::Value;
    return Value::number(double(at) + 1);
  }
  for (char32_t& c : txt) c = fold_ascii(c);
  for (char32_t& c : pat) c = fold_ascii(c);
  if (pat.empty()) return Value::number(start);
  for (std::size_t p = s; p <= txt.size(); ++p) {
    MatchResult m = prefix_match(pat, txt, p);
    if (m == MatchResult::Match) return Value::number(double(p) + 1);
    if (m == MatchResult::NoLaterMatch) break;
  }
  return ErrorCode::Value;
}

}  // namespace

CalcResult fn_find(const EvalContext& ctx, Args args) { return find_text_core(ctx, args, false); }
CalcResult fn_search(const EvalContext& ctx, Args args) { return find_text_core(ctx, args, true); }

CalcResult fn_substitute(const EvalContext& ctx, Args args) {
  auto text = text_arg(ctx, args[0]);
  if (!text) return text.error();
  auto old_text = text_arg(ctx, args[1]);
  if (!old_text) return old_text.error();
  auto new_text = text_arg(ctx, args[2]);
  if (!new_text) return new_text.error();
  std::optional<std::uint64_t> instance;
  if (args.size() > 3) {
    auto k = whole_arg(ctx, args[3]);
    if (!k) return k.error();
    if (*k < 1) return ErrorCode::Value;
    instance = saturating_count(*k);
  }
  std::u32string src = decode(*text);
  std::u32string old = decode(*old_text);
  if (old.empty()) return Value::text(encode(src));
  std::u32string repl = decode(*new_text);

  // Occurrences never overlap and count from the left.
  std::u32string_view sv(src);
  std::uint64_t found = 0;
  std::optional<std::size_t> chosen;
  for (std::size_t at = sv.find(old); at != sv.npos; at = sv.find(old, at + old.size())) {
    ++found;
    if (instance && found == *instance) {
      chosen = at;
      break;
    }
  }
  std::uint64_t replaced = instance ? (chosen ? 1 : 0) : found;
  std::uint64_t length = src.size() - replaced * old.size() + replaced * repl.size();
  if (!text_fits(length)) return ErrorCode::Value;

  std::u32string out;
  out.reserve(length);
  if (instance) {
    if (!chosen) return Value::text(encode(src));
    out.append(sv.substr(0, *chosen)).append(repl).append(sv.substr(*chosen + old.size()));
  } else {
    std::size_t from = 0;
    for (std::size_t at = sv.find(old); at != sv.npos; at = sv.find(old, from)) {
      out.append(sv.substr(from, at - from)).append(repl);
      from = at + old.size();
    }
    out.append(sv.substr(from));
  }
  return Value::text(encode(out));
}

CalcResult fn_replace(const EvalContext& ctx, Args args) {
  auto text = text_arg(ctx, args[0]);
  if (!text) return text.error();
  auto start = whole_arg(ctx, args[1]);
  if (!start) return start.error();
  auto count = whole_arg(ctx, args[2]);
  if (!count) return count.error();
  auto new_text = text_arg(ctx, args[3]);
  if (!new_text) return new_text.error();
  if (*start < 1 || *count < 0) return ErrorCode::Value;
  std::u32string src = decode(*text);
  std::u32string repl = decode(*new_text);
  std::uint64_t n = src.size();
  std::uint64_t s = std::min<std::uint64_t>(saturating_count(*start - 1), n);
  std::uint64_t resume = std::min<std::uint64_t>(saturating_count(double(s) + *count), n);
  if (!text_fits(s + repl.size() + (n - resume))) return ErrorCode::Value;
  std::u32string_view sv(src);
  std::u32string out;
  out.reserve(s + repl.size() + (n - resume));
  out.append(sv.substr(0, s)).append(repl).append(sv.substr(resume));
  return Value::text(encode(out));
}

namespace {

// An optional argument of TEXTBEFORE and TEXTAFTER: present and not an empty
// place between commas, which takes the argument's default.
bool given(Args args, std::size_t i) { return i < args.size() && !args[i].omitted; }

// Flag arguments of TEXTBEFORE and TEXTAFTER: exactly 0 or 1.
Result<bool, ErrorCode> flag_arg(const EvalContext& ctx, const Arg& arg) {
  CalcResult r = arg_value(arg, ctx);
  if (!r) return err(r.error());
  auto n = value_to_number(r.value());
  if (!n) return err(n.error());
  if (*n == 0) return false;
  if (*n == 1) return true;
  return err(ErrorCode::Value);
}

CalcResult text_before_after(const EvalContext& ctx, Args args, bool after) {
  auto text = text_arg(ctx, args[0]);
  if (!text) return text.error();
  auto delim = text_arg(ctx, args[1]);
  if (!delim) return delim.error();
  if (delim->empty()) return ErrorCode::Value;
  std::int64_t k = 1;
  if (given(args, 2)) {
    auto n = whole_arg(ctx, args[2]);
    if (!n) return n.error();
    if (*n == 0) return ErrorCode::Value;
    k = *n >= 9.2e18 ? INT64_MAX : *n <= -9.2e18 ? INT64_MIN + 1 : static_cast<std::int64_t>(*n);
  }
  bool fold = false, match_end = false;
  if (given(args, 3)) {
    auto f = flag_arg(ctx, args[3]);
    if (!f) return f.error();
    fold = *f;
  }
  if (given(args, 4)) {
    auto f = flag_arg(ctx, args[4]);
    if (!f) return f.error();
    match_end = *f;
  }
  std::optional<CalcResult> if_not_found;
  if (given(args, 5)) if_not_found = arg_value(args[5], ctx);

  std::u32string txt = decode(*text);
  std::u32string del = decode(*delim);
  if (fold) {
    for (char32_t& c : txt) c = fold_ascii(c);
    for (char32_t& c : del) c = fold_ascii(c);
  }
  const std::size_t n = txt.size(), d = del.size();
  auto occurs_at = [&](std::size_t p) { return std::u32string_view(txt).substr(p, d) == del; };

  // Occurrences overlap; the end of the text counts as one more after all
  // others when match_end is set.
  std::optional<std::size_t> chosen;
  if (k > 0) {
    std::uint64_t seen = 0;
    for (std::size_t p = 0; d <= n && p <= n - d && !chosen; ++p)
      if (occurs_at(p) && ++seen == std::uint64_t(k)) chosen = p;
    if (!chosen && match_end && seen + 1 == std::uint64_t(k)) chosen = n;
  } else {
    std::uint64_t want = std::uint64_t(-k), seen = 0;
    if (match_end && ++seen == want) chosen = n;
    for (std::size_t p = d <= n ? n - d + 1 : 0; p-- > 0 && !chosen;)
      if (occurs_at(p) && ++seen == want) chosen = p;
  }
  if (!chosen) {
    if (if_not_found) return *if_not_found;
    return ErrorCode::NA;
  }
  // Slices come from the unfolded text.
  std::u32string orig = fold ? decode(*text) : std::move(txt);
  std::u32string_view sv(orig);
  if (!after) return Value::text(encode(sv.substr(0, *chosen)));
  if (*chosen + d >= n) return Value::text("");
  return Value::text(encode(sv.substr(*chosen + d)));
}

}  // namespace

CalcResult fn_textbefore(const EvalContext& ctx, Args args) { return text_before_after(ctx, args, false); }
CalcResult fn_textafter(const EvalContext& ctx, Args args) { return text_before_after(ctx, args, true); }

}  // namespace movir::calc::text
