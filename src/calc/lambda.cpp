#include "calc/lambda.h"

#include <optional>
#include <variant>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/returned.h"
#include "ooxml/a1ref.h"

namespace movir::calc {

// ---- arena ------------------------------------------------------------------

void LambdaArena::adopt(Counted* c) {
  c->arena_ = this;
  c->prev_ = nullptr;
  c->next_ = head_;
  if (head_) head_->prev_ = c;
  head_ = c;
  ++live_;
}

void LambdaArena::forget(Counted* c) {
  if (c->prev_) c->prev_->next_ = c->next_;
  else head_ = c->next_;
  if (c->next_) c->next_->prev_ = c->prev_;
  c->arena_ = nullptr;
  --live_;
}

LambdaArena::~LambdaArena() {
  // Whatever is still alive is held only by cycles: hold each object once
  // more, clear every one (dropping the references between them), then let
  // the extra holds go.
  std::vector<Counted*> rest;
  rest.reserve(live_);
  for (Counted* c = head_; c; c = c->next_) rest.push_back(c);
  for (Counted* c : rest) ++c->refs_;
  for (Counted* c : rest) c->clear();
  for (Counted* c : rest) {
    c->arena_ = nullptr;
    if (--c->refs_ == 0) delete c;
  }
  head_ = nullptr;
  live_ = 0;
}

namespace {

template <class T>
Rc<T> make_counted(EvalLimits& limits) {
  T* p = new T();
  if (limits.arena) limits.arena->adopt(p);
  return Rc<T>(p);
}

std::string lower_copy(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// A plain identifier: a Name reference without a sheet.
const NameRef* plain_name(const Expr& node) {
  if (node.kind != ExprKind::Reference) return nullptr;
  const auto* n = std::get_if<NameRef>(node.reference.get());
  return n && !n->sheet ? n : nullptr;
}

// What a called name is bound to, if anything: a binding hides a worksheet
// function of that name.
std::optional<LambdaValue::Kind> binding_kind(const LambdaEnv& env, std::string_view name) {
  LambdaValue v;
  if (!lookup_binding(env, name, v)) return std::nullopt;
  return v.kind;
}

// The two words of "a:b" (a Reference node marked kWordRange), as names.
std::pair<std::string, std::string> range_words(const Expr& node) {
  const Area& a = std::get<LocalRef>(*node.reference).area;
  return {ooxml::column_to_letters(a.first_line + 1), ooxml::column_to_letters(a.last_line + 1)};
}

}  // namespace

// ---- scopes -----------------------------------------------------------------

LambdaEnv new_child_scope(const LambdaEnv& env, EvalLimits& limits) {
  LambdaEnv child = make_counted<EnvNode>(limits);
  child->parent = env;
  return child;
}

void define_binding(EnvNode& scope, std::string_view name, LambdaValue value) {
  scope.bindings.push_back(Binding{lower_copy(name), std::move(value)});
}

bool lookup_binding(const LambdaEnv& env, std::string_view name, LambdaValue& out) {
  char buf[256];
  std::string heap;
  std::string_view key;
  if (name.size() <= sizeof buf) {
    for (std::size_t i = 0; i < name.size(); ++i) buf[i] = ascii_lower(name[i]);
    key = std::string_view(buf, name.size());
  } else {
    heap = lower_copy(name);
    key = heap;
  }
  for (const EnvNode* e = env.get(); e; e = e->parent.get()) {
    for (auto it = e->bindings.rbegin(); it != e->bindings.rend(); ++it) {
      if (it->name == key) {
        out = it->value;
        return true;
      }
    }
  }
  return false;
}

// ---- closures ---------------------------------------------------------------

LambdaResult make_closure(std::span<const Expr> args, const LambdaEnv& env, EvalLimits& limits) {
  if (args.empty()) return LambdaResult::fail(ErrorCode::Value);
  std::vector<std::string> params;
  params.reserve(args.size() - 1);
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const NameRef* n = plain_name(args[i]);
    if (!n) return LambdaResult::fail(ErrorCode::Value);
    params.push_back(n->name);
  }
  ClosureRef c = make_counted<Closure>(limits);
  c->params = std::move(params);
  c->body = &args.back();
  c->env = env;
  return LambdaResult::of(std::move(c));
}

LambdaResult apply_closure(const Closure& closure, std::span<const Value> values, const EvalContext& ctx,
                           EvalLimits& limits, std::span<const Reference* const> refs) {
  if (values.size() > closure.params.size()) return LambdaResult::fail(ErrorCode::Value);
  if (limits.call_depth + 1 > MAX_LAMBDA_CALL_DEPTH) return LambdaResult::fail(ErrorCode::Num);
  ++limits.call_depth;
  LambdaEnv child = new_child_scope(closure.env, limits);
  child->bindings.reserve(closure.params.size());
  for (std::size_t i = 0; i < closure.params.size(); ++i) {
    LambdaValue v;
    if (i < values.size()) {
      v.value = values[i];
      if (i < refs.size()) v.ref = refs[i];
    } else {
      v.kind = LambdaValue::Kind::Omitted;
    }
    define_binding(*child, closure.params[i], std::move(v));
  }
  LambdaResult r = guard_lambda_eval(*closure.body, ctx, child, limits);
  --limits.call_depth;
  return r;
}

LambdaResult resolve_function_arg(const Expr& node, const LambdaEnv& env, EvalLimits& limits) {
  if (node.kind == ExprKind::Call && ascii_iequals(node.name, "LAMBDA"))
    return make_closure(node.children, env, limits);
  if (const NameRef* n = plain_name(node)) {
    LambdaValue v;
    if (lookup_binding(env, n->name, v) && v.kind == LambdaValue::Kind::Closure)
      return LambdaResult::of(std::move(v.closure));
  }
  return LambdaResult::fail(ErrorCode::Value);
}

CalcResult require_value(LambdaResult r) {
  switch (r.kind) {
    case LambdaResult::Kind::Value:
      return std::move(r.value);
    case LambdaResult::Kind::Closure:
      return ErrorCode::Calc;
    case LambdaResult::Kind::Error:
      break;
  }
  return r.code;
}

CalcResult single_value(Value v) {
  if (!v.is_array()) return v;
  const ArrayValue& a = v.as_array();
  if (a.rows == 1 && a.cols == 1 && !a.has_tail()) return a.cells[0];
  return ErrorCode::Value;
}

Value as_array(Value v) {
  if (v.is_array()) return v;
  std::vector<Value> cells;
  cells.push_back(std::move(v));
  return make_array(array_from_values(std::move(cells), 1, 1));
}

// ---- node evaluation ------------------------------------------------------

LambdaResult guard_lambda_eval(const Expr& node, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits) {
  if (++limits.steps > MAX_LAMBDA_STEPS) return LambdaResult::fail(ErrorCode::Num);
  if (limits.depth + 1 > MAX_LAMBDA_DEPTH) return LambdaResult::fail(ErrorCode::Num);
  ++limits.depth;
  LambdaResult r = eval_lambda_node(node, ctx, env, limits);
  --limits.depth;
  // An array that passed the live-cell budget is dropped with its result.
  if (limits.cells && limits.cells->over) {
    r = LambdaResult::fail(ErrorCode::Num);
    limits.cells->over = limits.cells->cells.load(std::memory_order_relaxed) > limits.cells->limit;
  }
  return r;
}

namespace {

[[gnu::noinline]] LambdaResult eval_closure_call(const Closure& closure, std::span<const Expr> args,
                                                 const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits) {
  // Arguments are evaluated in order; the first error or closure ends the call.
  // Each parameter keeps the area its argument was read from.
  std::vector<Value> values;
  std::vector<const Reference*> refs;
  values.reserve(args.size());
  refs.reserve(args.size());
  for (const Expr& a : args) {
    LambdaResult r = eval_bound_value(a, ctx, env, limits);
    if (r.is_error()) return r;
    if (r.is_closure()) return LambdaResult::fail(ErrorCode::Calc);
    values.push_back(std::move(r.value));
    refs.push_back(r.ref);
  }
  return apply_closure(closure, values, ctx, limits, refs);
}

[[gnu::noinline]] LambdaResult eval_call_node(const Expr& node, const EvalContext& ctx, const LambdaEnv& env,
                                              EvalLimits& limits) {
  if (is_lazy_family(node.name)) {
    std::string upper(node.name);
    for (char& c : upper) c = ascii_upper(c);
    return eval_lambda_family(upper, node.children, ctx, env, limits);
  }
  LambdaValue bound;
  if (lookup_binding(env, node.name, bound)) {
    if (bound.kind != LambdaValue::Kind::Closure) return LambdaResult::fail(ErrorCode::Value);
    ClosureRef hold = bound.closure;
    return eval_closure_call(*hold, node.children, ctx, env, limits);
  }
  return LambdaResult::of(call_function_by_name(node.name, node.children, ctx, env, limits));
}

[[gnu::noinline]] LambdaResult eval_reference_node(const Expr& node, const EvalContext& ctx, const LambdaEnv& env) {
  if (const NameRef* n = plain_name(node)) {
    LambdaValue v;
    if (lookup_binding(env, n->name, v)) {
      switch (v.kind) {
        case LambdaValue::Kind::Value:
          return LambdaResult::of(std::move(v.value), v.ref);
        case LambdaValue::Kind::Closure:
          return LambdaResult::of(std::move(v.closure));
        case LambdaValue::Kind::Omitted:
          return LambdaResult::fail(ErrorCode::Value);
      }
    }
  }
  CalcResult v = ctx.view.reference_value(ctx.sheet, *node.reference);
  if (!v) return LambdaResult::fail(v.error());
  const Reference& ref = *node.reference;
  const bool area = std::holds_alternative<LocalRef>(ref) || std::holds_alternative<SheetAreaRef>(ref);
  return LambdaResult::of(std::move(v).value(), area ? &ref : nullptr);
}

// ---- ranges built with ":" ----------------------------------------------

// Whether a node is "a:b" with either word bound as a name: then it is the
// range between the names' areas, not whole columns.
bool bound_word_range(const Expr& node, const LambdaEnv& env) {
  if (node.kind != ExprKind::Reference || node.op != kWordRange) return false;
  const auto* local = std::get_if<LocalRef>(node.reference.get());
  if (!local || local->area.kind != Area::Kind::Columns) return false;
  auto [first, last] = range_words(node);
  LambdaValue ignored;
  return lookup_binding(env, first, ignored) || lookup_binding(env, last, ignored);
}

bool is_sheet_area(const Reference& ref) {
  return std::holds_alternative<LocalRef>(ref) || std::holds_alternative<SheetAreaRef>(ref);
}

// The area a name stands for beside ":": the area its value was read from,
// or the one a range read on the formula's sheet covers. A name bound to
// anything else is "#REF!", as any other side that is no reference.
Result<Reference, ErrorCode> bound_reference(std::string_view name, const EvalContext& ctx, const LambdaEnv& env) {
  LambdaValue v;
  if (!lookup_binding(env, name, v) || v.kind != LambdaValue::Kind::Value) return err(ErrorCode::Ref);
  if (v.ref && is_sheet_area(*v.ref)) return *v.ref;
  if (v.value.is_error()) return err(v.value.as_error());
  Arg range = Arg::of_computed(v.value);
  range.from_reference = true;
  if (auto ref = argument_reference(ctx, range)) return std::move(*ref);
  return err(ErrorCode::Ref);
}

Result<Reference, ErrorCode> range_side(const Expr& node, const EvalContext& ctx, const LambdaEnv& env,
                                        EvalLimits& limits);

// Evaluates `node`; a call of a worksheet function that returns references
// is asked for the one its result is, which it leaves in `slot` (its value
// is then not read).
LambdaResult eval_asking_reference(const Expr& node, const EvalContext& ctx, const LambdaEnv& env,
                                   EvalLimits& limits, ReturnedReference& slot) {
  EvalContext asking = ctx;
  if (node.kind == ExprKind::Call && !is_lazy_family(node.name) && !binding_kind(env, node.name) &&
      returns_reference(node.name))
    asking.returned = &slot;
  return guard_lambda_eval(node, asking, env, limits);
}

// The range ":" builds inside the family: between the sides the main
// evaluator takes, and names bound to areas too.
Result<Reference, ErrorCode> built_range(const Expr& left, const Expr& right, const EvalContext& ctx,
                                         const LambdaEnv& env, EvalLimits& limits) {
  auto l = range_side(left, ctx, env, limits);
  if (!l) return l;
  auto r = range_side(right, ctx, env, limits);
  if (!r) return r;
  return range_between(*l, *r);
}

// "a:b" with its words bound: the range between the names' areas.
Result<Reference, ErrorCode> word_range(const Expr& node, const EvalContext& ctx, const LambdaEnv& env) {
  auto [first, last] = range_words(node);
  auto l = bound_reference(first, ctx, env);
  if (!l) return l;
  auto r = bound_reference(last, ctx, env);
  if (!r) return r;
  return range_between(*l, *r);
}

// One side of ":": a written area, a bound name, a range built the same way,
// or a call whose result is a reference (a function that returns one, a LET
// or a LAMBDA applied whose result is a name bound to one). A side that
// gives an error gives that error; anything else is "#REF!".
Result<Reference, ErrorCode> range_side(const Expr& node, const EvalContext& ctx, const LambdaEnv& env,
                                        EvalLimits& limits) {
  if (node.kind == ExprKind::Reference) {
    if (const NameRef* n = plain_name(node)) return bound_reference(n->name, ctx, env);
    if (bound_word_range(node, env)) return word_range(node, ctx, env);
    if (is_sheet_area(*node.reference)) return *node.reference;
    return err(ErrorCode::Ref);
  }
  if (node.kind == ExprKind::Range) {
    if (limits.depth + 1 > MAX_LAMBDA_DEPTH) return err(ErrorCode::Num);
    ++limits.depth;
    auto ref = built_range(node.children[0], node.children[1], ctx, env, limits);
    --limits.depth;
    return ref;
  }
  if (node.kind != ExprKind::Call) return err(ErrorCode::Ref);
  ReturnedReference slot;
  LambdaResult r = eval_asking_reference(node, ctx, env, limits, slot);
  if (slot.ref) return std::move(*slot.ref);
  // Several areas make no one range.
  if (slot.refs) return err(ErrorCode::Value);
  if (r.is_error()) return err(r.code);
  if (r.is_closure()) return err(ErrorCode::Ref);
  if (r.ref && is_sheet_area(*r.ref)) return *r.ref;
  if (r.value.is_error()) return err(r.value.as_error());
  Arg range = Arg::of_computed(r.value);
  range.from_reference = true;
  if (auto ref = argument_reference(ctx, range)) return std::move(*ref);
  return err(ErrorCode::Ref);
}

// The cells of a range built with ":", or its error.
LambdaResult range_value(Result<Reference, ErrorCode> ref, const EvalContext& ctx) {
  if (!ref) return LambdaResult::fail(ref.error());
  return LambdaResult::of(ctx.view.reference_value(ctx.sheet, *ref));
}

}  // namespace

LambdaResult eval_lambda_node(const Expr& node, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits) {
  switch (node.kind) {
    case ExprKind::Literal:
      return LambdaResult::of(node.value);
    case ExprKind::Missing:
      return LambdaResult::of(Value());
    case ExprKind::Reference:
      if (bound_word_range(node, env)) return range_value(word_range(node, ctx, env), ctx);
      return eval_reference_node(node, ctx, env);
    case ExprKind::Unary: {
      Value v;
      LambdaResult failure;
      if (!lambda_value_of(node.children[0], ctx, env, limits, v, failure)) return failure;
      return LambdaResult::of(eval_unary(node.unary_op(), std::move(v), ctx));
    }
    case ExprKind::Percent: {
      Value v;
      LambdaResult failure;
      if (!lambda_value_of(node.children[0], ctx, env, limits, v, failure)) return failure;
      return LambdaResult::of(eval_percent(v));
    }
    case ExprKind::Infix: {
      Value a, b;
      LambdaResult failure;
      if (!lambda_value_of(node.children[0], ctx, env, limits, a, failure)) return failure;
      if (!lambda_value_of(node.children[1], ctx, env, limits, b, failure)) return failure;
      return LambdaResult::of(eval_binary(node.binary_op(), std::move(a), std::move(b)));
    }
    case ExprKind::Range:
      return range_value(built_range(node.children[0], node.children[1], ctx, env, limits), ctx);
    case ExprKind::List:
      return LambdaResult::fail(ErrorCode::Ref);
    case ExprKind::Call:
      return eval_call_node(node, ctx, env, limits);
  }
  return LambdaResult::fail(ErrorCode::Value);
}

LambdaResult eval_bound_value(const Expr& node, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits) {
  if (!limits.arena) return guard_lambda_eval(node, ctx, env, limits);
  ReturnedReference slot;
  LambdaResult r = eval_asking_reference(node, ctx, env, limits, slot);
  // Several areas (OFFSET or INDIRECT over an array) are no one reference:
  // the name holds their values.
  if (slot.refs) return guard_lambda_eval(node, ctx, env, limits);
  if (!slot.ref || r.is_error()) return r;
  const Reference* held = limits.arena->hold(std::move(*slot.ref));
  CalcResult v = ctx.view.reference_value(ctx.sheet, *held);
  if (!v) return LambdaResult::fail(v.error());
  return LambdaResult::of(std::move(v).value(), held);
}

CalcResult call_function_by_name(std::string_view name, std::span<const Expr> args, const EvalContext& ctx,
                                 const LambdaEnv& env, EvalLimits& limits) {
  const FunctionSpec* spec = lookup_function(function_registry(), name);
  if (!spec) return ErrorCode::Name;
  if (args.size() < spec->min_args || (spec->max_args && args.size() > *spec->max_args)) return ErrorCode::Value;
  std::vector<Arg> list;
  list.reserve(args.size());
  std::vector<Reference> returned;  // references functions returned, reserved once
  std::vector<std::shared_ptr<const ReferenceArray>> lifted;  // one per element of an array
  // Arguments never leave a reference where this call's caller asked for one.
  EvalContext plain = ctx;
  plain.returned = nullptr;
  const std::optional<EvalContext> inside = array_argument_context(*spec, plain);
  const bool mark_constants = spec->lifted_args != 0 && ctx.view.cuts_references();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Expr& a = args[i];
    if (a.kind == ExprKind::Range || bound_word_range(a, env)) {
      // A range built with ":" reaches the function as the reference it is.
      auto ref = a.kind == ExprKind::Range ? built_range(a.children[0], a.children[1], plain, env, limits)
                                           : word_range(a, plain, env);
      if (!ref) {
        // As in the main evaluator: the call's error where a range is taken,
        // elsewhere a value the function may test.
        if (!spec->takes_arrays && in_args(spec->range_args, i)) return ref.error();
        list.push_back(Arg::of_computed(Value::error(ref.error())));
        continue;
      }
      if (returned.capacity() == 0) returned.reserve(args.size());
      returned.push_back(std::move(*ref));
      list.push_back(reference_to_arg(returned.back()));
      continue;
    }
    bool evaluate = a.kind != ExprKind::Reference;
    bool bound = false;
    if (!evaluate) {
      LambdaValue ignored;
      const NameRef* n = plain_name(a);
      evaluate = bound = n && lookup_binding(env, n->name, ignored);
    }
    if (!evaluate) {
      list.push_back(reference_to_arg(*a.reference));
      continue;
    }
    if (a.kind == ExprKind::Missing) {
      list.push_back(Arg::of_omitted());
      continue;
    }
    const EvalContext& c = inside && evaluated_whole(*spec, i) ? *inside : plain;
    // A LET, or a call of a name bound to a closure, hands on the range its
    // result was read from, as a name bound to a range does.
    const bool call = a.kind == ExprKind::Call, family = call && is_lazy_family(a.name);
    const std::optional<LambdaValue::Kind> callee = call && !family ? binding_kind(env, a.name) : std::nullopt;
    const bool lambda_call =
        family ? ascii_iequals(a.name, "LET") : callee == LambdaValue::Kind::Closure;
    const bool returns_ref = call && !family && !callee && returns_reference(a.name);
    // Where the argument takes references, a function that returns one
    // leaves it, and it is passed on as written there.
    ReturnedReference slot;
    EvalContext asking = c;
    if (returns_ref && takes_reference(*spec, i)) asking.returned = &slot;
    LambdaResult r = guard_lambda_eval(a, asking, env, limits);
    if (r.is_closure()) return ErrorCode::Calc;
    if (!slot.ref && (bound || lambda_call) && !r.is_error() && takes_reference(*spec, i)) {
      // The area written where the value was read, or else the one a range
      // read on the formula's sheet covers.
      if (r.ref) {
        list.push_back(reference_to_arg(*r.ref));
        continue;
      }
      Arg range = Arg::of_computed(r.value);
      range.from_reference = true;
      slot.ref = argument_reference(ctx, range);
    }
    if (slot.ref) {
      if (returned.capacity() == 0) returned.reserve(args.size());
      returned.push_back(std::move(*slot.ref));
      list.push_back(reference_to_arg(returned.back()));
      continue;
    }
    if (slot.refs) {
      list.push_back(Arg::of_references(*slot.refs));
      lifted.push_back(std::move(slot.refs));
      continue;
    }
    Value v = r.is_error() ? Value::error(r.code) : std::move(r.value);
    if (a.kind == ExprKind::Literal) {
      list.push_back(Arg::of_value(std::move(v)));
      continue;
    }
    Arg& arg = list.emplace_back(Arg::of_computed(std::move(v)));
    // A name bound to a range hands the range on, as a function that returns
    // references does.
    arg.from_reference =
        bound || ((returns_ref || lambda_call) && arg.value.is_array() && arg.value.as_array().has_origin);
    arg.constant = mark_constants && in_args(spec->lifted_args, i) && !reads_cells(a);
  }
  return invoke_function(*spec, list, ctx);
}

// ---- entry and registration -----------------------------------------------

CalcResult lambda_family_entry(std::string_view name, const EvalContext& ctx, std::span<const Arg> args) {
  for (const Arg& a : args)
    if (a.kind != Arg::Kind::Lazy) return ErrorCode::Value;
  // The evaluator passes the call's own children, which lie side by side;
  // any other caller's nodes are copied into one list.
  std::vector<Expr> copies;
  std::span<const Expr> nodes;
  bool contiguous = true;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i].node != args[0].node + i) contiguous = false;
  if (contiguous && !args.empty()) {
    nodes = std::span<const Expr>(args[0].node, args.size());
  } else {
    copies.reserve(args.size());
    for (const Arg& a : args) copies.push_back(clone_expr(*a.node));
    nodes = copies;
  }

  // Nothing inside leaves a reference where this call's caller asked for
  // one: the family's own result does, below.
  EvalContext inner = ctx;
  inner.returned = nullptr;
  auto* account = new CellAccount();
  account->limit = MAX_LAMBDA_CELLS;
  CellAccount* previous = install_cell_account(account);
  CalcResult out = ErrorCode::Value;
  {
    LambdaArena arena;
    EvalLimits limits;
    limits.arena = &arena;
    limits.cells = account;
    LambdaEnv root = make_counted<EnvNode>(limits);
    LambdaResult r = eval_lambda_family(name, nodes, inner, root, limits);
    if (reference_wanted(ctx) && r.kind == LambdaResult::Kind::Value) {
      // A result read from a range (a LET name, a closure's parameter) is
      // that range where a reference is taken.
      if (r.ref) {
        return_reference(ctx, *r.ref);
      } else {
        Arg range = Arg::of_computed(r.value);
        range.from_reference = true;
        return_argument_reference(ctx, range);
      }
    }
    out = require_value(std::move(r));
  }
  install_cell_account(previous);
  release_cell_account(account);
  return out;
}

namespace {

template <const char* Name>
CalcResult family_handler(const EvalContext& ctx, std::span<const Arg> args) {
  return lambda_family_entry(Name, ctx, args);
}

constexpr char kLambda[] = "LAMBDA";
constexpr char kLet[] = "LET";
constexpr char kMap[] = "MAP";
constexpr char kReduce[] = "REDUCE";
constexpr char kScan[] = "SCAN";
constexpr char kByRow[] = "BYROW";
constexpr char kByCol[] = "BYCOL";
constexpr char kMakeArray[] = "MAKEARRAY";
constexpr char kIsOmitted[] = "ISOMITTED";

const FunctionSpec kLambdaFamily[] = {
    {.name = "LAMBDA", .handler = family_handler<kLambda>, .min_args = 1, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "LET", .handler = family_handler<kLet>, .min_args = 3, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "MAP", .handler = family_handler<kMap>, .min_args = 2, .max_args = kUnbounded, .takes_arrays = true},
    {.name = "REDUCE", .handler = family_handler<kReduce>, .min_args = 3, .max_args = 3, .takes_arrays = true},
    {.name = "SCAN", .handler = family_handler<kScan>, .min_args = 3, .max_args = 3, .takes_arrays = true},
    {.name = "BYROW", .handler = family_handler<kByRow>, .min_args = 2, .max_args = 2, .takes_arrays = true},
    {.name = "BYCOL", .handler = family_handler<kByCol>, .min_args = 2, .max_args = 2, .takes_arrays = true},
    {.name = "MAKEARRAY", .handler = family_handler<kMakeArray>, .min_args = 3, .max_args = 3, .takes_arrays = true},
    {.name = "ISOMITTED", .handler = family_handler<kIsOmitted>, .min_args = 1, .max_args = 1, .takes_arrays = true},
};

}  // namespace

void register_lambda_functions(FunctionMap& map) {
  for (const FunctionSpec& spec : kLambdaFamily) insert_function(map, spec);
}

bool lambda_value_of(const Expr& node, const EvalContext& ctx, const LambdaEnv& env, EvalLimits& limits, Value& out,
                     LambdaResult& failure) {
  LambdaResult r = guard_lambda_eval(node, ctx, env, limits);
  if (r.is_error()) {
    failure = std::move(r);
    return false;
  }
  if (r.is_closure()) {
    failure = LambdaResult::fail(ErrorCode::Calc);
    return false;
  }
  out = std::move(r.value);
  return true;
}

}  // namespace movir::calc
