// Formula texts that name newer functions without the prefix the file stores
// them with: the texts are written as given, and the caller is told once per
// call which forms Excel expects.
#include "write/python/input.h"

#include "util/cancel.h"

namespace movir::write::pyin {

using namespace movir::model;

void note_model_missing_prefixes(const WorkbookModel& model, std::vector<calc::MissingPrefix>& out) {
  cancel::Every look(4096);
  for (const SheetModel& sheet : model.sheets) {
    for (const RowModel& row : sheet.rows) {
      look.step();
      for (const CellModel& cell : row.cells)
        if (cell.value.kind == CellValue::Kind::Formula) calc::note_missing_prefixes(cell.value.text, out);
    }
    for (const ConditionalFormatSpec& cf : sheet.conditional_formats)
      for (const CfRuleSpec& rule : cf.rules) {
        for (const std::string& f : rule.formulas) calc::note_missing_prefixes(f, out);
        // A threshold of a colour scale, data bar or icon set may be a formula too.
        for (const CfvoSpec& v : rule.cfvos)
          if (v.type == "formula" && v.val) calc::note_missing_prefixes(*v.val, out);
      }
    for (const DataValidationSpec& dv : sheet.data_validations) {
      if (dv.formula1) calc::note_missing_prefixes(*dv.formula1, out);
      if (dv.formula2) calc::note_missing_prefixes(*dv.formula2, out);
    }
  }
  for (const DefinedNameSpec& name : model.defined_names) calc::note_missing_prefixes(name.value, out);
}

bool warn_missing_prefixes(const std::vector<calc::MissingPrefix>& missing) {
  if (missing.empty()) return true;
  std::string forms;
  for (const calc::MissingPrefix& m : missing) {
    if (!forms.empty()) forms += ", ";
    forms += m.given;
    if (m.stored.starts_with("_xlpm.")) forms += " (a LET or LAMBDA parameter)";
    forms += " as ";
    forms += m.stored;
  }
  const std::string text =
      "formula text names newer functions without the prefix Excel stores them with; the text is stored as given, "
      "and Excel shows #NAME? for these names when it recalculates the workbook on open. Write " +
      forms + ".";
  return PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) == 0;
}

}  // namespace movir::write::pyin
