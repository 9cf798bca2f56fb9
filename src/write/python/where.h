// Where in the caller's input a conversion is: the sheet and the item
// ("data_validations[0]", "cell_styles (2, 1) font"). The walk of the sheet
// dictionaries sets it as it goes, and the refusals of the shared conversions
// read it, so that every refusal names the sheet and the item without each
// reader carrying them. The place lives on the calling thread's stack: a write
// call started by Python code that a conversion runs gets a place of its own.
#pragma once

#include "bind/core.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movir::write::pyin {

// One step of an item's path, kept without copying: the text is written out
// only when a message needs it, so that a step per cell costs nothing.
struct PathPart {
  std::string_view name;      // a key, or the text of the step (static text)
  std::int64_t index = -1;    // a list entry: "name[index]"
  PyObject* cell = nullptr;   // a dict entry keyed by cell: "name (2, 1)", borrowed
  std::uint32_t row = 0, col = 0;  // a cell of the sheet, 1-based: "B2" (row 0: none)
};

// One call's place; made where the call starts converting (the write
// functions, the editor's set_cell_style) and current until it goes.
class Walk {
 public:
  Walk();
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  std::string sheet;
  bool has_sheet = false;  // false: workbook-level keys
  std::vector<PathPart> path;
  // The named styles cell styles name (each once) and the key that named it
  // first, checked once the workbook's named styles are all known.
  std::vector<std::pair<std::string, std::string>> named_styles;

 private:
  Walk* outer_;
};

// The sheet the walk is in, for as long as it lives.
class InSheet {
 public:
  explicit InSheet(std::string_view name);
  ~InSheet();
  InSheet(const InSheet&) = delete;
  InSheet& operator=(const InSheet&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// One step of the item's path ("conditional_formats[1]", "font",
// "cell_styles (2, 1)"), for as long as it lives. The texts must outlive it
// (literals, or keys the caller holds).
class Step {
 public:
  explicit Step(std::string_view name);
  // A list entry: "key[index]".
  Step(std::string_view key, std::int64_t index);
  // A dict entry keyed by a cell, shown as the caller gave it: "key (2, 1)".
  Step(std::string_view key, PyObject* cell);
  // A cell of the sheet, 1-based, shown in A1 form: "B2".
  Step(std::uint32_t row, std::uint32_t col);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  bool pushed_ = false;
};

// The item and key: "data_validations[0] operator", or just `key` outside
// any item; empty when both are.
std::string item_key(std::string_view key);
// ` of sheet "S"`, or nothing outside a sheet.
std::string of_sheet();
// Whether a walk names a sheet or an item now.
bool has_place();
// The place as a message opens with it: "hyperlinks[0] of sheet "S"",
// "sheet "S"", "defined_names[0]"; empty outside any.
std::string place_text();
// Whether the place is one cell of the sheet (the editor converts values
// cell by cell; the writer's rows name no cell).
bool names_cell();
// Notes a named style a cell style names under `key`; nothing outside a walk.
void note_named_style(std::string_view name, std::string_view key);

// ValueError `{item} {key} {quoted value} of sheet "S" is not one of {a, b, c}`.
bool refuse_choice(std::string_view key, std::string_view value, std::span<const std::string_view> accepted);
// ValueError `{item} {key} {value} of sheet "S" is not between {lo} and {hi}{extra}`.
bool refuse_range(std::string_view key, std::int64_t value, std::int64_t lo, std::int64_t hi, const char* extra = "");
bool refuse_fraction(std::string_view key, double value, double lo, double hi);
// Whether `value` is one of `accepted`, compared exactly (case matters).
bool one_of(std::string_view value, std::span<const std::string_view> accepted);

}  // namespace movir::write::pyin
