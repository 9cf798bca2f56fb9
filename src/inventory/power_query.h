// Power Query and the data model: the workbook connections with a flag for
// those that run through the Mashup provider, whether a custom XML item
// carries a DataMashup package, and the custom XML, query-table and model
// part names. The scan is strict where the zip listing is tolerant: a
// damaged record fails the call even where the listing would skip it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/error.h"
#include "package/zipmin.h"
#include "util/result.h"

namespace movir::inventory {

struct PowerQueryScan {
  std::vector<std::string> names;                // directory order
  std::vector<package::ArchiveEntry> items;               // customXml/item*.xml, not itemProps
  std::optional<package::ArchiveEntry> connections_part;  // the last xl/connections.xml
};

struct ConnectionRecord {
  std::string id;
  std::string name;
  std::optional<std::string> kind;  // the `type` attribute as written
  std::optional<std::string> command;
  bool is_power_query = false;
};

struct PowerQueryInventory {
  std::vector<ConnectionRecord> connections;
  bool has_data_mashup = false;
  std::vector<std::string> custom_xml_parts;
  std::vector<std::string> query_table_parts;
  std::vector<std::string> model_parts;
};

Result<PowerQueryScan, ooxml::TurboError> scan_power_query(std::string_view zip);
Result<PowerQueryInventory, ooxml::TurboError> build_power_query_inventory(std::string_view zip);
// The names of the strict scan: customXml/, xl/queryTables/, xl/model/ and
// xl/connections.xml, in directory order.
Result<std::vector<std::string>, ooxml::TurboError> power_query_parts(std::string_view zip);

// The <connection> elements of xl/connections.xml, in document order.
std::vector<ConnectionRecord> read_connections(std::string_view part);

}  // namespace movir::inventory
