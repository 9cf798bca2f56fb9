// The lambda family's machinery: values a name can be bound to (closures
// included), chains of scopes, the limits of one top-level call and the
// evaluation of syntax nodes inside LET, LAMBDA, MAP and their kin.
//
// Everything here lives within one top-level family call on one thread:
// environments and closures are counted without atomics and registered with
// the call's arena, which breaks the cycles a LET-bound recursive LAMBDA forms
// when the call ends.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calc/eval.h"
#include "calc/registry.h"

namespace movir::calc {

inline constexpr std::uint64_t MAX_LAMBDA_STEPS = 10'000'000;
inline constexpr std::uint32_t MAX_LAMBDA_DEPTH = 1024;
inline constexpr std::uint32_t MAX_LAMBDA_CALL_DEPTH = 128;
// Live array cells one top-level call may hold, nested arrays included.
inline constexpr std::int64_t MAX_LAMBDA_CELLS = 4 * std::int64_t(MAX_ARRAY_CELLS);

class LambdaArena;

// A family object counted without atomics and known to its arena.
class Counted {
 public:
  virtual ~Counted() = default;
  // Drops the references this object holds (used to break cycles).
  virtual void clear() = 0;

 private:
  friend class LambdaArena;
  template <class T>
  friend class Rc;
  std::uint32_t refs_ = 0;
  LambdaArena* arena_ = nullptr;
  Counted* prev_ = nullptr;
  Counted* next_ = nullptr;
};

// Owns every live environment and closure of one top-level call; on
// destruction it clears those still alive (cycles) so that all are freed.
class LambdaArena {
 public:
  LambdaArena() = default;
  LambdaArena(const LambdaArena&) = delete;
  LambdaArena& operator=(const LambdaArena&) = delete;
  ~LambdaArena();

  void adopt(Counted* c);
  void forget(Counted* c);
  std::size_t live() const { return live_; }
  // Keeps a reference a function returned for the rest of the call, so that
  // a name bound to it can point at it as at an area written in the formula.
  const Reference* hold(Reference ref) { return &held_.emplace_back(std::move(ref)); }

 private:
  Counted* head_ = nullptr;
  std::size_t live_ = 0;
  std::deque<Reference> held_;
};

// Intrusive non-atomic shared pointer to a Counted object.
template <class T>
class Rc {
 public:
  Rc() = default;
  explicit Rc(T* p) : p_(p) { if (p_) ++p_->refs_; }
  Rc(const Rc& o) : p_(o.p_) { if (p_) ++p_->refs_; }
  Rc(Rc&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Rc& operator=(Rc o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Rc() { reset(); }
  void reset() {
    if (p_ && --p_->refs_ == 0) {
      T* p = p_;
      p_ = nullptr;
      if (p->arena_) p->arena_->forget(p);
      delete p;
    }
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct Closure;
struct EnvNode;
using ClosureRef = Rc<Closure>;
using LambdaEnv = Rc<EnvNode>;

// What a name is bound to.
struct LambdaValue {
  enum class Kind : std::uint8_t { Value, Closure, Omitted };
  Kind kind = Kind::Value;
  Value value;
  ClosureRef closure;
  // The area written in the formula that the value was read from (a LET
  // value or a closure's argument written as a reference, or a name bound to
  // one), borrowed from the formula's tree. Where a function takes a
  // reference, the name stands for it, as the area written there would.
  const Reference* ref = nullptr;
};

// What an evaluation inside the family produces.
struct LambdaResult {
  enum class Kind : std::uint8_t { Value, Closure, Error };
  Kind kind = Kind::Value;
  ErrorCode code = ErrorCode::Value;
  Value value;
  ClosureRef closure;
  // As LambdaValue::ref: set for a written area, a name bound to one, and a
  // LET or a closure application whose result is such a name.
  const Reference* ref = nullptr;

  static LambdaResult of(Value v) { return LambdaResult{Kind::Value, ErrorCode::Value, std::move(v), {}, nullptr}; }
  static LambdaResult of(Value v, const Reference* ref) {
    return LambdaResult{Kind::Value, ErrorCode::Value, std::move(v), {}, ref};
  }
  static LambdaResult of(ClosureRef c) {
    return LambdaResult{Kind::Closure, ErrorCode::Value, Value(), std::move(c), nullptr};
  }
  static LambdaResult fail(ErrorCode e) { return LambdaResult{Kind::Error, e, Value(), {}, nullptr}; }
  static LambdaResult of(CalcResult r) { return r ? of(std::move(r).value()) : fail(r.error()); }
  bool is_error() const { return kind == Kind::Error; }
  bool is_closure() const { return kind == Kind::Closure; }
};

struct Binding {
  std::string name;  // ASCII lower case
  LambdaValue value;
};

// One scope and the link to its enclosing environment.
struct EnvNode final : Counted {
  std::vector<Binding> bindings;
  LambdaEnv parent;
  void clear() override {
    bindings.clear();
    parent.reset();
  }
};

// The function value LAMBDA makes. The body is borrowed from the formula's
// tree, which outlives the top-level call.
struct Closure final : Counted {
  std::vector<std::string> params;
  const Expr* body = nullptr;
  LambdaEnv env;
  void clear() override { env.reset(); }
};

// The counters shared by all evaluation under one top-level call.
struct EvalLimits {
  std::uint64_t steps = 0;
  std::uint32_t depth = 0;
  std::uint32_t call_depth = 0;
  LambdaArena* arena = nullptr;
  CellAccount* cells = nullptr;  // live-array budget

  // True when `n` more cells fit the budget.
  bool cells_fit(std::uint64_t n) const {
    return !cells || cells->cells.load(std::memory_order_relaxed) + std::int64_t(n) <= cells->limit;
  }
};

// The handler behind the nine registry records.
CalcResult lambda_family_entry(std::string_view name, const EvalContext& ctx, std::span<const Arg> args);
void register_lambda_functions(FunctionMap& map);

LambdaEnv new_child_scope(const LambdaEnv& env, EvalLimits& limits);
void define_binding(EnvNode& scope, std::string_view name, LambdaValue value);
bool lookup_binding(const LambdaEnv& env, std::string_view name, LambdaValue& out);

// A closure of LAMBDA's argument nodes, or "#VALUE!".
LambdaResult make_closure(std::span<const Expr> args, const LambdaEnv& env, EvalLimits& limits);
// `refs`, when given, holds for each value the area it was read from (or null).
LambdaResult apply_closure(const Closure& closure, std::span<const Value> values, const EvalContext& ctx,
                           EvalLimits& limits, std::span<const Reference* const> refs = {});
// The closure the function argument of MAP and its kin denotes, or "#VALUE!".
LambdaResult resolve_function_arg(const Expr& node, const LambdaEnv& env, EvalLimits& limits);

CalcResult require_value(LambdaResult r);
CalcResult single_value(Value v);
Value as_array(Value v);  // an Array stays, a scalar becomes 1 x 1

LambdaResult eval_lambda_node(const Expr& node, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits);
// A value a name is bound to (a LET value, a closure's argument): where the
// node calls a function that returns a reference (INDEX, OFFSET, XLOOKUP,
// CHOOSE, IF, INDIRECT) the result carries the area it picked, so the name
// stands for that area wherever a reference is taken, as a name bound to an
// area written in the formula does.
LambdaResult eval_bound_value(const Expr& node, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits);
LambdaResult guard_lambda_eval(const Expr& node, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits);

// Evaluates a node to a plain value: false with `failure` set when it gives an
// error or a closure (a LAMBDA used as a value is "#CALC!").
bool lambda_value_of(const Expr& node, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits, Value& out,
                     LambdaResult& failure);
CalcResult call_function_by_name(std::string_view name, std::span<const Expr> args, const EvalContext& ctx,
                                 const LambdaEnv& env, EvalLimits& limits);

// The nine functions over unevaluated argument nodes.
LambdaResult eval_lambda_family(std::string_view name, std::span<const Expr> args, const EvalContext& ctx,
                                const LambdaEnv& env, EvalLimits& limits);

}  // namespace movir::calc
