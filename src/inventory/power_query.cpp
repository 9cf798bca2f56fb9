#include "inventory/power_query.h"

#include <utility>

#include "inventory/scan.h"
#include "ooxml/xml.h"
#include "package/zipmin.h"

namespace movir::inventory {

using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kConnections = "xl/connections.xml";

bool concerns_power_query(std::string_view name) {
  return name.starts_with("customXml/") || name == kConnections || name.starts_with("xl/queryTables/") ||
         name.starts_with("xl/model/");
}

// The parts that are ever inflated: xl/connections.xml and the custom XML
// items (not their properties parts), customXml/item*.xml.
bool needs_payload(std::string_view name) {
  return name == kConnections ||
         (name.starts_with("customXml/item") && !name.starts_with("customXml/itemProps") && name.ends_with(".xml"));
}

// The next "<name" followed by XML white space, at or after `from`, within [0, end).
std::size_t find_open(std::string_view s, std::string_view open, std::size_t from, std::size_t end) {
  while (from < end) {
    const std::size_t at = s.substr(0, end).find(open, from);
    if (at == npos) return npos;
    const std::size_t after = at + open.size();
    if (after < end && xml::is_space(s[after])) return at;
    from = at + 1;
  }
  return npos;
}

std::string attr_or_empty(std::string_view tag, xml::AttrName name, std::string& scratch) {
  return xml::read_attr_str(tag, name, scratch).value_or(std::string());
}

}  // namespace

std::vector<ConnectionRecord> read_connections(std::string_view text) {
  std::vector<ConnectionRecord> out;
  std::string scratch;
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = find_open(text, "<connection", pos, text.size());
    if (lt == npos) break;
    const std::size_t gt = text.find('>', lt);
    if (gt == npos) break;
    const std::string_view tag = text.substr(lt, gt - lt);
    // A self-closing connection has no body: the next connection keeps its own.
    std::size_t body_end = gt + 1;
    if (text[gt - 1] != '/') {
      const std::size_t close = text.find("</connection>", gt + 1);
      body_end = close == npos ? text.size() : close;
    }
    const std::string_view body = text.substr(gt + 1, body_end - gt - 1);
    ConnectionRecord rec;
    rec.id = attr_or_empty(tag, "id", scratch);
    rec.name = attr_or_empty(tag, "name", scratch);
    rec.kind = xml::read_attr_str(tag, "type", scratch);
    const std::size_t db = find_open(body, "<dbPr", 0, body.size());
    if (db != npos) {
      const std::size_t db_gt = body.find('>', db);
      if (db_gt != npos) {
        const std::string_view db_tag = body.substr(db, db_gt - db);
        // The provider test looks at the attribute as written.
        const auto provider = xml::attr_span(db_tag, "connection");
        rec.is_power_query = provider && provider->find("Microsoft.Mashup") != npos;
        rec.command = xml::read_attr_str(db_tag, "command", scratch);
      }
    }
    out.push_back(std::move(rec));
    pos = body_end;
  }
  return out;
}

Result<PowerQueryScan, TurboError> scan_power_query(std::string_view zip) {
  auto listing = list_zip_entries(zip);
  if (!listing) return err(std::move(listing).error());
  std::vector<ArchiveEntry>& entries = listing->entries;
  auto damage = listing->damage.begin();
  // Every name is listed, but a name listed twice is read from its later record.
  const std::vector<bool> superseded = superseded_entries(entries);
  PowerQueryScan out;
  for (std::size_t i = 0; i <= entries.size(); ++i) {
    // The records the listing passed over before this entry fail the scan
    // where a strict walk would have failed: an unreadable record always, a
    // part of concern only when its payload is needed.
    for (; damage != listing->damage.end() && damage->entries_before == i; ++damage) {
      if (damage->whole_record) return err(std::move(damage->error));
      if (!concerns_power_query(damage->name)) continue;
      if (needs_payload(damage->name)) return err(std::move(damage->error));
      out.names.push_back(std::move(damage->name));
    }
    if (i == entries.size()) break;
    ArchiveEntry& e = entries[i];
    if (!concerns_power_query(e.name)) continue;
    out.names.push_back(e.name);
    if (superseded[i] || !needs_payload(e.name)) continue;
    if (auto payload = listed_payload(zip, e); !payload) return err(std::move(payload).error());
    if (e.name == kConnections)
      out.connections_part = std::move(e);
    else
      out.items.push_back(std::move(e));
  }
  return out;
}

Result<PowerQueryInventory, TurboError> build_power_query_inventory(std::string_view zip) {
  auto scan = scan_power_query(zip);
  if (!scan) return err(std::move(scan).error());
  PowerQueryInventory out;
  for (std::string& name : scan->names) {
    if (name.starts_with("customXml/"))
      out.custom_xml_parts.push_back(std::move(name));
    else if (name.starts_with("xl/queryTables/"))
      out.query_table_parts.push_back(std::move(name));
    else if (name.starts_with("xl/model/"))
      out.model_parts.push_back(std::move(name));
  }
  if (scan->connections_part) {
    auto bytes = inflate_listed_entry(zip, *scan->connections_part);
    if (!bytes) return err(std::move(bytes).error());
    out.connections = read_connections(as_text(*bytes));
  }
  // Items are inflated only until the first DataMashup.
  for (const ArchiveEntry& item : scan->items) {
    auto bytes = inflate_listed_entry(zip, item);
    if (!bytes) return err(std::move(bytes).error());
    if (as_text(*bytes).find("DataMashup") != npos) {
      out.has_data_mashup = true;
      break;
    }
  }
  return out;
}

Result<std::vector<std::string>, TurboError> power_query_parts(std::string_view zip) {
  auto scan = scan_power_query(zip);
  if (!scan) return err(std::move(scan).error());
  return std::move(scan->names);
}

}  // namespace movir::inventory
