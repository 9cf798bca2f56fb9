/*
 * Builds table parts as XML text and ties them to their sheet. For each table one number is drawn
 * from the shared counters and used for both the part name and the table id. The sheet's XML, its
 * relationship list and the part list all grow in the same pass, so they stay in step.
 */
#include "write/tables.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

void write_table_start(std::string& out, const TableSpec& t, std::uint64_t id) {
  out += kXmlDecl;
  out += "<table xmlns=\"";
  out += kNsMain;
  out += "\" id=\"";
  write_u64(out, id);
  out += "\" name=\"";
  escape_xml(out, t.display_name, true);
  out += "\" displayName=\"";
  escape_xml(out, t.display_name, true);
  out += "\" ref=\"";
  escape_xml(out, t.ref, true);
  out += "\" headerRowCount=\"1\">";
}

// The filter always spans the whole table, header row included.
void write_table_filter(std::string& out, const TableSpec& t) {
  out += "<autoFilter ref=\"";
  escape_xml(out, t.ref, true);
  out += "\"/>";
}

// Column ids are positions counted from 1, so two columns get ids 1 and 2.
void write_table_columns(std::string& out, const TableSpec& t) {
  out += "<tableColumns count=\"";
  write_u64(out, t.columns.size());
  out += "\">";
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    out += "<tableColumn id=\"";
    write_u64(out, i + 1);
    out += "\" name=\"";
    escape_xml(out, t.columns[i], true);
    out += "\"/>";
  }
  out += "</tableColumns>";
}

// Without a style name the stripes flag has nowhere to go.
void write_table_style_info(std::string& out, const TableSpec& t) {
  if (!t.style_name) return;
  out += "<tableStyleInfo name=\"";
  escape_xml(out, *t.style_name, true);
  out += t.show_row_stripes ? "\" showRowStripes=\"1\"/>" : "\" showRowStripes=\"0\"/>";
}

}  // namespace

// The helpers must run in this order: the first opens the table element, and the schema wants the
// filter, then the columns, then the style info.
std::string write_table_part(const TableSpec& table, std::uint64_t id) {
  std::string out;
  out.reserve(512 + 48 * table.columns.size());
  write_table_start(out, table, id);
  write_table_filter(out, table);
  write_table_columns(out, table);
  write_table_style_info(out, table);
  out += "</table>";
  return out;
}

void write_table_parts(XmlBuf& out, const std::vector<TableSpec>& tables, PartCounters& counters,
                       std::vector<SheetRelationship>& rels, std::vector<SheetPart>& parts) {
  out += "<tableParts count=\"";
  write_u64(out, tables.size());
  out += "\">";
  for (const TableSpec& t : tables) {
    // Incremented before use, so a counter at 4 gives this table 5, and numbers keep rising across
    // sheets that share the counters.
    const std::uint64_t n = ++counters.tables;
    std::string name = numbered("xl/tables/table", n, ".xml");
    // The link takes the name with a leading slash while the part keeps it without one. It must be
    // written before the next line moves the name away.
    write_sheet_link(out, "tablePart", "table", "/" + name, rels);
    parts.push_back({std::move(name), write_table_part(t, n), kTableContentType});
  }
  out += "</tableParts>";
}

}  // namespace movir::write
