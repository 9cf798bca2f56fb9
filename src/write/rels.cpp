/*
 * Builds the XML text of the workbook relationships, the package relationships and the content
 * types by appending to strings. The id numbering is the shared contract: worksheets, chartsheets,
 * external links, styles, theme and optional shared strings take consecutive rIds, and pivot
 * caches follow. pivot_cache_rel_ids computes those last ids from the counts alone, and
 * write_workbook_rels takes them as input, so both must be given the same n, c, e and
 * shared-strings flag or ids will collide or refer to the wrong part.
 */
#include "write/rels.h"

namespace movir::write {

using namespace movir::ooxml;

namespace {

constexpr std::string_view kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The number is appended only when id_prefix is exactly "rId"; any other prefix is taken as the
// complete id and `id` is ignored. So ("rId", 4) writes "rId4", and ("rId7", 0) writes "rId7".
// Nothing is escaped, so arguments must already be fit for an XML attribute.
void relationship(std::string& out, std::string_view type_prefix, std::string_view type, std::string_view target,
                  std::string_view id_prefix, std::uint64_t id) {
  out += "<Relationship Type=\"";
  out += type_prefix;
  out += type;
  out += "\" Target=\"";
  out += target;
  out += "\" Id=\"";
  out += id_prefix;
  if (id_prefix == "rId") write_u64(out, id);
  out += "\"/>";
}

void numbered_rel(std::string& out, std::string_view type, std::string_view folder, std::uint64_t i,
                  std::uint64_t id) {
  std::string target(folder);
  write_u64(target, i);
  target += ".xml";
  relationship(out, kRelType, type, target, "rId", id);
}

void override_element(std::string& out, std::string_view part, std::string_view type) {
  out += "<Override PartName=\"";
  out += part;
  out += "\" ContentType=\"";
  out += type;
  out += "\"/>";
}

}  // namespace

std::vector<std::string> pivot_cache_rel_ids(std::uint64_t n, std::uint64_t c, std::uint64_t e, bool sst,
                                             std::size_t count) {
  // The 2 stands for styles and theme. With n = 2, c = 1, e = 0 and shared strings, b is 6: sheets
  // take rId1 to rId3, styles rId4, theme rId5, shared strings rId6, and the first pivot cache
  // gets rId7. A new fixed relationship in write_workbook_rels must be counted here too.
  const std::uint64_t b = n + c + e + 2 + (sst ? 1 : 0);
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::size_t j = 0; j < count; ++j) {
    std::string id = "rId";
    write_u64(id, b + j + 1);
    ids.push_back(std::move(id));
  }
  return ids;
}

std::string write_workbook_rels(std::uint64_t n, std::uint64_t c, std::uint64_t e, bool sst,
                                const std::vector<PivotCacheEntry>& pivots, const std::vector<std::string>& ids) {
  std::string out;
  out.reserve(512 + (n + c + e) * 160);
  out += kXmlDecl;
  out += "\n<Relationships xmlns=\"";
  out += kNsPkgRel;
  out += "\">";
  // r runs on across the three loops while each file number restarts at 1: after two worksheets,
  // the first chartsheet is chartsheets/sheet1.xml with rId3. Reordering the loops would change
  // which id each sheet gets.
  std::uint64_t r = 1;
  for (std::uint64_t i = 1; i <= n; ++i) numbered_rel(out, "worksheet", "worksheets/sheet", i, r++);
  for (std::uint64_t j = 1; j <= c; ++j) numbered_rel(out, "chartsheet", "chartsheets/sheet", j, r++);
  for (std::uint64_t k = 1; k <= e; ++k) numbered_rel(out, "externalLink", "externalLinks/externalLink", k, r++);
  relationship(out, kRelType, "styles", "styles.xml", "rId", r);
  relationship(out, kRelType, "theme", "theme/theme1.xml", "rId", r + 1);
  if (sst) relationship(out, kRelType, "sharedStrings", "sharedStrings.xml", "rId", r + 2);
  // Stops at the shorter list, so a cache without an id gets no relationship.
  for (std::size_t j = 0; j < pivots.size() && j < ids.size(); ++j) {
    std::string target = "pivotCache/pivotCacheDefinition";
    // The file number comes from the entry's own k, counted from 0, and not from its position in
    // the list: k = 0 gives pivotCacheDefinition1.xml.
    write_u64(target, pivots[j].k + 1);
    target += ".xml";
    relationship(out, kRelType, "pivotCacheDefinition", target, ids[j], 0);
  }
  out += "</Relationships>";
  return out;
}

std::string write_package_rels(bool custom) {
  std::string out;
  out += kXmlDecl;
  out += "<Relationships xmlns=\"";
  out += kNsPkgRel;
  out += "\">";
  relationship(out, kRelType, "officeDocument", "xl/workbook.xml", "rId", 1);
  // Core properties use a different type prefix from the other relationships, which is why
  // relationship() takes the prefix as an argument.
  relationship(out, "http://schemas.openxmlformats.org/package/2006/relationships/metadata/", "core-properties",
               "docProps/core.xml", "rId", 2);
  relationship(out, kRelType, "extended-properties", "docProps/app.xml", "rId", 3);
  if (custom) relationship(out, kRelType, "custom-properties", "docProps/custom.xml", "rId", 4);
  out += "</Relationships>";
  return out;
}

std::string write_content_types(std::uint64_t n, std::uint64_t c, bool sst, bool macro_enabled, bool has_vml,
                                 const std::vector<ContentDefault>& image_defaults,
                                 const std::vector<ContentOverride>& extra) {
  std::string out;
  out.reserve(1024 + (n + c + extra.size()) * 160);
  out += kXmlDecl;
  out += "\n<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  if (has_vml)
    out += "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>";
  // Entries are written as given. The package format allows one Default per extension, so the
  // caller must pass each extension once and leave out rels, xml and, with has_vml, vml.
  for (const auto& [ext, type] : image_defaults) {
    out += "<Default Extension=\"";
    out += ext;
    out += "\" ContentType=\"";
    out += type;
    out += "\"/>";
  }
  // Part names here are absolute and start with "/", unlike the relationship targets, which are
  // relative.
  override_element(out, "/xl/workbook.xml",
                   macro_enabled ? "application/vnd.ms-excel.sheet.macroEnabled.main+xml"
                                 : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
  override_element(out, "/xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
  override_element(out, "/xl/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml");
  override_element(out, "/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  override_element(out, "/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  for (std::uint64_t i = 1; i <= n; ++i) {
    std::string part = "/xl/worksheets/sheet";
    write_u64(part, i);
    part += ".xml";
    override_element(out, part, "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
  }
  for (std::uint64_t j = 1; j <= c; ++j) {
    std::string part = "/xl/chartsheets/sheet";
    write_u64(part, j);
    part += ".xml";
    override_element(out, part, "application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml");
  }
  if (sst)
    override_element(out, "/xl/sharedStrings.xml",
                     "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
  // Chartsheets already got their Override in the loop above, and a part may have only one, so
  // theirs are skipped here. Other parts, such as external links and pivot caches, have no loop in
  // this function: their overrides must come in through `extra`, or the xml Default would give
  // them plain application/xml.
  for (const auto& [part, type] : extra)
    if (part.find("/chartsheets/") == std::string::npos) override_element(out, part, type);
  out += "</Types>";
  return out;
}

}  // namespace movir::write
