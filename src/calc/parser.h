// Formula parser: a precedence-climbing parser over the lexer's tokens that
// builds the syntax tree the evaluator walks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calc/refs.h"
#include "calc/value.h"
#include "util/result.h"

namespace movir::calc {

enum class ExprKind : std::uint8_t {
  Literal = 0,
  Missing = 1,
  Reference = 2,
  Unary = 3,
  Percent = 4,
  Infix = 5,
  Range = 6,
  List = 7,
  Call = 8,
};

enum class UnaryOp : std::uint8_t { Plus = 0, Minus = 1, Intersect = 2 };

enum class BinaryOp : std::uint8_t {
  Add = 0,
  Sub = 1,
  Mul = 2,
  Div = 3,
  Pow = 4,
  Concat = 5,
  Eq = 6,
  Ne = 7,
  Gt = 8,
  Ge = 9,
  Lt = 10,
  Le = 11,
};

// No returned tree nests deeper than this, so every walk may recurse.
inline constexpr std::uint32_t kMaxParseDepth = 1024;
// Array literals larger than this (rows x longest row) are refused.
inline constexpr std::uint64_t kMaxArrayLiteralCells = 4'000'000;

// Expr::op of a Reference node written as two plain words joined by ":"
// ("a:b"): whole columns, unless LET or LAMBDA binds the words as names.
inline constexpr std::uint8_t kWordRange = 1;

// One node of the syntax tree; a node owns its children.
struct Expr {
  ExprKind kind = ExprKind::Missing;
  std::uint8_t op = 0;      // UnaryOp or BinaryOp; kWordRange on a Reference
  std::uint32_t height = 0; // levels below this node
  Value value;              // Literal
  std::string name;         // Call: upper case, compatibility prefixes removed
  std::unique_ptr<Reference> reference;  // Reference
  std::vector<Expr> children;  // Unary/Percent: operand; Infix/Range: left, right; List items; Call arguments

  Expr() = default;
  Expr(Expr&&) noexcept = default;
  Expr& operator=(Expr&&) noexcept = default;
  Expr(const Expr& o);  // deep copy
  Expr& operator=(const Expr& o);

  UnaryOp unary_op() const { return static_cast<UnaryOp>(op); }
  BinaryOp binary_op() const { return static_cast<BinaryOp>(op); }
};

struct ParseError {
  std::string message;
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ParseError&) const = default;
};

// Text of a formula (leading "=" optional) to its tree.
Result<Expr, ParseError> parse_formula(std::string_view text);

// Deep copy of a tree (texts and arrays shared).
Expr clone_expr(const Expr& e);

// A readable one-line form of a tree, for tests and diagnostics:
// 1, "a", TRUE, #N/A, {1,2;3,#N/A}, ref(A1:B2), ref(Sheet!A1), name(x),
// -(x), %(x), +(a,b), range(a,b), list(a,b), SUM(a,b), missing.
std::string dump_expr(const Expr& e);

}  // namespace movir::calc
