// Python entries of editing: edit_excel, EditableWorkbook (save, indexing by
// sheet name) and EditableSheet (set_cell, set_cell_style, item reads and
// assignments). Every wait for the edit lock, the reads under it and the
// save run detached from the interpreter; Python objects are made only after
// the lock is released.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bind/args.h"
#include "bind/registry.h"
#include "bind/types.h"
#include "calc/fileprefix.h"
#include "edit/edits.h"
#include "edit/formulatext.h"
#include "edit/save.h"
#include "error/python/exceptions.h"
#include "model/sheetcells.h"
#include "ooxml/plainxml.h"
#include "ooxml/a1ref.h"
#include "ooxml/closure.h"
#include "ooxml/limits.h"
#include "ooxml/sheettext.h"
#include "package/cfb.h"
#include "package/parttext.h"
#include "turbo/meta/props.h"
#include "turbo/mod.h"
#include "util/utf8.h"
#include "write/filewrite.h"
#include "write/python/input.h"
#include "write/python/where.h"

namespace movir::edit::py {

using namespace movir::model;
using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;

using bind::Ref;

namespace {

// A rectangle read or assigned at once is built whole; beyond this many cells
// it is refused before anything is allocated.
constexpr std::uint64_t kMaxRangeCells = 16'777'216;

struct WorkbookRecord {
  std::shared_ptr<EditState> state;
};

// The sheet part as parsed once for item reads; a null model marks a sheet
// without a part. Guarded by the workbook's edit lock.
struct SheetRecord {
  std::shared_ptr<EditState> state;
  std::string name;
  bool date1904 = false;
  bool chartsheet = false;  // the workbook relates it as a chart sheet
  std::optional<std::shared_ptr<const model::SheetModel>> parsed;
};

PyObject* raise_value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return nullptr;
}

// A package error as Python sees it: an edit refused at save is an invalid
// parameter; every other kind keeps its full text inside the module error.
PyObject* raise_turbo(TurboError&& e) {
  if (e.kind == TurboError::Kind::Refused)
    return pyerr::raise(ModuleError::invalid_parameters(std::move(e.detail)));
  return pyerr::raise(ModuleError::movir(e.text()));
}

std::optional<EditState::Guard> lock_detached(EditState& state) {
  return bind::detached([&] { return state.lock(); });
}

// ---- EditableWorkbook ------------------------------------------------------------

PyObject* workbook_subscript(PyObject* self, PyObject* key);
PyObject* sheet_subscript(PyObject* self, PyObject* key);
int sheet_assign(PyObject* self, PyObject* key, PyObject* value);
extern PyMethodDef kWorkbookMethods[];
extern PyMethodDef kSheetMethods[];

PyType_Slot kWorkbookSlots[] = {
    {Py_mp_subscript, reinterpret_cast<void*>(+[](PyObject* self, PyObject* key) -> PyObject* {
       return bind::guarded<PyObject*>(nullptr, [&] { return workbook_subscript(self, key); });
     })},
    {0, nullptr}};
PyType_Slot kSheetSlots[] = {
    {Py_mp_subscript, reinterpret_cast<void*>(+[](PyObject* self, PyObject* key) -> PyObject* {
       return bind::guarded<PyObject*>(nullptr, [&] { return sheet_subscript(self, key); });
     })},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(+[](PyObject* self, PyObject* key, PyObject* value) -> int {
       return bind::guarded<int>(-1, [&] { return sheet_assign(self, key, value); });
     })},
    {0, nullptr}};

bind::ClassType<WorkbookRecord> workbook_type(bind::ClassDef{"movir._movir.EditableWorkbook", nullptr,
                                                             kWorkbookMethods, nullptr, nullptr, kWorkbookSlots});
bind::ClassType<SheetRecord> sheet_type(bind::ClassDef{"movir._movir.EditableSheet", nullptr, kSheetMethods, nullptr,
                                                       nullptr, kSheetSlots});

const bind::Signature kEditExcel{"edit_excel", nullptr, {{"path", true}}};
const bind::Signature kSave{"save", "EditableWorkbook", {{"path", true}}};

PyObject* edit_excel_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<1> a;
  if (!kEditExcel.bind(args, nargs, kwnames, a.span())) return nullptr;
  std::string path;
  if (!bind::arg_path(a[0], "path", path)) return nullptr;
  struct ReadFailed {
    TurboError error;
    std::string what_it_is;  // names the file
  };
  // A file that is no SpreadsheetML package is refused here, with what it
  // is, rather than opened with no sheet to edit.
  struct Refused {
    TurboError error;
    std::string what_it_is;
  };
  std::variant<WorkbookEdits, ReadFailed, Refused> opened = bind::detached(
      [&]() -> std::variant<WorkbookEdits, ReadFailed, Refused> {
        std::string what_it_is;
        auto bytes = read_package_file(path, what_it_is);
        if (!bytes) return ReadFailed{std::move(bytes).error(), std::move(what_it_is)};
        const auto file = std::make_shared<const mem::ByteVec>(std::move(bytes).value());
        const auto refuse = [&](TurboError e) { return Refused{std::move(e), describe_workbook_bytes(path, as_text(*file))}; };
        if (package::is_encrypted_package(as_text(*file))) return refuse(TurboError::format(kEncryptedWorkbook));
        auto archive = open_workbook_archive(file);
        if (!archive) return refuse(std::move(archive).error());
        if (!archive->entries.contains("xl/workbook.xml")) return refuse(TurboError::missing_part("xl/workbook.xml"));
        WorkbookEdits edits;
        edits.archive = std::move(archive).value();
        // Dates of a 1904 workbook are written in its own serials.
        if (auto wb = edits.archive.read_part("xl/workbook.xml"); wb && *wb) {
          edits.date1904 = parse_workbook_props(part_as_read(as_text(**wb)).view()).date1904;
        }
        return edits;
      });
  if (auto* failed = std::get_if<ReadFailed>(&opened))
    return pyerr::file_error_to_pyerr(std::move(failed->error), std::move(failed->what_it_is)).raise();
  if (auto* r = std::get_if<Refused>(&opened)) {
    ModuleError e = ModuleError::movir(r->error.text());
    if (!r->what_it_is.empty()) e.context.push_back(std::move(r->what_it_is));
    return pyerr::raise(std::move(e));
  }
  auto record = std::make_unique<WorkbookRecord>();
  record->state = std::make_shared<EditState>(std::move(std::get<WorkbookEdits>(opened)));
  return workbook_type.wrap(std::move(record));
}

// One UserWarning for each attribute a save left out of a part, however many
// elements of one name lost it. False with the exception set when a warning
// is turned into an error.
bool warn_dropped_attributes(const std::vector<DroppedAttribute>& dropped) {
  std::vector<std::pair<const DroppedAttribute*, std::size_t>> seen;  // in the order met, with their count
  for (const DroppedAttribute& d : dropped) {
    auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& s) {
      return s.first->part == d.part && s.first->element == d.element && s.first->attribute == d.attribute;
    });
    if (it == seen.end()) seen.emplace_back(&d, 1);
    else ++it->second;
  }
  for (const auto& [d, count] : seen) {
    std::string text = d->part + ": dropped the attribute " + d->attribute + " of <" + d->element + ">";
    if (count > 1) text += " from " + std::to_string(count) + " elements";
    text += ": its value holds a character XML does not allow, and no XML parser reads a part holding it";
    if (PyErr_WarnEx(PyExc_UserWarning, utf8::lossy(text).c_str(), 1) != 0) return false;
  }
  return true;
}

PyObject* save_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<1> a;
  if (!kSave.bind(args, nargs, kwnames, a.span())) return nullptr;
  auto* inst = workbook_type.check(self);
  if (!inst) return nullptr;
  std::string path;
  if (!bind::arg_path(a[0], "path", path)) return nullptr;
  const std::shared_ptr<EditState> state = inst->record->state;
  struct Poisoned {};
  struct WriteFailed {
    std::string text;
  };
  // The lock is held through the save and the write of the file, so no edit
  // lands half way; all of it runs detached.
  std::vector<DroppedAttribute> dropped;
  std::vector<std::string> notes;
  std::variant<Unit, Poisoned, WriteFailed, TurboError> outcome =
      bind::detached([&]() -> std::variant<Unit, Poisoned, WriteFailed, TurboError> {
        auto guard = state->lock();
        if (!guard) return Poisoned{};
        guard->reads_only();
        auto bytes = save_overlay(**guard, &dropped, &notes);
        if (!bytes) return std::move(bytes).error();
        if (auto w = write::write_bytes_replacing(path, *bytes); !w) return WriteFailed{w.error().text()};
        return Unit{};
      });
  if (std::holds_alternative<Poisoned>(outcome)) return raise_value_error(std::string(kPoisonedLock));
  if (auto* w = std::get_if<WriteFailed>(&outcome)) return write::pyin::raise_write_failure(w->text, path);
  if (auto* e = std::get_if<TurboError>(&outcome)) return raise_turbo(std::move(*e));
  // Level 1 names the Python line that called save.
  for (const std::string& note : notes)
    if (PyErr_WarnEx(PyExc_UserWarning, utf8::lossy(note).c_str(), 1) != 0) return nullptr;
  if (!warn_dropped_attributes(dropped)) return nullptr;
  return bind::none().release();
}

PyObject* workbook_subscript(PyObject* self, PyObject* key) {
  auto* inst = workbook_type.check(self);
  if (!inst) return nullptr;
  std::string name;
  if (!bind::arg_str(key, "sheet_name", name)) return nullptr;
  const std::shared_ptr<EditState> state = inst->record->state;
  bool date1904 = false, chartsheet = false;
  std::optional<bool> known;
  std::optional<ModuleError> missing;  // a listed sheet whose part is not there
  {
    auto guard = lock_detached(*state);
    if (guard) {
      const package::WorkbookArchive& archive = (*guard)->archive;
      known = archive.sheets.contains(name) || (*guard)->sheets.contains(name);
      date1904 = (*guard)->date1904;
      chartsheet = archive.chartsheets.contains(name);
      if (auto part = archive.sheets.find(name); part != archive.sheets.end() && !archive.entries.contains(part->second)) {
        missing = ModuleError::movir(TurboError::missing_part(part->second).text());
        missing->context.push_back("sheet '" + name + "' of xl/workbook.xml");
      } else if (auto id = archive.unrelated_sheets.find(name); id != archive.unrelated_sheets.end()) {
        missing = ModuleError::movir(TurboError::format("sheet '" + name + "' names the relationship " + id->second +
                                                        ", which xl/_rels/workbook.xml.rels does not hold")
                                         .text());
      }
    }
  }
  if (!known) return raise_value_error(std::string(kPoisonedLock));
  if (missing) return pyerr::raise(std::move(*missing));
  if (!*known) {
    PyErr_SetObject(PyExc_KeyError, bind::to_py("Sheet '" + name + "' not found in workbook").get());
    return nullptr;
  }
  auto record = std::make_unique<SheetRecord>();
  record->state = state;
  record->name = std::move(name);
  record->date1904 = date1904;
  record->chartsheet = chartsheet;
  return sheet_type.wrap(std::move(record));
}

PyMethodDef kWorkbookMethods[] = {
    {"save", MOVIR_FASTCALL_ENTRY(save_body), METH_FASTCALL | METH_KEYWORDS, "save($self, path)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

// ---- EditableSheet -----------------------------------------------------------------

const bind::Signature kSetCell{"set_cell", "EditableSheet", {{"row", true}, {"col", true}, {"value", true}}};
const bind::Signature kSetCellStyle{"set_cell_style",
                                    "EditableSheet",
                                    {{"row", true},
                                     {"col", true},
                                     {"font", false, true},
                                     {"fill", false, true},
                                     {"border", false, true},
                                     {"num_fmt", false, true}}};

SheetRecord* sheet_record(PyObject* self) {
  auto* inst = sheet_type.check(self);
  return inst ? inst->record : nullptr;
}

// The sheet a cell edit (`what`) records into; null with the exception set.
// A chart sheet holds a chart and never cells: the format has no place for
// them in its part, so every cell edit of one is refused here and nothing
// is recorded.
SheetRecord* cell_edit_record(PyObject* self, const char* what) {
  SheetRecord* rec = sheet_record(self);
  if (rec && rec->chartsheet) {
    pyerr::raise(ModuleError::invalid_parameters(std::string(what) + ": '" + rec->name +
                                                 "' is a chart sheet, which holds no cells"));
    return nullptr;
  }
  return rec;
}

// The rows and columns of a sheet, as a refused row or column names them.
constexpr bind::IntRange kRowRange{1, kMaxRows};
constexpr bind::IntRange kColRange{1, kMaxCols};

bool grid_check(const char* method, std::uint32_t row, std::uint32_t col) {
  if (row >= 1 && row <= kMaxRows && col >= 1 && col <= kMaxCols) return true;
  raise_value_error(std::string(method) + ": (" + std::to_string(row) + ", " + std::to_string(col) +
                    ") is out of grid (rows 1..=1048576, columns 1..=16384)");
  return false;
}

// A Python value for the cell at (row, col): the writer's conversion, and a
// text beginning with "=" stored as a formula without a cached value, as
// spreadsheet users expect and as item reads give formulas back. False with
// the exception set; a text that cannot be a formula is a ValueError naming
// the cell, as is a value the writer's conversion refuses (the caller's
// ConversionPlace names the sheet). A formula naming newer functions without their stored prefix is
// noted in `missing`, for the call's one warning.
// The place the writer's conversion names in a refusal, for one call:
// 'B2 rich[0] font underline "wavy" of sheet "Data" ...'.
struct ConversionPlace {
  explicit ConversionPlace(const SheetRecord& rec) : in_sheet(rec.name) {}
  write::pyin::Walk walk;
  write::pyin::InSheet in_sheet;
};

bool cell_value_of(PyObject* given, bool date1904, std::uint32_t row, std::uint32_t col, model::CellValue& out,
                   std::vector<calc::MissingPrefix>& missing) {
  {
    write::pyin::Step in_cell(row, col);
    // A formula longer than applications read is refused as the writer
    // refuses it, before a text that long would be cut to the cell limit.
    if (PyUnicode_Check(given)) {
      Py_ssize_t n = 0;
      const char* p = PyUnicode_AsUTF8AndSize(given, &n);
      if (p == nullptr) PyErr_Clear();  // lone surrogates: the conversion below reads them
      else if (const std::string_view text(p, static_cast<std::size_t>(n));
               text.starts_with('=') && !write::pyin::check_formula_length(text))
        return false;
    }
    if (!write::pyin::py_to_cell_value(given, nullptr, date1904, out)) return false;
  }
  if (out.kind != model::CellValue::Kind::Text || !PyUnicode_Check(given) || !out.text.starts_with('=')) return true;
  const std::string_view formula = std::string_view(out.text).substr(1);
  if (auto why = formula_shape_error(formula)) {
    raise_value_error(format_cell_a1(row - 1, col - 1) + ": '" + out.text + "' begins with \"=\" but is not a formula (" + *why +
                      ")");
    return false;
  }
  calc::note_missing_prefixes(formula, missing);
  out = model::CellValue::formula(std::string(formula));
  return true;
}

// Runs `record` on the locked state; false with ValueError when poisoned.
template <class F>
bool with_lock(SheetRecord& rec, F&& record) {
  auto guard = lock_detached(*rec.state);
  if (!guard) {
    raise_value_error(std::string(kPoisonedLock));
    return false;
  }
  record(**guard);
  return true;
}

PyObject* set_cell_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<3> a;
  if (!kSetCell.bind(args, nargs, kwnames, a.span())) return nullptr;
  SheetRecord* rec = cell_edit_record(self, "set_cell");
  if (!rec) return nullptr;
  std::uint32_t row = 0, col = 0;
  if (!bind::arg_u32(a[0], "row", row, kRowRange) || !bind::arg_u32(a[1], "col", col, kColRange)) return nullptr;
  if (!grid_check("set_cell", row, col)) return nullptr;
  model::CellValue value;
  std::vector<calc::MissingPrefix> missing;
  ConversionPlace place(*rec);
  if (!cell_value_of(a[2], rec->date1904, row, col, value, missing)) return nullptr;
  if (!write::pyin::warn_missing_prefixes(missing)) return nullptr;
  if (!with_lock(*rec, [&](WorkbookEdits& e) { record_cell_value(e, rec->name, row, col, std::move(value)); }))
    return nullptr;
  return bind::none().release();
}

PyObject* set_cell_style_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<6> a;
  if (!kSetCellStyle.bind(args, nargs, kwnames, a.span())) return nullptr;
  SheetRecord* rec = cell_edit_record(self, "set_cell_style");
  if (!rec) return nullptr;
  std::uint32_t row = 0, col = 0;
  if (!bind::arg_u32(a[0], "row", row, kRowRange) || !bind::arg_u32(a[1], "col", col, kColRange)) return nullptr;
  if (!grid_check("set_cell_style", row, col)) return nullptr;
  const auto given = [](PyObject* v) { return v != nullptr && v != Py_None; };
  model::StyleSpec spec;
  {
    // The readers of the writer's style dicts, with their checks; a refusal
    // names the call and the sheet ("set_cell_style font underline ...").
    write::pyin::Walk walk;
    write::pyin::InSheet in_sheet(rec->name);
    write::pyin::Step in_call("set_cell_style");
    const auto part = [&](const char* key, auto reader, PyObject* v, auto& field) {
      write::pyin::Step in_part(key);
      return reader(v, field.emplace());
    };
    if (given(a[2]) && !part("font", write::pyin::font_from_dict, a[2], spec.font)) return nullptr;
    if (given(a[3]) && !part("fill", write::pyin::fill_from_dict, a[3], spec.fill)) return nullptr;
    if (given(a[4]) && !part("border", write::pyin::border_from_dict, a[4], spec.border)) return nullptr;
  }
  std::optional<std::string> num_fmt;
  if (!bind::arg_opt_str(a[5], "num_fmt", num_fmt)) return nullptr;
  if (num_fmt) spec.num_fmt = std::move(*num_fmt);
  if (!with_lock(*rec, [&](WorkbookEdits& e) { record_cell_style(e, rec->name, row, col, std::move(spec)); }))
    return nullptr;
  return bind::none().release();
}

const bind::Signature kInsertRows{"insert_rows", "EditableSheet", {{"idx", true}, {"amount"}}};
const bind::Signature kDeleteRows{"delete_rows", "EditableSheet", {{"idx", true}, {"amount"}}};
const bind::Signature kInsertCols{"insert_cols", "EditableSheet", {{"idx", true}, {"amount"}}};
const bind::Signature kDeleteCols{"delete_cols", "EditableSheet", {{"idx", true}, {"amount"}}};

// The four row and column operations: recorded now, applied at save.
PyObject* record_shift(const bind::Signature& sig, const char* method, EditOpKind kind, PyObject* self, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<2> a;
  if (!sig.bind(args, nargs, kwnames, a.span())) return nullptr;
  SheetRecord* rec = cell_edit_record(self, method);
  if (!rec) return nullptr;
  std::uint32_t idx = 0, amount = 1;
  // Any position from 1 is taken: one past the cells shifts nothing, and a
  // shift that would push cells off the sheet is refused at save.
  if (!bind::arg_u32(a[0], "idx", idx, {1, UINT32_MAX})) return nullptr;
  if (a[1] != nullptr && !bind::arg_u32(a[1], "amount", amount)) return nullptr;
  if (idx == 0) return raise_value_error(std::string(method) + ": idx is 1-based and must be >= 1");
  if (!with_lock(*rec, [&](WorkbookEdits& e) { record_sheet_edit(e, rec->name, EditOp::shift(kind, idx, amount)); }))
    return nullptr;
  return bind::none().release();
}

PyObject* insert_rows_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_shift(kInsertRows, "insert_rows", EditOpKind::InsertRows, self, args, nargs, kwnames);
}
PyObject* delete_rows_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_shift(kDeleteRows, "delete_rows", EditOpKind::DeleteRows, self, args, nargs, kwnames);
}
PyObject* insert_cols_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_shift(kInsertCols, "insert_cols", EditOpKind::InsertCols, self, args, nargs, kwnames);
}
PyObject* delete_cols_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_shift(kDeleteCols, "delete_cols", EditOpKind::DeleteCols, self, args, nargs, kwnames);
}

const bind::Signature kMoveRange{
    "move_range", "EditableSheet", {{"range_string", true}, {"rows"}, {"cols"}, {"translate"}}};

// A rectangle moved at save. A destination off the sheet is refused here,
// at the call that asked for it; what else a move would break (half an array
// formula, say) can only be judged with the sheet's cells, at save.
PyObject* move_range_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Bound<4> a;
  if (!kMoveRange.bind(args, nargs, kwnames, a.span())) return nullptr;
  SheetRecord* rec = cell_edit_record(self, "move_range");
  if (!rec) return nullptr;
  std::string text;
  std::int64_t rows = 0, cols = 0;
  bool translate = false;
  if (!bind::arg_str(a[0], "range_string", text)) return nullptr;
  if (a[1] != nullptr && !bind::arg_i64(a[1], "rows", rows, {1 - std::int64_t{kMaxRows}, kMaxRows - 1})) return nullptr;
  if (a[2] != nullptr && !bind::arg_i64(a[2], "cols", cols, {1 - std::int64_t{kMaxCols}, kMaxCols - 1})) return nullptr;
  if (a[3] != nullptr && !bind::arg_bool(a[3], "translate", translate)) return nullptr;
  const auto area = parse_a1_range(text);
  if (!area) return raise_value_error("move_range: '" + text + "' is not a valid A1 range");
  // Compared without adding, so that no offset can wrap.
  if (rows < 1 - std::int64_t{area->top} || rows > std::int64_t{kMaxRows} - area->bottom ||
      cols < 1 - std::int64_t{area->left} || cols > std::int64_t{kMaxCols} - area->right) {
    const CellRange shown{area->top - 1, area->left - 1, area->bottom - 1, area->right - 1};
    return raise_value_error("move_range: " + format_range_a1(shown) + " moved by rows=" + std::to_string(rows) +
                             ", cols=" + std::to_string(cols) +
                             " would leave the grid (rows 1..=1048576, columns 1..=16384)");
  }
  EditOp op;
  op.kind = EditOpKind::MoveRange;
  op.first_row = area->top;
  op.first_col = area->left;
  op.last_row = area->bottom;
  op.last_col = area->right;
  op.row_offset = rows;
  op.col_offset = cols;
  op.translate = translate;
  if (!with_lock(*rec, [&](WorkbookEdits& e) { record_sheet_edit(e, rec->name, op); })) return nullptr;
  return bind::none().release();
}

// The key as a rectangle; none with ValueError set.
std::optional<A1Area> parse_key(PyObject* key, std::string& text) {
  if (!bind::arg_str(key, "key", text)) return std::nullopt;
  auto area = parse_a1_range(text);
  if (!area) {
    raise_value_error("'" + text + "' is not a valid A1 cell or range");
    return std::nullopt;
  }
  const std::uint64_t cells = (static_cast<std::uint64_t>(area->bottom) - area->top + 1) *
                              (static_cast<std::uint64_t>(area->right) - area->left + 1);
  if (cells > kMaxRangeCells) {
    raise_value_error("'" + text + "' is too large: " + std::to_string(cells) + " cells (at most 16777216)");
    return std::nullopt;
  }
  return area;
}

// Lets the parser read the archive's shared strings by index.
struct SharedStringsTable {
  const SharedStrings& table;
  std::size_t size() const { return table.size(); }
  std::string_view operator[](std::size_t i) const { return table.get(i); }
};

// The cell as an item read sees it: the pending value, else the source part's.
model::CellValue read_edited_cell(const WorkbookEdits& edits, std::string_view sheet, const model::SheetModel* parsed,
                                  std::uint32_t row, std::uint32_t col) {
  if (auto s = edits.sheets.find(sheet); s != edits.sheets.end())
    if (auto c = s->second.cells.find(CellKey{row, col}); c != s->second.cells.end()) return c->second;
  if (parsed)
    for (const model::RowModel& r : parsed->rows)
      if (r.row == row) {
        for (const model::CellModel& c : r.cells)
          if (c.column == col) return c.value;
        break;
      }
  return model::CellValue{};
}

Ref cell_value_to_py(const model::CellValue& v) {
  using K = model::CellValue::Kind;
  switch (v.kind) {
    case K::Empty: return bind::none();
    case K::Number:
    case K::DateTime: return bind::to_py(v.number);
    case K::Bool: return bind::to_py(v.boolean);
    case K::Error:
    case K::Text: return bind::to_py(v.text);
    case K::RichText: {
      std::string joined;
      for (const auto& run : v.runs()) joined += run.text;
      return bind::to_py(joined);
    }
    case K::Formula: {
      std::string_view text = v.text;
      if (text.starts_with('=')) text.remove_prefix(1);
      return bind::to_py("=" + std::string(text));
    }
  }
  return bind::none();
}

PyObject* sheet_subscript(PyObject* self, PyObject* key) {
  SheetRecord* rec = sheet_record(self);
  if (!rec) return nullptr;
  std::string text;
  auto area = parse_key(key, text);
  if (!area) return nullptr;
  struct Poisoned {};
  // Values are copied under the lock and turned into Python objects after it.
  std::variant<std::vector<model::CellValue>, Poisoned, TurboError> read = bind::detached(
      [&]() -> std::variant<std::vector<model::CellValue>, Poisoned, TurboError> {
        auto guard = rec->state->lock();
        if (!guard) return Poisoned{};
        const WorkbookEdits& edits = **guard;
        if (!rec->parsed) {
          std::shared_ptr<const model::SheetModel> model;
          if (auto part = edits.archive.sheets.find(rec->name); part != edits.archive.sheets.end()) {
            auto bytes = edits.archive.read_part(part->second);
            if (!bytes) return std::move(bytes).error();
            if (*bytes) {
              auto strings = edits.archive.shared_strings();
              if (!strings) return std::move(strings).error();
              const SharedStringsTable table{**strings};
              // Read as the readers read it: SpreadsheetML under a prefix as
              // without it, and text an XML parser refuses, or cut, refused
              // as they refuse it: read on, the cells past the fault would
              // be lost.
              auto cells = read_sheet_cells(as_text(**bytes), part->second, SharedStringsView(table));
              if (!cells) return std::move(cells).error();
              model = std::make_shared<const model::SheetModel>(std::move(*cells));
            }
          }
          rec->parsed = std::move(model);
        }
        const model::SheetModel* parsed = rec->parsed->get();
        std::vector<model::CellValue> values;
        values.reserve(static_cast<std::size_t>(area->bottom - area->top + 1) * (area->right - area->left + 1));
        for (std::uint32_t r = area->top; r <= area->bottom; ++r)
          for (std::uint32_t c = area->left; c <= area->right; ++c)
            values.push_back(read_edited_cell(edits, rec->name, parsed, r, c));
        return values;
      });
  if (std::holds_alternative<Poisoned>(read)) return raise_value_error(std::string(kPoisonedLock));
  if (auto* e = std::get_if<TurboError>(&read)) return raise_value_error(e->text());
  const auto& values = std::get<std::vector<model::CellValue>>(read);
  if (area->top == area->bottom && area->left == area->right) return cell_value_to_py(values.front()).release();
  const std::size_t width = area->right - area->left + 1;
  Ref rows = Ref::steal(PyList_New(static_cast<Py_ssize_t>(area->bottom - area->top + 1)));
  if (!rows) return nullptr;
  for (std::size_t i = 0; i * width < values.size(); ++i) {
    Ref row = Ref::steal(PyList_New(static_cast<Py_ssize_t>(width)));
    if (!row) return nullptr;
    for (std::size_t j = 0; j < width; ++j) {
      Ref v = cell_value_to_py(values[i * width + j]);
      if (!v) return nullptr;
      PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(j), v.release());
    }
    PyList_SET_ITEM(rows.get(), static_cast<Py_ssize_t>(i), row.release());
  }
  return rows.release();
}

bool is_list_or_tuple(PyObject* v) { return PyList_Check(v) || PyTuple_Check(v); }

int sheet_assign(PyObject* self, PyObject* key, PyObject* value) {
  if (value == nullptr) {
    PyErr_SetString(PyExc_NotImplementedError, "can't delete item");
    return -1;
  }
  SheetRecord* rec = cell_edit_record(self, "item assignment");
  if (!rec) return -1;
  std::string text;
  auto area = parse_key(key, text);
  if (!area) return -1;
  ConversionPlace place(*rec);
  if (area->top == area->bottom && area->left == area->right) {
    model::CellValue v;
    std::vector<calc::MissingPrefix> missing;
    if (!cell_value_of(value, rec->date1904, area->top, area->left, v, missing)) return -1;
    if (!write::pyin::warn_missing_prefixes(missing)) return -1;
    return with_lock(*rec, [&](WorkbookEdits& e) { record_cell_value(e, rec->name, area->top, area->left, std::move(v)); })
               ? 0
               : -1;
  }
  const std::size_t rows = area->bottom - area->top + 1, cols = area->right - area->left + 1;
  if (!is_list_or_tuple(value)) {
    const std::string shown = format_range_a1({area->top - 1, area->left - 1, area->bottom - 1, area->right - 1});
    PyErr_SetString(PyExc_TypeError, ("range assignment value for " + shown + " must be a 2D list or tuple").c_str());
    return -1;
  }
  // A strong hold on the outer sequence and each row while they are read:
  // a list can change under another thread.
  Ref outer = Ref::steal(PySequence_Tuple(value));
  if (!outer) return -1;
  if (static_cast<std::size_t>(PyTuple_GET_SIZE(outer.get())) != rows) {
    PyErr_SetString(PyExc_TypeError, ("range assignment expects " + std::to_string(rows) + " rows, got " +
                                      std::to_string(PyTuple_GET_SIZE(outer.get())))
                                         .c_str());
    return -1;
  }
  std::vector<model::CellValue> values;
  values.reserve(rows * cols);
  std::vector<calc::MissingPrefix> missing;
  for (std::size_t i = 0; i < rows; ++i) {
    PyObject* item = PyTuple_GET_ITEM(outer.get(), static_cast<Py_ssize_t>(i));
    if (!is_list_or_tuple(item)) {
      PyErr_SetString(PyExc_TypeError, "each range-assignment row must be a list or tuple");
      return -1;
    }
    Ref row = Ref::steal(PySequence_Tuple(item));
    if (!row) return -1;
    if (static_cast<std::size_t>(PyTuple_GET_SIZE(row.get())) != cols) {
      PyErr_SetString(PyExc_TypeError, ("range assignment expects " + std::to_string(cols) +
                                        " columns per row, got " + std::to_string(PyTuple_GET_SIZE(row.get())))
                                           .c_str());
      return -1;
    }
    for (std::size_t j = 0; j < cols; ++j) {
      model::CellValue v;
      if (!cell_value_of(PyTuple_GET_ITEM(row.get(), static_cast<Py_ssize_t>(j)), rec->date1904,
                         area->top + static_cast<std::uint32_t>(i), area->left + static_cast<std::uint32_t>(j), v,
                         missing))
        return -1;
      values.push_back(std::move(v));
    }
  }
  if (!write::pyin::warn_missing_prefixes(missing)) return -1;
  return with_lock(*rec,
                   [&](WorkbookEdits& e) {
                     for (std::size_t i = 0; i < rows; ++i)
                       for (std::size_t j = 0; j < cols; ++j)
                         record_cell_value(e, rec->name, area->top + static_cast<std::uint32_t>(i),
                                           area->left + static_cast<std::uint32_t>(j), std::move(values[i * cols + j]));
                   })
             ? 0
             : -1;
}

PyMethodDef kSheetMethods[] = {
    {"set_cell", MOVIR_FASTCALL_ENTRY(set_cell_body), METH_FASTCALL | METH_KEYWORDS,
     "set_cell($self, row, col, value)\n--\n\n"},
    {"set_cell_style", MOVIR_FASTCALL_ENTRY(set_cell_style_body), METH_FASTCALL | METH_KEYWORDS,
     "set_cell_style($self, row, col, *, font=None, fill=None, border=None, num_fmt=None)\n--\n\n"},
    {"insert_rows", MOVIR_FASTCALL_ENTRY(insert_rows_body), METH_FASTCALL | METH_KEYWORDS,
     "insert_rows($self, idx, amount=1)\n--\n\n"},
    {"delete_rows", MOVIR_FASTCALL_ENTRY(delete_rows_body), METH_FASTCALL | METH_KEYWORDS,
     "delete_rows($self, idx, amount=1)\n--\n\n"},
    {"insert_cols", MOVIR_FASTCALL_ENTRY(insert_cols_body), METH_FASTCALL | METH_KEYWORDS,
     "insert_cols($self, idx, amount=1)\n--\n\n"},
    {"delete_cols", MOVIR_FASTCALL_ENTRY(delete_cols_body), METH_FASTCALL | METH_KEYWORDS,
     "delete_cols($self, idx, amount=1)\n--\n\n"},
    {"move_range", MOVIR_FASTCALL_ENTRY(move_range_body), METH_FASTCALL | METH_KEYWORDS,
     "move_range($self, range_string, rows=0, cols=0, translate=False)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

}  // namespace movir::edit::py

MOVIR_FUNCTION_PROVIDER(edit_excel) {
  static PyMethodDef def{"edit_excel", MOVIR_FASTCALL_ENTRY(movir::edit::py::edit_excel_body),
                         METH_FASTCALL | METH_KEYWORDS,
                         "edit_excel(path)\n--\n\n"
                         "Open a workbook for editing. Edits are recorded and applied by `save`, which\n"
                         "rewrites the parts they concern and copies every other part as stored.\n\n"
                         "A value or a row, column or range edit also removes the cached results of\n"
                         "formulas on every sheet and makes the application recalculate when it opens\n"
                         "the file: readers that do not calculate (pandas, openpyxl with data_only=True)\n"
                         "see no formula results until the file has been opened and saved by one.\n\n"
                         "Values set on a sheet address it after all of that sheet's row, column and\n"
                         "range operations, whatever the order of the calls: set_cell(3, 1, x)\n"
                         "followed by insert_rows(2, 1) writes x into the new row 3. A text beginning\n"
                         "with \"=\" is stored as a formula."};
  return &def;
}

MOVIR_CLASS_PROVIDER(EditableWorkbook) { return movir::edit::py::workbook_type.get(); }
MOVIR_CLASS_PROVIDER(EditableSheet) { return movir::edit::py::sheet_type.get(); }
