// What the text family's source files share: reading text and whole-number
// arguments, decoding texts into code points and encoding them back, and the
// handlers that live outside text.cpp. Positions and counts are code points;
// invalid UTF-8 reads as one U+FFFD per maximal invalid subpart.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calc/registry.h"
#include "util/result.h"

namespace movir::calc::text {

using Args = std::span<const Arg>;

// The argument as text: resolved, then value_to_text (errors pass, arrays
// "#VALUE!").
Result<std::string, ErrorCode> text_arg(const EvalContext& ctx, const Arg& arg);

// A whole-number argument: resolved, value_to_number, truncated toward zero.
Result<double, ErrorCode> whole_arg(const EvalContext& ctx, const Arg& arg);

// A non-negative truncated number as a count, saturating at 2^64 - 1.
std::uint64_t saturating_count(double x);

// Code points of a UTF-8 text.
std::u32string decode(std::string_view s);
// Appends code points as UTF-8 (U+FFFD for anything that cannot be encoded).
void append_code_points(std::string& out, std::u32string_view cps);
std::string encode(std::u32string_view cps);

// Handlers in text/*.cpp.
CalcResult fn_find(const EvalContext& ctx, Args args);
CalcResult fn_search(const EvalContext& ctx, Args args);
CalcResult fn_substitute(const EvalContext& ctx, Args args);
CalcResult fn_replace(const EvalContext& ctx, Args args);
CalcResult fn_value(const EvalContext& ctx, Args args);
CalcResult fn_text(const EvalContext& ctx, Args args);
CalcResult fn_concat(const EvalContext& ctx, Args args);
CalcResult fn_concatenate(const EvalContext& ctx, Args args);
CalcResult fn_textjoin(const EvalContext& ctx, Args args);
CalcResult fn_textbefore(const EvalContext& ctx, Args args);
CalcResult fn_textafter(const EvalContext& ctx, Args args);
CalcResult fn_numbervalue(const EvalContext& ctx, Args args);
CalcResult fn_fixed(const EvalContext& ctx, Args args);
CalcResult fn_dollar(const EvalContext& ctx, Args args);
CalcResult fn_asc(const EvalContext& ctx, Args args);
CalcResult fn_dbcs(const EvalContext& ctx, Args args);
CalcResult fn_bahttext(const EvalContext& ctx, Args args);
CalcResult fn_numberstring(const EvalContext& ctx, Args args);
CalcResult fn_char(const EvalContext& ctx, Args args);
CalcResult fn_code(const EvalContext& ctx, Args args);
CalcResult fn_unichar(const EvalContext& ctx, Args args);
CalcResult fn_unicode(const EvalContext& ctx, Args args);
CalcResult fn_valuetotext(const EvalContext& ctx, Args args);
CalcResult fn_arraytotext(const EvalContext& ctx, Args args);

}  // namespace movir::calc::text
