// The fixed choices and ranges of the writer input, in one table that every
// reader of such a key checks against, whichever road the value comes by (a
// sheet dictionary, a rich-text run, the editor's set_cell_style and cell
// values). Words are spelt as the file format spells them (case matters);
// spreadsheet applications refuse or drop what holds any other value, so the
// readers refuse it first, with a ValueError naming the place (where.h), the
// key, the value and what is accepted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace movir::write::pyin {

// One row of the table.
enum class Choice : std::uint8_t {
  Underline, VertAlign, Scheme, FontFamily, Tint,
  Pattern, GradientType, PathBox, StopPosition, BorderStyle,
  Horizontal, Vertical, TextRotation, Indent, RelativeIndent, ReadingOrder,
  ValidationType, ValidationOperator, CfOperator, CfvoType, IconSet, CfPriority,
  Orientation, LegendPos, ChartStyle, MarkerSize, AnchorType, EditAs,
  FilterColumn, ActiveTab, LocalSheet,
};

// What a row accepts: a list of words, a range of numbers (integers or
// fractions, both ends included, with one further value `also` when
// `has_also`), or an index below a count only the input knows (the sheets of
// the workbook, the columns of a range), whose last value `last` names.
struct ChoiceRule {
  enum class Kind : std::uint8_t { Words, Integers, Fractions, Index };
  Choice id;
  std::string_view groups;  // the docs' key tables it applies to, joined by ", "
  std::string_view keys;    // the keys, joined by ", " (the first is the one messages name by default)
  Kind kind;
  std::span<const std::string_view> words;
  double lo = 0, hi = 0;
  bool has_also = false;
  double also = 0;
  std::string_view last;    // Index: "sheet", "column of the range"
};

const ChoiceRule& choice_rule(Choice id);

// Each check passes an accepted value and refuses any other with the
// ValueError described above; `key` is the key as the caller gave it (an
// alias), or empty for the row's first key. False with the exception set.
bool check_word(Choice id, std::string_view value, std::string_view key = {});
bool check_integer(Choice id, std::int64_t value, std::string_view key = {});
bool check_fraction(Choice id, double value, std::string_view key = {});
// An index below `count`; a count of 0 refuses every index.
bool check_index(Choice id, std::int64_t value, std::int64_t count, std::string_view key = {});

}  // namespace movir::write::pyin
