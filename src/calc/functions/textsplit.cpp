// TEXTSPLIT: a text cut into rows at row delimiters and into cells at column
// delimiters. Each delimiter may be a list of alternatives: at each position
// the earliest match wins, the longest among matches starting together.
// Matches never overlap; short rows are padded.
#include <algorithm>
#include <string>

#include "calc/chars.h"
#include "calc/coerce.h"
#include "calc/functions/dynamic_family.h"

namespace movir::calc::dynamic {

namespace {

// The delimiters of one argument, non-empty ones only (an empty text never
// matches); no delimiter at all means no split along that axis.
using Delimiters = std::vector<std::string>;

Result<Delimiters, ErrorCode> delimiter_arg(const EvalContext& ctx, Args args, std::size_t i, bool lists) {
  Delimiters out;
  if (!given(args, i)) return out;
  CalcResult v = arg_value(args[i], ctx);
  if (!v) return err(v.error());
  auto add = [&](const Value& x) -> std::optional<ErrorCode> {
    auto t = value_to_text(x);
    if (!t) return t.error();
    if (t->empty()) return std::nullopt;
    out.push_back(std::move(*t));
    return std::nullopt;
  };
  if (v.value().is_array()) {
    if (!lists) return err(ErrorCode::Value);
    for (const Value& x : v.value().as_array().cells)
      if (auto e = add(x)) return err(*e);
  } else if (auto e = add(v.value())) {
    return err(*e);
  }
  return out;
}

// Pieces of [begin, end) of `text` between non-overlapping matches; `hay` is
// the text searched (the text itself, or its case-folded copy).
void split(std::string_view hay, std::size_t begin, std::size_t end, const Delimiters& delims,
           bool ignore_empty, std::vector<std::pair<std::size_t, std::size_t>>& out) {
  if (delims.empty()) {
    out.emplace_back(begin, end);
    return;
  }
  std::string_view scope = hay.substr(0, end);
  // Next occurrence of each delimiter at or after the scan position.
  std::vector<std::size_t> next(delims.size(), std::string_view::npos);
  std::vector<bool> fresh(delims.size(), false);
  std::size_t pos = begin;
  auto emit = [&](std::size_t a, std::size_t b) {
    if (!(ignore_empty && a == b)) out.emplace_back(a, b);
  };
  while (true) {
    std::size_t best = std::string_view::npos, best_len = 0;
    for (std::size_t d = 0; d < delims.size(); ++d) {
      if (!fresh[d] || next[d] < pos) {
        next[d] = scope.find(delims[d], pos);
        fresh[d] = true;
      }
      std::size_t at = next[d];
      if (at == std::string_view::npos) continue;
      if (at < best || (at == best && delims[d].size() > best_len)) {
        best = at;
        best_len = delims[d].size();
      }
    }
    if (best == std::string_view::npos) break;
    emit(pos, best);
    pos = best + best_len;
  }
  emit(pos, end);
}

// TEXTSPLIT's work once its arguments' places are known: `mode_at` is the
// match mode's place (none when the signature has no match mode).
CalcResult textsplit(const EvalContext& ctx, Args args, std::optional<std::size_t> mode_at, std::size_t pad_at,
                     bool lists) {
  CalcResult tv = arg_value(args[0], ctx);
  if (!tv) return tv.error();
  auto text = value_to_text(tv.value());
  if (!text) return text.error();

  // The match mode is read in its place, but the delimiters need it first.
  bool fold = false;
  auto read_flag = [&](std::size_t i) -> Result<bool, ErrorCode> {
    if (!given(args, i)) return false;
    CalcResult v = arg_value(args[i], ctx);
    if (!v) return err(v.error());
    return dynamic_bool_arg(v.value());
  };
  auto cols = delimiter_arg(ctx, args, 1, lists);
  if (!cols) return cols.error();
  auto rows = delimiter_arg(ctx, args, 2, lists);
  if (!rows) return rows.error();
  auto ignore_empty = read_flag(3);
  if (!ignore_empty) return ignore_empty.error();
  if (mode_at && given(args, *mode_at)) {
    CalcResult v = arg_value(args[*mode_at], ctx);
    if (!v) return v.error();
    auto m = count_arg(v.value());
    if (!m) return m.error();
    if (*m != 0 && *m != 1) return ErrorCode::Value;
    fold = *m == 1;
  }
  auto pad = [&]() -> Result<Value, ErrorCode> {
    if (!given(args, pad_at)) return Value::error(ErrorCode::NA);
    CalcResult v = arg_value(args[pad_at], ctx);
    if (!v) return err(v.error());
    return std::move(v).value();
  }();
  if (!pad) return pad.error();
  if (cols->empty() && rows->empty()) return ErrorCode::Value;

  std::string folded;
  std::string_view hay = *text;
  if (fold) {
    folded = *text;
    for (char& c : folded) c = ascii_lower(c);
    for (auto* list : {&*cols, &*rows})
      for (std::string& d : *list)
        for (char& c : d) c = ascii_lower(c);
    hay = folded;
  }

  std::vector<std::pair<std::size_t, std::size_t>> row_pieces;
  if (rows->empty())
    row_pieces.emplace_back(0, text->size());
  else
    split(hay, 0, text->size(), *rows, *ignore_empty, row_pieces);

  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> cells(row_pieces.size());
  std::uint64_t width = 0;
  for (std::size_t r = 0; r < row_pieces.size(); ++r) {
    split(hay, row_pieces[r].first, row_pieces[r].second, *cols, *ignore_empty, cells[r]);
    width = std::max<std::uint64_t>(width, cells[r].size());
  }
  if (row_pieces.empty() || width == 0) return ErrorCode::Calc;
  if (!fits_cap(row_pieces.size(), width)) return ErrorCode::Value;
  std::vector<Value> out;
  out.reserve(row_pieces.size() * width);
  std::string_view t = *text;
  for (const auto& row : cells) {
    for (const auto& [a, b] : row) out.push_back(Value::text(t.substr(a, b - a)));
    for (std::size_t c = row.size(); c < width; ++c) out.push_back(*pad);
  }
  return array_of(std::move(out), row_pieces.size(), width);
}

}  // namespace

// TEXTSPLIT(text, column_delimiter, [row_delimiter], [ignore_empty],
// [match_mode], [pad_with]): the signature workbooks are written with.
CalcResult fn_textsplit(const EvalContext& ctx, Args args) { return textsplit(ctx, args, 4, 5, true); }

}  // namespace movir::calc::dynamic
