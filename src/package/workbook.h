// The workbook part (xl/workbook.xml): sheets in tab order and defined names,
// read as every consumer reads them (the readers, the editor's archive,
// validation, the diff). The part is read in its plain spelling
// (package/parttext), so that a sheet or a name is found however the file
// writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movir::package {

enum class SheetKind : std::uint8_t { Worksheet = 0, Chartsheet = 1 };
enum class SheetState : std::uint8_t { Visible = 0, Hidden = 1, VeryHidden = 2 };
enum class NameKind : std::uint8_t { Range = 0, Constant = 1, Formula = 2 };

struct SheetEntry {
  std::string name;
  std::optional<std::string> rel_id;  // r:id in the plain spelling, not entity-decoded
  SheetKind kind = SheetKind::Worksheet;  // the loader marks chartsheets
  SheetState state = SheetState::Visible;
};

struct NameDefinition {
  std::string name;  // as written, "_xlnm." prefix kept
  std::string value;
  std::optional<std::string> reserved;  // built-in name without the prefix
  std::optional<std::uint32_t> scope;   // localSheetId
  bool hidden = false;
  bool external = false;
  NameKind kind = NameKind::Formula;
};

struct WorkbookXml {
  std::vector<SheetEntry> sheets;
  std::vector<NameDefinition> defined_names;
};

// Built-in names recognised after "_xlnm.".
inline constexpr std::string_view BUILTIN_NAMES[] = {"Print_Area",  "Print_Titles",     "_FilterDatabase", "Criteria",
                                                     "Extract",     "Consolidate_Area", "Sheet_Title"};

// "worksheet"/"chartsheet", "visible"/"hidden"/"veryHidden", "range"/"constant"/"formula".
std::string_view sheet_kind_text(SheetKind kind);
std::string_view sheet_state_text(SheetState state);
std::string_view name_kind_text(NameKind kind);

// Kind of a defined name's value (range, constant or formula).
NameKind classify_name_value(std::string_view value);

// Reads the workbook part. Never fails: damaged text is read as written.
WorkbookXml parse_workbook_xml(std::string_view part);

}  // namespace movir::package
