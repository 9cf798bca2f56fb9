// Python entry of recalculation: recalculate(sheets), the bytes writer with
// its recalculation hook on.
#include "bind/args.h"
#include "bind/registry.h"
#include "write/python/input.h"

namespace {

// The single entry here pairs with the one slot of Bound<1> in recalculate_body, where b[0] is the
// sheets argument, so a new parameter must widen both.
const movir::bind::Signature kRecalculate{"recalculate", nullptr, {{"sheets", true}}};

}  // namespace

static PyObject* recalculate_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  movir::bind::Bound<1> b;
  if (!kRecalculate.bind(args, nargs, kwnames, b.span())) return nullptr;
  movir::write::pyin::WriteOptions options;
  // In sheets_to_model this flag turns can_feed off, so all rows are converted up front and
  // calc::recalculate_for_write finds every cell in the model.
  options.recalculate = true;
  return movir::write::pyin::write_workbook_bytes(b[0], options);
}

MOVIR_FUNCTION_PROVIDER(recalculate) {
  // Static because a Python function object keeps a pointer to its PyMethodDef; the text before
  // "--" becomes the signature that inspect reports.
  static PyMethodDef def{
      "recalculate", MOVIR_FASTCALL_ENTRY(recalculate_body), METH_FASTCALL | METH_KEYWORDS,
      "recalculate(sheets)\n--\n\n"
      "`formulas.recalculate(sheets)` \xe2\x80\x94 returns the recalculated workbook bytes.\n\n"
      "Takes the same sheet-dictionary schema as `movir.write_excel_turbo` and delegates to\n"
      "the write path's own `recalculate=True` hook, so the semantics are exactly those of\n"
      "`write_excel_turbo_bytes(..., recalculate=True)`: every formula is computed natively\n"
      "and written as its cached value; anything the module cannot compute exactly is left\n"
      "uncomputed, and the workbook carries `fullCalcOnLoad=\"1\"` so the spreadsheet\n"
      "application computes it on load."};
  return &def;
}
