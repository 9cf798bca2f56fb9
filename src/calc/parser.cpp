/*
 * Turns formula text into an Expr tree and prints such trees as one line of text. parse_formula
 * trims leading white space, lexes the rest and lets a Parser consume the token list by index;
 * nodes are built bottom-up, so a parent's height comes from finished children. Parser methods
 * return false on failure and leave the reason in one shared error slot, after which the parse is
 * abandoned and the position and depth no longer matter. Offsets inside the parser count from the
 * trimmed text, and parse_formula shifts them back to the caller's text. dump_expr walks a
 * finished tree recursively, relying on the height limit kept here.
 */
#include "calc/parser.h"

#include <cmath>
#include <cstdio>

#include "calc/chars.h"
#include "calc/lexer.h"
#include "util/numparse.h"

namespace movir::calc {

// The unique_ptr rules out a default copy, so the Reference is cloned by hand and a null one stays
// null. Copying children runs this constructor again for each child, one stack level per tree
// level.
Expr::Expr(const Expr& o)
    : kind(o.kind),
      op(o.op),
      height(o.height),
      value(o.value),
      name(o.name),
      reference(o.reference ? std::make_unique<Reference>(*o.reference) : nullptr),
      children(o.children) {}

Expr& Expr::operator=(const Expr& o) {
  if (this != &o) {
    // The full copy is made before the old content goes, so assigning a node from one of its own
    // descendants works: o may die during the move, but by then it is no longer needed.
    Expr copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Expr clone_expr(const Expr& e) { return Expr(e); }

namespace {

// Binding powers of the infix operators; 0 means "not an infix operator".
int binding_power(TokenKind k, BinaryOp& op) {
  // A higher number binds tighter, and op is written only when the result is non-zero. Percent,
  // colon and intersection return 0 here because parse_expression handles them itself.
  switch (k) {
    case TokenKind::Plus: op = BinaryOp::Add; return 30;
    case TokenKind::Minus: op = BinaryOp::Sub; return 30;
    case TokenKind::Star: op = BinaryOp::Mul; return 40;
    case TokenKind::Slash: op = BinaryOp::Div; return 40;
    case TokenKind::Caret: op = BinaryOp::Pow; return 50;
    case TokenKind::Ampersand: op = BinaryOp::Concat; return 20;
    case TokenKind::Equal: op = BinaryOp::Eq; return 10;
    case TokenKind::NotEqual: op = BinaryOp::Ne; return 10;
    case TokenKind::Greater: op = BinaryOp::Gt; return 10;
    case TokenKind::GreaterEqual: op = BinaryOp::Ge; return 10;
    case TokenKind::Less: op = BinaryOp::Lt; return 10;
    case TokenKind::LessEqual: op = BinaryOp::Le; return 10;
    default: return 0;
  }
}

// Above Caret's 50, so a sign binds before a power: -2^2 becomes ^(-(2),2). Percent and colon are
// stronger still and stay under the sign, so -5% is -(%(5)).
constexpr int kPrefixPower = 55;
constexpr int kPercentPower = 60;
constexpr int kIntersectionPower = 70;
constexpr int kRangePower = 80;

// The recursive descent keeps its frames small (each returns a flag and
// writes into an out-parameter; the error lives in the parser), so the 1,024
// levels of nesting it accepts fit a thread's stack with room to spare.
class Parser {
 public:
  // The text is held as a view, so its owner must outlive the parser. The token list is never
  // changed after this, which lets methods keep references to tokens across nested calls.
  Parser(std::string_view text, std::vector<Token> tokens) : text_(text), tokens_(std::move(tokens)) {}

  bool parse_expression(int min_bp, Expr& out);
  bool at_end() const { return pos_ >= tokens_.size(); }
  std::size_t pos() const { return pos_; }
  const Token& token(std::size_t i) const { return tokens_[i]; }
  ParseError& error() { return error_; }

 private:
  bool parse_operand(Expr& out);
  [[gnu::noinline]] bool parse_prefix(Expr& out);
  [[gnu::noinline]] bool parse_word_or_number(Expr& out);
  [[gnu::noinline]] bool parse_call(Expr& out);
  [[gnu::noinline]] bool parse_paren(Expr& out);
  [[gnu::noinline]] bool parse_array(Expr& out);
  [[gnu::noinline]] bool parse_number(const Token& t, const char* malformed, const char* out_of_range, double& out);
  [[gnu::noinline]] bool combine(ExprKind kind, std::uint8_t op, Expr& lhs, Expr* rhs, const Token& t);

  std::string_view tok_text(const Token& t) const { return text_.substr(t.start, t.end - t.start); }
  // Returns false so that a caller can record the error and leave in one statement.
  bool fail_at(const char* message, const Token& t) {
    error_ = ParseError{message, t.start, t.end};
    return false;
  }
  // Past the last token there is nothing to point at, so the error becomes an empty span at the
  // end of the text.
  bool fail_at_current(const char* message) {
    if (at_end()) {
      error_ = ParseError{message, text_.size(), text_.size()};
      return false;
    }
    return fail_at(message, tokens_[pos_]);
  }
  // Counts one level of nesting; refuses past the limit at token `t`.
  bool enter(const Token& t) {
    // Bounds the recursion while parsing: level 1024 passes and 1025 fails. Failing paths skip
    // leave(), which is harmless because a false result ends the whole parse.
    if (++depth_ > kMaxParseDepth) return fail_at("formula nested too deeply", t);
    return true;
  }
  void leave() { --depth_; }
  // Sets the node's height from its children; refuses past the limit.
  bool seal(Expr& e, const Token& t) {
    std::uint32_t h = 0;
    // A leaf has height 0, and 1+2*3 gives 1 for the product and 2 for the sum. This check is
    // needed beside enter() because a long 1+1+1... grows one level per operator in a loop,
    // without deeper recursion; its 1025th plus is refused.
    for (const Expr& c : e.children) h = std::max(h, c.height + 1);
    e.height = h;
    if (h > kMaxParseDepth) return fail_at("formula nested too deeply", t);
    return true;
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::uint32_t depth_ = 0;
  ParseError error_;
};

Expr literal(Value v) {
  Expr e;
  e.kind = ExprKind::Literal;
  e.value = std::move(v);
  return e;
}

Expr reference_node(Reference r) {
  Expr e;
  e.kind = ExprKind::Reference;
  e.reference = std::make_unique<Reference>(std::move(r));
  return e;
}

// Wraps lhs, and rhs if there is one, in a new node that takes the place of lhs. The operands are
// moved, so after a failure lhs no longer holds its old content.
bool Parser::combine(ExprKind kind, std::uint8_t op, Expr& lhs, Expr* rhs, const Token& t) {
  Expr node;
  node.kind = kind;
  node.op = op;
  node.children.reserve(rhs ? 2 : 1);
  node.children.push_back(std::move(lhs));
  if (rhs) node.children.push_back(std::move(*rhs));
  if (!seal(node, t)) return false;
  lhs = std::move(node);
  return true;
}

// Parses one operand, then keeps folding operators whose power is at least min_bp into lhs. For
// 1+2*3 the plus asks for a right side at 31; the star's 40 passes that, so 2*3 is folded first
// and the result is +(1,*(2,3)).
bool Parser::parse_expression(int min_bp, Expr& lhs) {
  if (!parse_operand(lhs)) return false;
  while (!at_end()) {
    const Token& t = tokens_[pos_];
    BinaryOp op{};
    int bp = binding_power(t.kind, op);
    if (bp > 0) {
      if (bp < min_bp) break;
      ++pos_;
      Expr rhs;
      // Asking for bp + 1 makes equal powers group to the left: in 1-2-3 the second minus (30)
      // fails the minimum of 31, giving -(-(1,2),3). It also raises min_bp with each nested call,
      // so this recursion stays short without enter().
      if (!parse_expression(bp + 1, rhs)) return false;
      if (!combine(ExprKind::Infix, static_cast<std::uint8_t>(op), lhs, &rhs, t)) return false;
      continue;
    }
    if (t.kind == TokenKind::Percent) {
      // Of the minimums used here, only the right side of a colon (81) exceeds 60, so a percent
      // after a range applies to the whole range.
      if (min_bp > kPercentPower) break;
      ++pos_;
      if (!combine(ExprKind::Percent, 0, lhs, nullptr, t)) return false;
      continue;
    }
    if (t.kind == TokenKind::Colon) {
      // Reached by colons that parse_word_or_number did not join into one reference, such as
      // A1:INDEX(...), or the second colon of A1:B2:C3, which takes the joined A1:B2 as its left
      // side.
      if (min_bp > kRangePower) break;
      ++pos_;
      Expr rhs;
      if (!parse_expression(kRangePower + 1, rhs)) return false;
      if (!combine(ExprKind::Range, 0, lhs, &rhs, t)) return false;
      continue;
    }
    if (t.kind == TokenKind::Intersection) {
      // The right side of a colon stops here without an error; the call that folds that range then
      // meets the same token and refuses it.
      if (min_bp > kIntersectionPower) break;
      return fail_at("range intersection is not supported", t);
    }
    // A token that cannot continue an expression, such as a comma or a closing parenthesis, is
    // left unconsumed for the caller to accept or refuse.
    break;
  }
  return true;
}

// Chooses by the first token. The helpers expect pos_ still on that token, so only the one-token
// literals advance it here.
bool Parser::parse_operand(Expr& out) {
  if (at_end()) return fail_at_current("expected an operand");
  const Token& t = tokens_[pos_];
  switch (t.kind) {
    case TokenKind::Number:
    case TokenKind::Word:
      return parse_word_or_number(out);
    case TokenKind::String:
      ++pos_;
      out = literal(Value::text(string_token_text(text_, t)));
      return true;
    case TokenKind::Boolean:
      ++pos_;
      out = literal(Value::boolean(t.payload != 0));
      return true;
    case TokenKind::Error:
      ++pos_;
      // An error code written in a formula is an ordinary literal value, not a parse failure.
      out = literal(Value::error(static_cast<ErrorCode>(t.payload)));
      return true;
    case TokenKind::At:
    case TokenKind::Plus:
    case TokenKind::Minus:
      return parse_prefix(out);
    case TokenKind::LeftParen:
      return parse_paren(out);
    case TokenKind::LeftBrace:
      return parse_array(out);
    default:
      return fail_at("expected an operand", t);
  }
}

bool Parser::parse_prefix(Expr& out) {
  const Token& t = tokens_[pos_];
  // Signs can be stacked without end, as in ---1, and each one recurses through parse_expression,
  // so each counts as a level.
  if (!enter(t)) return false;
  ++pos_;
  if (!parse_expression(kPrefixPower, out)) return false;
  leave();
  auto op = t.kind == TokenKind::At ? UnaryOp::Intersect : t.kind == TokenKind::Plus ? UnaryOp::Plus : UnaryOp::Minus;
  return combine(ExprKind::Unary, static_cast<std::uint8_t>(op), out, nullptr, t);
}

// The messages are parameters so that plain numbers and array elements can word the same two
// failures differently. The position is left for the caller to advance.
bool Parser::parse_number(const Token& t, const char* malformed, const char* out_of_range, double& out) {
  auto v = num::parse_f64(tok_text(t));
  if (!v) return fail_at(malformed, t);
  if (!std::isfinite(*v)) return fail_at(out_of_range, t);
  out = *v;
  return true;
}

bool Parser::parse_word_or_number(Expr& out) {
  const Token& t = tokens_[pos_];
  bool is_word = t.kind == TokenKind::Word;
  // A word directly before "(" is a function name, so this test must come before the attempts to
  // read the word as a reference.
  if (is_word && pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].kind == TokenKind::LeftParen) return parse_call(out);

  // A colon-joined reference text such as A1:B2, 1:3 or Sheet1!A1:B2.
  if (pos_ + 2 < tokens_.size() && tokens_[pos_ + 1].kind == TokenKind::Colon) {
    // The third token must not start a call: in A1:INDEX(...) the text INDEX is a function, and
    // the colon is left to the Range operator.
    const Token& third = tokens_[pos_ + 2];
    bool third_ok = third.kind == TokenKind::Number ||
                    (third.kind == TokenKind::Word &&
                     !(pos_ + 3 < tokens_.size() && tokens_[pos_ + 3].kind == TokenKind::LeftParen));
    if (third_ok) {
      // Hands over the source text from the first token to the end of the third, colon included.
      // If it reads as a plain name or not at all, nothing is consumed and the first token is
      // parsed alone below.
      QualifiedParse q = parse_qualified_reference(text_.substr(t.start, third.end - t.start));
      if (auto* r = std::get_if<Reference>(&q); r && !std::holds_alternative<NameRef>(*r)) {
        // Two words that are also plain names (a:b) may be LET's names.
        const bool words = is_word && third.kind == TokenKind::Word &&
                           is_valid_name(trim_white_space(tok_text(t))) &&
                           is_valid_name(trim_white_space(tok_text(third)));
        pos_ += 3;
        out = reference_node(std::move(*r));
        // Must follow the assignment to out, which replaces the whole node and its op.
        if (words) out.op = kWordRange;
        return true;
      }
      // A reference that parses to an error still yields a tree, with #REF! as its value.
      if (std::holds_alternative<RefError>(q)) {
        pos_ += 3;
        out = literal(Value::error(ErrorCode::Ref));
        return true;
      }
    }
  }

  if (!is_word) {
    double v = 0;
    if (!parse_number(t, "malformed number literal", "number literal out of range", v)) return false;
    ++pos_;
    out = literal(Value::number(v));
    return true;
  }
  QualifiedParse q = parse_qualified_reference(tok_text(t));
  // Unlike the three-token case above, a NameRef is accepted here, so a lone name becomes a
  // Reference node.
  if (auto* r = std::get_if<Reference>(&q)) {
    ++pos_;
    out = reference_node(std::move(*r));
    return true;
  }
  if (std::holds_alternative<RefError>(q)) {
    ++pos_;
    out = literal(Value::error(ErrorCode::Ref));
    return true;
  }
  return fail_at("unrecognised operand", t);
}

bool Parser::parse_call(Expr& node) {
  const Token& w = tokens_[pos_];
  if (!enter(w)) return false;
  std::string name(trim_white_space(tok_text(w)));
  // Upper case comes first so that the prefixes below match in whatever case they were typed.
  for (char& c : name) c = ascii_upper(c);
  // The double prefix must be tested first: _xlfn._xlws.SORT becomes SORT, whereas the shorter
  // test would leave _XLWS.SORT.
  if (name.starts_with("_XLFN._XLWS."))
    name.erase(0, 12);
  else if (name.starts_with("_XLFN.") || name.starts_with("_XLWS."))
    name.erase(0, 6);
  node = Expr{};
  node.kind = ExprKind::Call;
  node.name = std::move(name);
  pos_ += 2;  // the word and "("
  // Separates F(), which has no arguments, from F(,), which gets two Missing ones from the loop
  // below. With no children the height stays 0, so seal is not needed.
  if (!at_end() && tokens_[pos_].kind == TokenKind::RightParen) {
    ++pos_;
    leave();
    return true;
  }
  for (;;) {
    node.children.emplace_back();  // Missing unless an expression follows
    // Running out of tokens goes into parse_expression on purpose, which reports the missing
    // operand at the end of the text.
    if (at_end() || (tokens_[pos_].kind != TokenKind::RightParen && tokens_[pos_].kind != TokenKind::Comma)) {
      if (!parse_expression(0, node.children.back())) return false;
    }
    if (at_end()) return fail_at_current("expected ',' or ')'");
    TokenKind k = tokens_[pos_].kind;
    if (k == TokenKind::Comma) {
      ++pos_;
      continue;
    }
    if (k == TokenKind::RightParen) {
      ++pos_;
      break;
    }
    return fail_at_current("expected ',' or ')'");
  }
  leave();
  return seal(node, w);
}

// One expression in parentheses is returned without a node of its own, since the tree's shape
// already keeps the grouping: (1+2)*3 gives *(+(1,2),3). A comma after the first expression turns
// the result into a List.
bool Parser::parse_paren(Expr& out) {
  const Token& open = tokens_[pos_];
  if (!enter(open)) return false;
  ++pos_;
  if (!parse_expression(0, out)) return false;
  if (at_end()) return fail_at_current("expected ')'");
  if (tokens_[pos_].kind == TokenKind::RightParen) {
    ++pos_;
    leave();
    return true;
  }
  if (tokens_[pos_].kind != TokenKind::Comma) return fail_at_current("expected ')'");
  Expr list;
  list.kind = ExprKind::List;
  list.children.push_back(std::move(out));
  while (!at_end() && tokens_[pos_].kind == TokenKind::Comma) {
    ++pos_;
    list.children.emplace_back();
    // Empty items are refused here, unlike in a call: (1,) fails with a missing operand.
    if (!parse_expression(0, list.children.back())) return false;
  }
  if (at_end() || tokens_[pos_].kind != TokenKind::RightParen) return fail_at_current("expected ')'");
  ++pos_;
  leave();
  if (!seal(list, open)) return false;
  out = std::move(list);
  return true;
}

// Reads literals with optional signs into rows, then flattens them row by row into one array
// value. An empty {} or a trailing comma fails, because each separator must be followed by an
// element.
bool Parser::parse_array(Expr& out) {
  const Token& open = tokens_[pos_];
  if (!enter(open)) return false;
  ++pos_;
  std::vector<std::vector<Value>> rows(1);
  std::size_t close_end = text_.size();
  for (;;) {
    bool negate = false;
    while (!at_end() && (tokens_[pos_].kind == TokenKind::Plus || tokens_[pos_].kind == TokenKind::Minus)) {
      // Signs cancel in pairs, so --1 is 1 and +-1 is -1.
      if (tokens_[pos_].kind == TokenKind::Minus) negate = !negate;
      ++pos_;
    }
    if (at_end()) return fail_at_current("array elements must be literals");
    const Token& t = tokens_[pos_];
    switch (t.kind) {
      case TokenKind::Number: {
        double v = 0;
        if (!parse_number(t, "malformed number in array", "number in array out of range", v)) return false;
        rows.back().push_back(Value::number(negate ? -v : v));
        break;
      }
      case TokenKind::String:
      case TokenKind::Boolean:
      case TokenKind::Error:
        if (negate) return fail_at("unary minus on a non-numeric array element", t);
        if (t.kind == TokenKind::String)
          rows.back().push_back(Value::text(string_token_text(text_, t)));
        else if (t.kind == TokenKind::Boolean)
          rows.back().push_back(Value::boolean(t.payload != 0));
        else
          rows.back().push_back(Value::error(static_cast<ErrorCode>(t.payload)));
        break;
      default:
        return fail_at("array elements must be literals", t);
    }
    ++pos_;
    if (at_end()) return fail_at_current("expected ',', ';' or '}'");
    TokenKind k = tokens_[pos_].kind;
    if (k == TokenKind::Comma) {
      ++pos_;
      continue;
    }
    if (k == TokenKind::Semicolon) {
      ++pos_;
      rows.emplace_back();
      continue;
    }
    if (k == TokenKind::RightBrace) {
      close_end = tokens_[pos_].end;
      ++pos_;
      break;
    }
    return fail_at_current("expected ',', ';' or '}'");
  }
  leave();
  // Ragged rows are padded to the longest one; refuse before allocating.
  std::uint64_t width = 0;
  for (const auto& r : rows) width = std::max<std::uint64_t>(width, r.size());
  // Both factors come from the token count, but their product can be far larger: 3,000 rows, one
  // of them 3,000 elements long and the others holding one, need only 5,999 elements yet ask for
  // 9,000,000 cells.
  std::uint64_t cells = std::uint64_t(rows.size()) * width;
  if (cells > kMaxArrayLiteralCells) {
    error_ = ParseError{"array literal too large", open.start, close_end};
    return false;
  }
  std::vector<Value> flat;
  flat.reserve(cells);
  for (auto& r : rows) {
    for (auto& v : r) flat.push_back(std::move(v));
    // For {1,2;3} the width is 2, so the second row gets one #N/A and the flat list is 1, 2, 3,
    // #N/A.
    for (std::size_t i = r.size(); i < width; ++i) flat.push_back(Value::error(ErrorCode::NA));
  }
  out = literal(make_array(array_from_values(std::move(flat), std::uint32_t(rows.size()), std::uint32_t(width))));
  return true;
}

ParseError shifted(ParseError e, std::size_t by) {
  e.start += by;
  e.end += by;
  return e;
}

}  // namespace

Result<Expr, ParseError> parse_formula(std::string_view text) {
  std::size_t lead = leading_white_space(text);
  std::string_view rest = text.substr(lead);
  if (rest.empty()) return err(ParseError{"empty formula", lead, text.size()});
  // The "=" is skipped by a start offset, not cut off, so token offsets still count from rest and
  // adding lead is enough.
  std::size_t start = rest.front() == '=' ? 1 : 0;
  auto tokens = tokenize_formula(rest, start);
  if (!tokens) {
    const LexError& le = tokens.error();
    return err(ParseError{"lex error " + std::string(error_code_text(le.code)), le.start + lead, le.end + lead});
  }
  if (tokens->empty()) return err(ParseError{"formula has no expression", lead, text.size()});
  Parser p(rest, std::move(*tokens));
  Expr e;
  // For "  =1+" lead is 2 and the parser reports position 3, the end of rest; shifted gives 5, the
  // end of the caller's text.
  if (!p.parse_expression(0, e)) return err(shifted(std::move(p.error()), lead));
  // parse_expression succeeds at the first token it cannot use, so leftovers have to be caught
  // here.
  if (!p.at_end()) {
    const Token& t = p.token(p.pos());
    return err(ParseError{"unexpected trailing token", t.start + lead, t.end + lead});
  }
  return e;
}

}  // namespace movir::calc

namespace movir::calc {

namespace {

std::string area_dump(const Area& a) {
  switch (a.kind) {
    case Area::Kind::Cell:
      return cell_ref_to_a1(a.first);
    case Area::Kind::Cells:
      return cell_ref_to_a1(a.first) + ":" + cell_ref_to_a1(a.last);
    case Area::Kind::Rows:
      // Row and column bounds are printed as stored, with no conversion to A1 letters or
      // numbering.
      return "rows" + std::to_string(a.first_line) + ":" + std::to_string(a.last_line);
    case Area::Kind::Columns:
      return "cols" + std::to_string(a.first_line) + ":" + std::to_string(a.last_line);
  }
  return {};
}

std::string value_dump(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Number: {
      char buf[32];
      // Seventeen significant digits tell apart any two different doubles, at the price of 0.1
      // printing as 0.10000000000000001. The longest output has 24 characters, so it fits the
      // buffer.
      std::snprintf(buf, sizeof buf, "%.17g", v.as_number());
      return buf;
    }
    case ValueKind::Text:
      return "\"" + std::string(v.as_text()) + "\"";
    case ValueKind::Boolean:
      return v.as_boolean() ? "TRUE" : "FALSE";
    case ValueKind::Empty:
      return "empty";
    case ValueKind::Error:
      return std::string(error_code_text(v.as_error()));
    case ValueKind::Array: {
      const ArrayValue& a = v.as_array();
      std::string out = "{";
      for (std::uint32_t r = 0; r < a.rows; ++r) {
        if (r) out += ";";
        for (std::uint32_t c = 0; c < a.cols; ++c) {
          if (c) out += ",";
          out += value_dump(a.at(r, c));
        }
      }
      return out + "}";
    }
  }
  return {};
}

std::string reference_dump(const Reference& r) {
  struct V {
    std::string operator()(const LocalRef& x) { return "ref(" + area_dump(x.area) + ")"; }
    std::string operator()(const SheetAreaRef& x) { return "ref(" + x.sheet + "!" + area_dump(x.area) + ")"; }
    std::string operator()(const ThreeDRef& x) {
      return "ref(" + x.first_sheet + ":" + x.last_sheet + "!" + area_dump(x.area) + ")";
    }
    std::string operator()(const NameRef& x) { return "name(" + (x.sheet ? *x.sheet + "!" : "") + x.name + ")"; }
    std::string operator()(const TableRef& x) {
      // Indexed by the number of the special, so the order must match its enum.
      static const char* specials[] = {"#All", "#Data", "#Headers", "#Totals", "#This Row"};
      std::string out = "table(" + x.table;
      for (auto s : x.specials) out += std::string(";") + specials[static_cast<int>(s)];
      for (const auto& c : x.columns) out += ";" + (c.span ? c.first + ":" + c.last : c.first);
      return out + ")";
    }
    std::string operator()(const ExternalRef& x) { return "ext([" + x.book + "]" + x.target + ")"; }
  };
  // std::visit needs an overload for every alternative, so a type added to Reference must get one
  // in V too.
  return std::visit(V{}, r);
}

}  // namespace

std::string dump_expr(const Expr& e) {
  // Indexed by Expr::op, so the order must follow BinaryOp from Add = 0 to Le = 11.
  static const char* binary[] = {"+", "-", "*", "/", "^", "&", "=", "<>", ">", ">=", "<", "<="};
  // Writes the head and then the children in parentheses, so 1+A1*2 prints as +(1,*(ref(A1),2))
  // and a call without arguments as its name and "()".
  auto join = [&](std::string head) {
    head += "(";
    for (std::size_t i = 0; i < e.children.size(); ++i) {
      if (i) head += ",";
      head += dump_expr(e.children[i]);
    }
    return head + ")";
  };
  switch (e.kind) {
    case ExprKind::Literal:
      return value_dump(e.value);
    case ExprKind::Missing:
      return "missing";
    case ExprKind::Reference:
      // A Reference node must hold a non-null reference. Its op is not printed, so the kWordRange
      // mark does not show.
      return reference_dump(*e.reference);
    case ExprKind::Unary:
      return join(e.unary_op() == UnaryOp::Plus ? "+" : e.unary_op() == UnaryOp::Minus ? "-" : "@");
    case ExprKind::Percent:
      return join("%");
    case ExprKind::Infix:
      return join(binary[e.op]);
    case ExprKind::Range:
      return join("range");
    case ExprKind::List:
      return join("list");
    case ExprKind::Call:
      return join(e.name);
  }
  return {};
}

}  // namespace movir::calc
