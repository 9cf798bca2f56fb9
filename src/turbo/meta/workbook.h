// The workbook part (xl/workbook.xml) as the fast reader names it: the
// reader itself lives with the package layer (package/workbook), whose
// archive lists a workbook's sheets with it.
#pragma once

#include "package/workbook.h"

namespace movir::turbo {

using package::BUILTIN_NAMES;
using package::classify_name_value;
using package::name_kind_text;
using package::NameDefinition;
using package::NameKind;
using package::parse_workbook_xml;
using package::sheet_kind_text;
using package::sheet_state_text;
using package::SheetEntry;
using package::SheetKind;
using package::SheetState;
using package::WorkbookXml;

}  // namespace movir::turbo
