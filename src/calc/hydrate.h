// Recalculation of a writer model's cached values: every formula the engine
// can compute exactly gets its result as cached value, in dependency order;
// every other formula keeps the cache its caller gave (the written workbook
// asks the application to recalculate on load, which fills them in).
#pragma once

#include "model/model.h"

namespace movir::calc {

// Changes only the cached values of formula cells; never fails. Left
// uncomputed: formulas that do not parse or read what no static walk can list
// (unknown sheets and names, workbook-scoped names, structured, external and
// 3-D references, unions, computed ranges, OFFSET, INDIRECT and their kin),
// formulas calling unregistered functions or CELL, INFO and ISFORMULA, array
// and data-table formulas and every formula whose areas meet their range,
// cycles, results that are empty, several cells, or "#CYCLE!", "#ERROR!" or
// "#GETTING_DATA", and every formula reading such a formula.
void recalculate_for_write(model::WorkbookModel& model);

}  // namespace movir::calc
