// Workbook settings (workbookPr, calcPr) and document properties
// (docProps/core.xml, docProps/app.xml).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace movir::turbo {

struct WorkbookProps {
  std::optional<std::string> code_name;
  bool date1904 = false;
  std::optional<std::uint32_t> calc_id;
  std::optional<bool> full_calc_on_load;
};

struct CoreProps {
  std::optional<std::string> title, creator, description, subject, last_modified_by, created, modified, category,
      keywords, revision, version, content_status, language, identifier;
};

struct AppProps {
  std::optional<std::string> application;
  std::optional<std::string> app_version;
};

// From the workbook part; never fails.
WorkbookProps parse_workbook_props(std::string_view workbook_part);
// From docProps/core.xml; never fails.
CoreProps parse_core_props(std::string_view part);
// From docProps/app.xml; never fails.
AppProps parse_app_props(std::string_view part);
// Decoded text of the element with this local name (any prefix); "" when
// self-closing; none when absent.
std::optional<std::string> prop_text(std::string_view part, std::string_view name);

}  // namespace movir::turbo
