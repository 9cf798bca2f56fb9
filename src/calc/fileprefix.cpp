/*
 * Finds the calls and parameter declarations in a formula that lack the prefix the file format
 * stores, and appends each with its stored form to a caller's list. A compile-time table, searched
 * by bisection in any letter case, decides which function names need one. The scan works on lexer
 * tokens: a word directly followed by an opening parenthesis is a call, its name is stripped of
 * prefixes and looked up, and LET and LAMBDA calls get a second walk over their arguments.
 * Additions go through one helper that drops repeats, so a list passed to several scans gathers
 * each stored form once.
 */
#include "calc/fileprefix.h"

#include <algorithm>

#include "calc/lexer.h"
#include "util/ascii.h"

namespace movir::calc {

namespace {

constexpr FilePrefix X = FilePrefix::Xlfn;
constexpr FilePrefix W = FilePrefix::XlfnXlws;

// Sorted by name (byte order), so that a lookup bisects.
constexpr PrefixedFunction kPrefixed[] = {
    {"ACOT", X}, {"ACOTH", X}, {"AGGREGATE", X}, {"ANCHORARRAY", X}, {"ARABIC", X}, {"ARRAYTOTEXT", X},
    {"BASE", X}, {"BETA.DIST", X}, {"BETA.INV", X}, {"BINOM.DIST", X}, {"BINOM.DIST.RANGE", X},
    {"BINOM.INV", X}, {"BITAND", X}, {"BITLSHIFT", X}, {"BITOR", X}, {"BITRSHIFT", X}, {"BITXOR", X},
    {"BYCOL", X}, {"BYROW", X},
    {"CEILING.MATH", X}, {"CEILING.PRECISE", X}, {"CHISQ.DIST", X}, {"CHISQ.DIST.RT", X}, {"CHISQ.INV", X},
    {"CHISQ.INV.RT", X}, {"CHISQ.TEST", X}, {"CHOOSECOLS", X}, {"CHOOSEROWS", X}, {"COMBINA", X},
    {"CONCAT", X}, {"CONFIDENCE.NORM", X}, {"CONFIDENCE.T", X}, {"COT", X}, {"COTH", X},
    {"COVARIANCE.P", X}, {"COVARIANCE.S", X}, {"CSC", X}, {"CSCH", X},
    {"DAYS", X}, {"DECIMAL", X}, {"DETECTLANGUAGE", X}, {"DROP", X},
    {"ENCODEURL", X}, {"ERF.PRECISE", X}, {"ERFC.PRECISE", X}, {"EXPAND", X}, {"EXPON.DIST", X},
    {"F.DIST", X}, {"F.DIST.RT", X}, {"F.INV", X}, {"F.INV.RT", X}, {"F.TEST", X}, {"FILTER", W},
    {"FILTERXML", X}, {"FLOOR.MATH", X}, {"FLOOR.PRECISE", X}, {"FORECAST.ETS", X},
    {"FORECAST.ETS.CONFINT", X}, {"FORECAST.ETS.SEASONALITY", X}, {"FORECAST.ETS.STAT", X},
    {"FORECAST.LINEAR", X}, {"FORMULATEXT", X},
    {"GAMMA", X}, {"GAMMA.DIST", X}, {"GAMMA.INV", X}, {"GAMMALN.PRECISE", X}, {"GAUSS", X}, {"GROUPBY", X},
    {"HSTACK", X}, {"HYPGEOM.DIST", X},
    {"IFNA", X}, {"IFS", X}, {"IMAGE", X}, {"IMCOSH", X}, {"IMCOT", X}, {"IMCSC", X}, {"IMCSCH", X},
    {"IMPORTCSV", X}, {"IMPORTTEXT", X}, {"IMSEC", X}, {"IMSECH", X}, {"IMSINH", X}, {"IMTAN", X},
    {"ISFORMULA", X}, {"ISOMITTED", X}, {"ISOWEEKNUM", X},
    {"LAMBDA", X}, {"LET", X}, {"LOGNORM.DIST", X}, {"LOGNORM.INV", X},
    {"MAKEARRAY", X}, {"MAP", X}, {"MAXIFS", X}, {"MINIFS", X}, {"MODE.MULT", X}, {"MODE.SNGL", X},
    {"MUNIT", X},
    {"NEGBINOM.DIST", X}, {"NORM.DIST", X}, {"NORM.INV", X}, {"NORM.S.DIST", X}, {"NORM.S.INV", X},
    {"NUMBERVALUE", X},
    {"PDURATION", X}, {"PERCENTILE.EXC", X}, {"PERCENTILE.INC", X}, {"PERCENTOF", X},
    {"PERCENTRANK.EXC", X}, {"PERCENTRANK.INC", X}, {"PERMUTATIONA", X}, {"PHI", X}, {"PIVOTBY", X},
    {"POISSON.DIST", X},
    {"QUARTILE.EXC", X}, {"QUARTILE.INC", X}, {"QUERYSTRING", X},
    {"RANDARRAY", X}, {"RANK.AVG", X}, {"RANK.EQ", X}, {"REDUCE", X}, {"REGEXEXTRACT", X},
    {"REGEXREPLACE", X}, {"REGEXTEST", X}, {"RRI", X},
    {"SCAN", X}, {"SEC", X}, {"SECH", X}, {"SEQUENCE", X}, {"SHEET", X}, {"SHEETS", X}, {"SINGLE", X},
    {"SKEW.P", X}, {"SORT", W}, {"SORTBY", X}, {"STDEV.P", X}, {"STDEV.S", X}, {"STOCKHISTORY", X},
    {"SWITCH", X},
    {"T.DIST", X}, {"T.DIST.2T", X}, {"T.DIST.RT", X}, {"T.INV", X}, {"T.INV.2T", X}, {"T.TEST", X},
    {"TAKE", X}, {"TEXTAFTER", X}, {"TEXTBEFORE", X}, {"TEXTJOIN", X}, {"TEXTSPLIT", X}, {"TOCOL", X},
    {"TOROW", X}, {"TRANSLATE", X}, {"TRIMRANGE", X},
    {"UNICHAR", X}, {"UNICODE", X}, {"UNIQUE", X},
    {"VALUETOTEXT", X}, {"VAR.P", X}, {"VAR.S", X}, {"VSTACK", X},
    {"WEBSERVICE", X}, {"WEIBULL.DIST", X}, {"WRAPCOLS", X}, {"WRAPROWS", X},
    {"XLOOKUP", X}, {"XMATCH", X}, {"XOR", X},
    {"Z.TEST", X},
};

// The comparison is strict, so a name entered twice fails as well as one out of order. string_view
// compares bytes as unsigned, the same order less_folded uses at run time.
constexpr bool sorted_by_name() {
  for (std::size_t i = 1; i < std::size(kPrefixed); ++i)
    if (!(kPrefixed[i - 1].name < kPrefixed[i].name)) return false;
  return true;
}
static_assert(sorted_by_name(), "the prefixed functions must stay sorted by name");

// Upper case with the final dot, for starts_with_folded. The spelling written to a file is lower
// case and is built separately in stored_function_name.
constexpr std::string_view kFunctionPrefix = "_XLFN.";
constexpr std::string_view kWorksheetPrefix = "_XLWS.";
constexpr std::string_view kParameterPrefix = "_XLPM.";

// Byte order of `a` against `b` folded to upper case: the table's order, so
// that a name is looked up in any case without a folded copy.
bool less_folded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Without the unsigned casts, a byte above 0x7F could count as negative and sort before the
    // letters, and the bisection would go wrong.
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(ascii::upper(b[i]));
    if (x != y) return x < y;
  }
  // With a common start the shorter name comes first: BINOM.DIST sorts before BINOM.DIST.RANGE.
  return a.size() < b.size();
}

bool starts_with_folded(std::string_view s, std::string_view upper_prefix) {
  return s.size() >= upper_prefix.size() && ascii::iequals(s.substr(0, upper_prefix.size()), upper_prefix);
}

// Repeats are judged by the stored form alone, and the first spelling given is kept. "xlookup" and
// "XLOOKUP" both store as "_xlfn.XLOOKUP" and make one entry, while parameters "x" and "X" keep
// their case and make two.
void note(std::vector<MissingPrefix>& out, std::string_view given, std::string stored) {
  for (const MissingPrefix& m : out)
    if (m.stored == stored) return;
  out.push_back({std::string(given), std::move(stored)});
}

bool is_white_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The parameter names of a LET or LAMBDA call whose "(" is token `open`:
// LAMBDA's arguments but the last, LET's arguments at even positions but the
// last. Only an argument that is one word is a name.
void note_parameters(std::string_view text, const std::vector<Token>& tokens, std::size_t open, bool let,
                     std::vector<MissingPrefix>& out) {
  struct Arg {
    std::size_t first, count;
  };
  std::vector<Arg> args;
  // `depth` counts the parentheses and braces open inside the call, so a comma in a nested call or
  // an array constant splits nothing.
  std::size_t depth = 0, first = open + 1;
  std::size_t i = open + 1;
  for (; i < tokens.size(); ++i) {
    const TokenKind k = tokens[i].kind;
    if (k == TokenKind::LeftParen || k == TokenKind::LeftBrace) {
      ++depth;
    } else if (k == TokenKind::RightParen || k == TokenKind::RightBrace) {
      // At depth 0 this closes the call itself; `i` stays on it and ends the last argument.
      if (depth == 0) break;
      --depth;
    } else if (k == TokenKind::Comma && depth == 0) {
      args.push_back({first, i - first});
      first = i + 1;
    }
  }
  if (i == tokens.size()) return;  // unbalanced: the lexer would have refused
  args.push_back({first, i - first});
  // The last argument is the calculation, not a name. LET(x,1,y,2,x+y) has five arguments: indexes
  // 0 to 3 are visited, the odd ones hold values, and x and y are noted. LAMBDA(a,b,a+b) notes
  // indexes 0 and 1.
  for (std::size_t a = 0; a + 1 < args.size(); ++a) {
    if (let && a % 2 != 0) continue;
    // The count is tested first because an empty argument has no token of its own: its `first` is
    // the comma or parenthesis that ends it.
    if (args[a].count != 1 || tokens[args[a].first].kind != TokenKind::Word) continue;
    const Token& w = tokens[args[a].first];
    const std::string_view name = text.substr(w.start, w.end - w.start);
    if (starts_with_folded(name, kParameterPrefix)) continue;
    note(out, name, "_xlpm." + std::string(name));
  }
}

}  // namespace

std::span<const PrefixedFunction> prefixed_functions() { return kPrefixed; }

// The result points into the static table, so it stays valid and the caller must not free it.
const PrefixedFunction* find_prefixed_function(std::string_view name) {
  const auto* it = std::lower_bound(std::begin(kPrefixed), std::end(kPrefixed), name,
                                    [](const PrefixedFunction& f, std::string_view k) { return less_folded(f.name, k); });
  // lower_bound gives the first row not below `name`, which for an unknown name is merely its
  // neighbour or the end, hence both tests.
  return it != std::end(kPrefixed) && ascii::iequals(it->name, name) ? it : nullptr;
}

std::string stored_function_name(const PrefixedFunction& f) {
  std::string out = f.prefix == FilePrefix::XlfnXlws ? "_xlfn._xlws." : "_xlfn.";
  out += f.name;
  return out;
}

void note_missing_prefixes(std::string_view formula, std::vector<MissingPrefix>& out) {
  std::size_t lead = 0;
  while (lead < formula.size() && is_white_space(formula[lead])) ++lead;
  // Token offsets count from the start of `text`, after the white space but including any "=", so
  // names must be cut from `text` and not from `formula`.
  const std::string_view text = formula.substr(lead);
  // No call without a parenthesis: most texts (references, constants) stop here.
  if (text.find('(') == std::string_view::npos) return;
  auto lexed = tokenize_formula(text, !text.empty() && text.front() == '=' ? 1 : 0);
  if (!lexed) return;
  const std::vector<Token>& tokens = *lexed;
  // Writing the bound as i + 1 keeps an empty token list from wrapping around. Nested calls need
  // no recursion, since this loop reaches their tokens too.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != TokenKind::Word || tokens[i + 1].kind != TokenKind::LeftParen) continue;
    const std::string_view given = text.substr(tokens[i].start, tokens[i].end - tokens[i].start);
    std::string_view name = given;
    const bool prefixed = starts_with_folded(name, kFunctionPrefix);
    if (prefixed) name.remove_prefix(kFunctionPrefix.size());
    // Stripped even without "_xlfn.": "_xlws.SORT" is looked up as SORT and noted with its full
    // stored form.
    if (starts_with_folded(name, kWorksheetPrefix)) name.remove_prefix(kWorksheetPrefix.size());
    if (!prefixed)
      if (const PrefixedFunction* f = find_prefixed_function(name)) note(out, given, stored_function_name(*f));
    const bool let = ascii::iequals(name, "LET");
    // This runs for a prefixed call as well, because "_xlfn.LET" may still have parameters without
    // their own prefix.
    if (let || ascii::iequals(name, "LAMBDA")) note_parameters(text, tokens, i + 1, let, out);
  }
}

}  // namespace movir::calc
