#include "calc/registry.h"

#include "calc/arrayargs.h"
#include "calc/chars.h"
#include "calc/lambda.h"

namespace movir::calc {

void insert_function(FunctionMap& map, const FunctionSpec& spec) {
  std::string key(spec.name);
  for (char& c : key) c = ascii_lower(c);
  map[std::move(key)] = &spec;
}

FunctionRegistry build_function_registry() {
  FunctionRegistry reg;
  reg.map.reserve(512);
  // Families register in a fixed order: math, statistical, logical, text,
  // date and time, information, lookup, financial, engineering, dynamic
  // arrays, lambda, database, web.
  register_math_functions(reg.map);
  register_statistical_functions(reg.map);
  register_logical_functions(reg.map);
  register_text_functions(reg.map);
  register_datetime_functions(reg.map);
  register_information_functions(reg.map);
  register_lookup_functions(reg.map);
  register_financial_functions(reg.map);
  register_engineering_functions(reg.map);
  register_dynamic_functions(reg.map);
  register_lambda_functions(reg.map);
  register_database_functions(reg.map);
  register_web_function(reg.map);
  mark_array_arguments(reg);
  return reg;
}

const FunctionRegistry& function_registry() {
  // Built once; concurrent first callers wait for the one build.
  static const FunctionRegistry registry = build_function_registry();
  return registry;
}

const FunctionSpec* lookup_function(const FunctionRegistry& registry, std::string_view name) {
  char buf[64];
  if (name.size() > sizeof buf) return nullptr;  // no registered name is this long
  for (std::size_t i = 0; i < name.size(); ++i) buf[i] = ascii_lower(name[i]);
  auto it = registry.map.find(std::string(buf, name.size()));
  return it == registry.map.end() ? nullptr : it->second;
}

CalcResult arg_value(const Arg& arg, const EvalContext& ctx) {
  switch (arg.kind) {
    case Arg::Kind::Value:
      return arg.value;
    case Arg::Kind::Reference:
      return ctx.view.reference_value(ctx.sheet, *arg.reference);
    case Arg::Kind::Lazy:
    case Arg::Kind::References:
      break;
  }
  return ErrorCode::Value;
}

}  // namespace movir::calc
