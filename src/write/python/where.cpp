/*
 * Keeps a per-thread record of which sheet and item are being converted, and builds the
 * ValueErrors that quote it. Walk, InSheet and Step are scope guards: constructing one changes the
 * current place and destroying it puts the former place back, so they must nest strictly. Helpers
 * take no walk argument, since all of them reach the innermost one through t_walk. With no walk
 * current, guards do nothing and messages carry only the key and value.
 */
#include "write/python/where.h"

#include <algorithm>

#include "bind/core.h"
#include "ooxml/a1ref.h"

namespace movir::write::pyin {

namespace {

// The calling thread's walk; each write call keeps its own on its stack.
thread_local Walk* t_walk = nullptr;

std::string join(std::span<const std::string_view> accepted) {
  std::string out;
  for (std::string_view a : accepted) {
    if (!out.empty()) out += ", ";
    out += a;
  }
  return out;
}

// Type 'r' gives the shortest text that reads back as the same double, so 0.1 shows as "0.1" where
// std::to_string would give "0.100000". If Python can't allocate the text, its error is cleared,
// because the caller is about to set a ValueError of its own.
std::string number_text(double v) {
  char* text = PyOS_double_to_string(v, 'r', 0, 0, nullptr);
  if (!text) {
    PyErr_Clear();
    return std::to_string(v);
  }
  std::string out = text;
  PyMem_Free(text);
  return out;
}

}  // namespace

Walk::Walk() : outer_(t_walk) { t_walk = this; }
Walk::~Walk() { t_walk = outer_; }

InSheet::InSheet(std::string_view name) {
  if (!t_walk) return;
  had_ = t_walk->has_sheet;
  // The former name is moved out and kept in this guard, so sheets can nest without the inner name
  // overwriting the outer one.
  old_ = std::move(t_walk->sheet);
  t_walk->sheet.assign(name);
  t_walk->has_sheet = true;
}

InSheet::~InSheet() {
  if (!t_walk) return;
  t_walk->sheet = std::move(old_);
  t_walk->has_sheet = had_;
}

namespace {
// An empty step (a reader called without a key of its own) adds nothing.
bool push(PathPart part) {
  // The result is kept in pushed_, so a step that added nothing also removes nothing when it ends.
  if (!t_walk || (part.name.empty() && part.index < 0 && !part.cell && part.row == 0)) return false;
  t_walk->path.push_back(part);
  return true;
}

void render(const PathPart& p, std::string& out) {
  // Steps count rows and columns from 1 but the formatter from 0: row 2, column 2 is passed as (1,
  // 1) and shown as "B2".
  if (p.row != 0) out += ooxml::format_cell_a1(p.row - 1, p.col - 1);
  out += p.name;
  if (p.index >= 0) {
    out += '[';
    out += std::to_string(p.index);
    out += ']';
  }
  if (p.cell) {
    bind::Ref shown = bind::Ref::steal(PyObject_Repr(p.cell));
    const char* text = shown ? PyUnicode_AsUTF8(shown.get()) : nullptr;
    if (!text) PyErr_Clear();  // the message is being made: keep it
    out += ' ';
    out += text ? text : "?";
  }
}
}  // namespace

Step::Step(std::string_view name) : pushed_(push({name})) {}
Step::Step(std::string_view key, std::int64_t index) : pushed_(push({key, index})) {}
Step::Step(std::string_view key, PyObject* cell) : pushed_(push({key, -1, cell})) {}
Step::Step(std::uint32_t row, std::uint32_t col) : pushed_(push({{}, -1, nullptr, row, col})) {}

Step::~Step() {
  if (pushed_ && t_walk && !t_walk->path.empty()) t_walk->path.pop_back();
}

std::string item_key(std::string_view key) {
  std::string out;
  if (t_walk)
    for (const PathPart& part : t_walk->path) {
      if (!out.empty()) out += ' ';
      render(part, out);
    }
  if (!key.empty()) {
    if (!out.empty()) out += ' ';
    out += key;
  }
  return out;
}

std::string of_sheet() { return t_walk && t_walk->has_sheet ? " of sheet " + bind::quoted(t_walk->sheet) : ""; }

bool has_place() { return t_walk && (t_walk->has_sheet || !t_walk->path.empty()); }

bool names_cell() {
  return t_walk && std::any_of(t_walk->path.begin(), t_walk->path.end(), [](const PathPart& p) { return p.row != 0; });
}

std::string place_text() {
  if (!has_place()) return {};
  const std::string item = item_key("");
  const std::string sheet = of_sheet();
  // With no item, the leading " of " (4 characters) is cut, turning ` of sheet "S"` into `sheet
  // "S"`. The cut is in range because has_place() held, so an empty item means a sheet is set.
  return item.empty() ? sheet.substr(4) : item + sheet;
}

void note_named_style(std::string_view name, std::string_view key) {
  if (!t_walk) return;
  auto& seen = t_walk->named_styles;
  // A name already seen keeps its first key. Both texts are copied, so the entry doesn't depend on
  // the caller's views.
  if (std::none_of(seen.begin(), seen.end(), [&](const auto& n) { return n.first == name; }))
    seen.emplace_back(std::string(name), std::string(key));
}

bool one_of(std::string_view value, std::span<const std::string_view> accepted) {
  return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

// Returns false with the Python error set, as the other refusals do, so a bool converter can
// return the call directly.
bool refuse_choice(std::string_view key, std::string_view value, std::span<const std::string_view> accepted) {
  const std::string text =
      item_key(key) + " " + bind::quoted(value) + of_sheet() + " is not one of " + join(accepted);
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

bool refuse_range(std::string_view key, std::int64_t value, std::int64_t lo, std::int64_t hi, const char* extra) {
  const std::string text = item_key(key) + " " + std::to_string(value) + of_sheet() + " is not between " +
                           std::to_string(lo) + " and " + std::to_string(hi) + extra;
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

bool refuse_fraction(std::string_view key, double value, double lo, double hi) {
  const std::string text = item_key(key) + " " + number_text(value) + of_sheet() + " is not between " +
                           number_text(lo) + " and " + number_text(hi);
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

}  // namespace movir::write::pyin
