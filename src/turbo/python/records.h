// The native records behind _TurboReader and _TurboSheet, and the Python
// conversions of reader records shared by their members.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bind/types.h"
#include "turbo/structural/comments.h"
#include "turbo/mod.h"
#include "turbo/scan/sheet_batches.h"
#include "turbo/styles/styles.h"
#include "turbo/structural/tables.h"

namespace movir::turbo::py {

// What a _TurboReader keeps: the path and sheet names as opened, and the
// workbook-level results of the last load that asked for each. The password
// given to read_excel_turbo is checked and dropped: nothing reads it.
struct TurboReaderRecord {
  std::string path;
  std::vector<std::string> sheet_names;
  std::optional<std::vector<NameDefinition>> defined_names;
  std::optional<std::vector<TableInfo>> tables;
  std::optional<std::vector<Person>> persons;
  std::optional<WorkbookMeta> workbook_props;
  std::optional<VbaInfo> vba;
  bool date1904 = false;
};

// What a _TurboSheet owns: the loaded sheet and, when styles or cond_format
// was requested, the load's style sheet. The formulas batch is built by the
// first formulas() call and kept.
struct TurboSheetRecord {
  TurboSheet sheet;
  std::optional<StyleSheet> styles;
  BatchCache formulas_cache;
};

bind::ClassType<TurboSheetRecord>& turbo_sheet_type();

}  // namespace movir::turbo::py
