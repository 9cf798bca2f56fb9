/*
 * Checks a loaded workbook package for structural faults and, when asked, records the edits that
 * would repair them. check_content_types and validate_parts are separate entry points that append
 * findings to the report they are given. validate_parts reads the workbook and its relationships
 * once, then runs the methods of Checks in a fixed order, because some need what an earlier step
 * gathered: the ids the sheets name, the sheet parts they reach, the known persons. Tags are
 * mostly found by scanning text with each_tag, while the elements of a sheet come from a
 * SheetElementsCache that a caller can share. respell_package_parts prepares the alternative texts
 * that some of these checks read in place of the loaded bytes.
 */
#include "validate/parts.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>

#include "ooxml/xml.h"
#include "package/parttext.h"
#include "package/rels.h"
#include "turbo/meta/workbook.h"
#include "util/ascii.h"
#include "validate/sheet.h"

namespace movir::validate {

using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kContentTypes = "[Content_Types].xml";
constexpr std::string_view kWorkbook = "xl/workbook.xml";
constexpr std::string_view kWorkbookRels = "xl/_rels/workbook.xml.rels";

// The size test comes first because s.size() - suffix.size() is unsigned and would wrap for a
// suffix longer than s.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A plain prefix test, so parts in deeper folders match too, and a folder given without its final
// "/" works as a name stem: "xl/comments" accepts "xl/comments1.xml". A relationships part such as
// "xl/worksheets/_rels/sheet1.xml.rels" is kept out by the ".xml" suffix.
bool in_folder(std::string_view name, std::string_view folder, std::string_view suffix) {
  return name.starts_with(folder) && ends_with(name, suffix);
}

// Calls fn(tag) for every start tag with the local name, in document order;
// a tag without its ">" ends the walk.
template <class Fn>
void each_tag(std::string_view text, std::string_view local, Fn&& fn) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = find_local_element(text, pos, local);
    if (lt == npos) return;
    const std::size_t gt = find_tag_end(text, lt);
    if (gt == npos) return;
    // The tag passed on includes both angle brackets: with lt 0 and gt 3 it is the 4 characters
    // from 0 to 3. It is a view into text, so fn must copy what it wants to keep.
    fn(text.substr(lt, gt - lt + 1));
    // Resumes right after the start tag, not after the element's end, so elements nested inside it
    // are visited as well.
    pos = gt + 1;
  }
}

// ---- content types -----------------------------------------------------------------

struct Override {
  std::string part_name;     // as written, leading "/" kept
  std::string content_type;
};

// The content-type endings a part's name allows: the first is the one a
// message names, the others are the further types Excel and the package
// format put in the same folder (chart styles and colours beside charts,
// single-cell tables beside tables, chart shapes beside drawings, records
// beside cache definitions, templates and add-ins beside workbooks).
struct Expected {
  std::string_view suffix;
  // Unused places stay empty, and fits() must pass over them, since an empty suffix ends every
  // string.
  std::array<std::string_view, 3> also{};
};

// Returns nullopt for a name no rule covers, which callers take as nothing to compare, not as a
// mismatch. Names are compared with case. Only the ending of a type is kept, so "worksheet+xml"
// accepts any type that ends so, whatever vendor prefix stands before it.
std::optional<Expected> expected_content_type(std::string_view name) {
  if (name == kWorkbook) return Expected{"sheet.main+xml", {"template.main+xml", "macroEnabled.main+xml"}};
  if (in_folder(name, "xl/worksheets/", ".xml")) return Expected{"worksheet+xml"};
  if (in_folder(name, "xl/chartsheets/", ".xml")) return Expected{"chartsheet+xml"};
  if (name == "xl/sharedStrings.xml") return Expected{"sharedStrings+xml"};
  if (name == "xl/styles.xml") return Expected{"styles+xml"};
  if (in_folder(name, "xl/tables/", ".xml")) return Expected{"table+xml", {"tableSingleCells+xml"}};
  if (in_folder(name, "xl/comments", ".xml")) return Expected{"comments+xml"};
  if (in_folder(name, "xl/threadedComments/", ".xml")) return Expected{"threadedcomments+xml"};
  if (in_folder(name, "xl/persons/", ".xml")) return Expected{"person+xml"};
  if (in_folder(name, "xl/drawings/", ".xml")) return Expected{"drawing+xml", {"chartshapes+xml", "vmlDrawing"}};
  if (in_folder(name, "xl/charts/", ".xml"))
    return Expected{"chart+xml", {"chartstyle+xml", "chartcolorstyle+xml", "chartex+xml"}};
  if (in_folder(name, "xl/pivotTables/", ".xml")) return Expected{"pivotTable+xml"};
  if (in_folder(name, "xl/pivotCache/", ".xml")) return Expected{"pivotCacheDefinition+xml", {"pivotCacheRecords+xml"}};
  if (name == "docProps/app.xml") return Expected{"extended-properties+xml"};
  if (name == "docProps/core.xml") return Expected{"core-properties+xml"};
  if (name == "xl/vbaProject.bin") return Expected{"vbaProject"};
  return std::nullopt;
}

bool fits(std::string_view content_type, const Expected& e) {
  if (ends_with(content_type, e.suffix)) return true;
  return std::any_of(e.also.begin(), e.also.end(),
                     [&](std::string_view s) { return !s.empty() && ends_with(content_type, s); });
}

// An Override lacking either attribute is left out, so it neither declares a part nor gives a
// finding. Duplicates are kept, in document order, and each is checked by itself.
std::vector<Override> collect_overrides(std::string_view text) {
  std::vector<Override> out;
  each_tag(text, "Override", [&](std::string_view tag) {
    const auto name = tag_attribute_value(tag, "PartName");
    const auto type = tag_attribute_value(tag, "ContentType");
    if (name && type) out.push_back({lossy_text(*name), lossy_text(*type)});
  });
  return out;
}

struct Default {
  std::string extension;
  std::string content_type;
};

// Document order matters here: typed_by_default takes the first entry whose extension matches and
// looks no further.
std::vector<Default> collect_defaults(std::string_view text) {
  std::vector<Default> out;
  each_tag(text, "Default", [&](std::string_view tag) {
    const auto ext = tag_attribute_value(tag, "Extension");
    const auto type = tag_attribute_value(tag, "ContentType");
    if (ext && type) out.push_back({lossy_text(*ext), lossy_text(*type)});
  });
  return out;
}

// True when the part takes a fitting type from the Default of its extension
// (extensions compare without regard to ASCII case): the package format
// types every part without an Override that way.
bool typed_by_default(std::string_view name, const std::vector<Default>& defaults) {
  const auto expected = expected_content_type(name);
  const std::size_t dot = name.rfind('.');
  // The search for "/" after the dot rejects a dot that belongs to a folder name: "a.b/c" has no
  // extension. A part with no expected type is never typed by default.
  if (!expected || dot == npos || name.find('/', dot) != npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  const auto it = std::find_if(defaults.begin(), defaults.end(),
                               [&](const Default& d) { return ascii::iequals(d.extension, extension); });
  // For "xl/workbook.xml" the extension is "xml". A Default of "application/xml" for it does not
  // fit, as it ends in none of the workbook endings, so the workbook still needs an Override.
  return it != defaults.end() && fits(it->content_type, *expected);
}

// Entry names in byte order, so that loops over the archive report in one order.
std::vector<std::string_view> sorted_names(const EntriesByName& entries) {
  // The result borrows the names instead of copying them, so it is to be used only while entries
  // stays as it is.
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const auto& [name, entry] : entries) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// ---- relationships -----------------------------------------------------------------

// The folder a relationships part's targets are relative to, with a final "/".
std::string rels_base(std::string_view rels_name) {
  // Drops the file name, then the "_rels" folder: "xl/worksheets/_rels/sheet1.xml.rels" gives
  // "xl/worksheets/", and the package's own "_rels/.rels" gives "/". The 6 removed characters are
  // "/_rels".
  const std::size_t slash = rels_name.rfind('/');
  std::string_view folder = slash == npos ? std::string_view() : rels_name.substr(0, slash);
  if (folder == "_rels") folder = {};
  else if (ends_with(folder, "/_rels")) folder.remove_suffix(6);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  return std::string(folder) + "/";
}

// True when the relationship `id` of a workbook's relationships part is of
// one of the sheet kinds besides worksheets and chartsheets that a workbook
// lists among its sheets: Excel 4 macro sheets (also their international
// form) and dialog sheets.
bool other_sheet_kind(std::string_view rels_text, std::string_view id) {
  // The walk cannot be stopped from inside the callback, so once found is set the remaining tags
  // are merely skipped. Only the ending of Type is compared, which leaves the namespace before it
  // free to vary. If an id occurs twice, one fitting entry is enough.
  bool found = false;
  each_tag(rels_text, "Relationship", [&](std::string_view tag) {
    if (found || tag_attribute_value(tag, "Id") != id) return;
    const auto type = tag_attribute_value(tag, "Type");
    found = type && (ends_with(*type, "/xlMacrosheet") || ends_with(*type, "/xlIntlMacrosheet") ||
                     ends_with(*type, "/dialogsheet"));
  });
  return found;
}

// Holds what the checks of one validate_parts call share. It owns none of it: the members are
// references and pointers, so the objects behind them must outlive it. It is built by aggregate
// initialisation, so the order of the fields must stay that of the initialiser in validate_parts.
struct Checks {
  const LoadedParts& parts;
  const EntriesByName& entries;
  ValidationReport& report;
  std::vector<RepairEdit>* edits;  // null: no repair is recorded
  const PartMarkers* markers;
  // Null when no part was respelled; checked_text is handed it together with the loaded bytes.
  const LoadedParts* respelled;
  SheetElementsCache& sheets;

  // Asks the archive's entries, not the loaded parts, so a part counts as present without having
  // been loaded.
  bool exists(const std::string& path) const { return entries.contains(path); }
  // Whether repairs are recorded: their texts are built only then.
  bool recording() const { return edits != nullptr; }

  // The repairable flag goes into the finding whether or not edits are recorded, so a report made
  // without edits still tells what could be repaired.
  void push(FindingCode code, Severity severity, std::string_view part, std::optional<std::string> location,
            std::string message, bool repairable = false) {
    push_finding(report, new_finding(code, severity, part, std::move(location), message, repairable));
  }

  // The edit is of the kind DropFirstMatch, identified by element, attribute and value, so value
  // has to be the one that singles out the element in the part. Severity and code repeat those of
  // the finding the edit belongs to.
  void record(std::string_view element, std::string_view attribute, std::string value, std::string_view part,
              std::string description, Severity severity, FindingCode code) {
    if (edits == nullptr) return;
    edits->push_back(RepairEdit{RepairEditKind::DropFirstMatch, std::string(element), std::string(attribute),
                               std::move(value), std::string(part), std::move(description), severity, code});
  }

  // Looks at where the relationships lead and not at their type: any internal one that resolves to
  // the workbook part satisfies it. An absent "_rels/.rels" parses to an empty map and so gives
  // the same finding.
  void root_relationships() {
    const RelationshipMap root = relationships_of(parts, "_rels/.rels");
    const bool found = std::any_of(root.begin(), root.end(), [](const RelationshipMap::Entry& e) {
      return !e.second.external && resolve_part_path("", e.second.target) == kWorkbook;
    });
    if (!found)
      push(FindingCode::MissingOfficeDocumentRel, Severity::Error, "_rels/.rels", std::nullopt,
           "no officeDocument relationship targets xl/workbook.xml");
  }

  // `sheet_ids`: the relationship ids the workbook part's sheets name.
  void dangling_relationships(const std::unordered_set<std::string>& sheet_ids) {
    // Covers the relationships part of every loaded part, not just the workbook's. Each target is
    // resolved against the folder of the part that owns the relationships, so one and the same
    // target can be present for one owner and missing for another.
    for (const auto& [name, bytes] : parts) {
      if (!ends_with(name, ".rels")) continue;
      const std::string base = rels_base(name);
      for (const auto& [id, rel] : parse_relationships(as_text(bytes))) {
        // "#Sheet1!A1" is a place inside the workbook (a picture's link to
        // a cell), not a part.
        if (rel.external || rel.target.starts_with('#')) continue;
        const std::string path = resolve_part_path(base, rel.target);
        if (exists(path)) continue;
        // Only a lost worksheet or chartsheet is an error; a missing drawing, for instance, is a
        // warning.
        const Severity severity =
            rel.kind == RelKind::Worksheet || rel.kind == RelKind::Chartsheet ? Severity::Error : Severity::Warning;
        // A sheet left naming a relationship that is gone makes the package
        // one that readers refuse, where a sheet whose part is missing they
        // open: that relationship stays, its finding not repaired.
        const bool named_by_sheet = name == kWorkbookRels && sheet_ids.contains(id);
        // The finding's repairable flag and the condition for recording below must agree, or the
        // report would promise a repair that no edit carries out.
        push(FindingCode::DanglingRel, severity, name, id, "relationship " + id + " targets missing part " + path,
             !named_by_sheet);
        if (recording() && !named_by_sheet)
          record("Relationship", "Id", id, name, "dropped relationship " + id + " targeting missing part " + path,
                 severity, FindingCode::DanglingRel);
      }
    }
  }

  // The workbook's sheets against its relationships; returns the sheet parts
  // they reach.
  std::unordered_set<std::string> workbook_sheets(const WorkbookXml& wb, const RelationshipMap& wb_rels) {
    const auto* rels_part = loaded_part(parts, kWorkbookRels);
    const std::string_view wb_rels_text =
        rels_part == nullptr ? std::string_view() : checked_text(std::string(kWorkbookRels), *rels_part, respelled);
    std::unordered_set<std::string> referenced;
    // The first three failures each end the work on a sheet, as there is then no part to look for.
    // A wrong kind does not: that sheet is still checked for its part, so it can give two
    // findings.
    for (const SheetEntry& sheet : wb.sheets) {
      if (!sheet.rel_id) {
        push(FindingCode::MissingRel, Severity::Warning, kWorkbook, sheet.name, "sheet " + sheet.name + " has no r:id");
        continue;
      }
      const std::string& id = *sheet.rel_id;
      const Relationship* rel = wb_rels.find(id);
      if (rel == nullptr) {
        push(FindingCode::MissingRel, Severity::Warning, kWorkbook, sheet.name,
             "sheet " + sheet.name + " r:id " + id + " is not in the workbook relationships");
        continue;
      }
      if (rel->external) {
        push(FindingCode::WrongRelKind, Severity::Error, kWorkbook, sheet.name,
             "sheet " + sheet.name + " r:id " + id + " points at an external target");
        continue;
      }
      // Targets in the workbook's relationships are relative to the workbook's own folder, hence
      // the fixed base "xl/".
      const std::string path = resolve_part_path("xl/", rel->target);
      const bool sheet_kind = rel->kind == RelKind::Worksheet || rel->kind == RelKind::Chartsheet;
      // The raw relationships text is scanned only when the parsed kind is neither of the two
      // usual ones, so ordinary sheets cost no extra walk.
      if (!sheet_kind && !other_sheet_kind(wb_rels_text, id)) {
        push(FindingCode::WrongRelKind, Severity::Error, kWorkbookRels, "sheet " + sheet.name + " r:id " + id,
             "sheet relationship " + id + " has kind " + std::string(rel_kind_name(rel->kind)) +
                 "; expected a worksheet or chartsheet relationship");
      }
      if (!exists(path))
        push(FindingCode::MissingSheetPart, Severity::Error, path, sheet.name, "worksheet part " + path + " is missing");
      // Inserted even when the part is missing or its kind is wrong: the workbook does name it,
      // and unreferenced_worksheets must not report it again as unnamed.
      referenced.insert(path);
    }
    if (wb.sheets.empty())
      push(FindingCode::NoSheets, Severity::Error, kWorkbook, std::nullopt, "workbook declares no sheets");
    return referenced;
  }

  // Needs the set returned by workbook_sheets. Only the worksheets folder is looked at, so an
  // unnamed chartsheet gives no finding.
  void unreferenced_worksheets(const std::unordered_set<std::string>& referenced) {
    for (const auto& [name, bytes] : parts) {
      if (!in_folder(name, "xl/worksheets/", ".xml") || referenced.contains(name)) continue;
      push(FindingCode::SheetNotReferenced, Severity::Error, name, std::nullopt,
           "worksheet part " + name + " is not referenced by any workbook sheet");
    }
  }

  // Checks the r:id uses inside worksheets and chartsheets against the relationships part of the
  // same sheet. A sheet without that part has an empty map, so each id it uses is reported as
  // missing.
  void sheet_relationship_ids() {
    for (const auto& [name, bytes] : parts) {
      if (!in_folder(name, "xl/worksheets/", ".xml") && !in_folder(name, "xl/chartsheets/", ".xml")) continue;
      const RelationshipMap rels = relationships_of(parts, sheet_rels_name(name));
      const std::string_view text = checked_text(name, bytes, respelled);
      // One pass tells which of the four elements may occur at all; they
      // are read from the sheet's own elements, as a parser reads them.
      const std::uint32_t found = markers_of(markers, name, text);
      // A sheet with none of the four markers is left before its elements are asked for, which
      // spares that work for sheets of plain cells.
      if (!(found & (kDrawingUse | kHyperlinkUse | kTablePartUse | kPivotTableUse))) continue;
      // Taken once and used for up to four checks; the cache may come from the caller, who then
      // finds the sheets read here in it.
      const SheetElements& elements = sheets.of(name, text);
      if (found & kDrawingUse) check_rel_ids(elements, rels, "drawing", RelKind::Drawing, name, report);
      if (found & kHyperlinkUse) check_rel_ids(elements, rels, "hyperlink", RelKind::Hyperlink, name, report);
      if (found & kTablePartUse) check_rel_ids(elements, rels, "tablePart", RelKind::Table, name, report);
      if (found & kPivotTableUse) check_rel_ids(elements, rels, "pivotTable", RelKind::PivotTable, name, report);
    }
  }

  void pivot_tables() {
    for (const auto& [name, bytes] : parts) {
      if (!in_folder(name, "xl/pivotTables/", ".xml")) continue;
      // For "xl/pivotTables/pivotTable1.xml" this is "xl/pivotTables/_rels/pivotTable1.xml.rels".
      // The rfind cannot fail, as the folder test above guarantees a "/".
      const std::string rels_name = "xl/pivotTables/_rels/" + name.substr(name.rfind('/') + 1) + ".rels";
      const RelationshipMap rels = relationships_of(parts, rels_name);
      const bool has_cache = std::any_of(rels.begin(), rels.end(), [](const RelationshipMap::Entry& e) {
        return e.second.kind == RelKind::PivotCacheDef;
      });
      if (!has_cache)
        push(FindingCode::PivotCacheMissingRel, Severity::Warning, name, std::nullopt,
             "pivot table has no cacheDefinition relationship");
    }
  }

  // The persons of the first person relationship in document order.
  std::unordered_set<std::string> persons(const RelationshipMap& wb_rels) {
    std::unordered_set<std::string> ids;
    const auto rel = std::find_if(wb_rels.begin(), wb_rels.end(),
                                  [](const RelationshipMap::Entry& e) { return e.second.kind == RelKind::Person; });
    // Without a person relationship, or with its part not loaded, the set stays empty, and
    // threaded_comments then reports every comment that names a person.
    if (rel == wb_rels.end()) return ids;
    const auto* part = loaded_part(parts, resolve_part_path("xl/", rel->second.target));
    if (part == nullptr) return ids;
    each_tag(as_text(*part), "person", [&](std::string_view tag) {
      if (auto id = tag_attribute_value(tag, "id")) ids.insert(lossy_text(*id));
    });
    return ids;
  }

  // The ids on both sides pass through lossy_text, so they are compared in the same form. A
  // comment without personId is skipped, and several comments naming one unknown person give one
  // finding each.
  void threaded_comments(const std::unordered_set<std::string>& known) {
    for (const auto& [name, bytes] : parts) {
      if (!in_folder(name, "xl/threadedComments/", ".xml")) continue;
      each_tag(as_text(bytes), "threadedComment", [&](std::string_view tag) {
        const auto id = tag_attribute_value(tag, "personId");
        if (!id) return;
        std::string text = lossy_text(*id);
        if (known.contains(text)) return;
        push(FindingCode::ThreadedUnknownPerson, Severity::Warning, name, text,
             "threaded comment references unknown person " + text);
      });
    }
  }

  void defined_names(const WorkbookXml& wb) {
    for (const NameDefinition& n : wb.defined_names) {
      // A value starting with "[" and a digit refers to another workbook by number, as in
      // "[1]Data!#REF!", and is left alone, while "Sheet1!#REF!" is reported. The size test guards
      // the two indexed reads.
      const bool external = n.value.size() >= 2 && n.value[0] == '[' && n.value[1] >= '0' && n.value[1] <= '9';
      if (external || n.value.find("#REF!") == std::string::npos) continue;
      push(FindingCode::DefinedNameRefError, Severity::Warning, kWorkbook, n.name,
           "defined name '" + n.name + "' points at #REF!", true);
      if (!recording()) continue;
      // Sheet-scoped names repeat from sheet to sheet, so the edit names the
      // scope as well and removes the broken one, never a valid namesake.
      RepairEdit edit{RepairEditKind::DropFirstMatch,
                      "definedName",
                      "name",
                      n.name,
                      std::string(kWorkbook),
                      "dropped defined name '" + n.name + "' that points at #REF!",
                      Severity::Warning,
                      FindingCode::DefinedNameRefError};
      // Must be set along with the scope, so that the edit compares the scope too; a match on the
      // name alone could drop a namesake on another sheet.
      edit.match_local_sheet = true;
      edit.local_sheet = n.scope;
      edits->push_back(std::move(edit));
    }
  }
};

}  // namespace

// Each call parses the part again. An absent part and one without relationships look the same to
// the caller.
RelationshipMap relationships_of(const LoadedParts& parts, std::string_view name) {
  const auto* part = loaded_part(parts, name);
  return part == nullptr ? RelationshipMap() : parse_relationships(as_text(*part));
}

// With no "/" in the name, rfind gives npos and slash + 1 wraps to 0, so the folder is empty and
// the whole name is kept: "a.xml" gives "_rels/a.xml.rels".
std::string sheet_rels_name(std::string_view sheet) {
  const std::size_t slash = sheet.rfind('/');
  return std::string(sheet.substr(0, slash + 1)) + "_rels/" + std::string(sheet.substr(slash + 1)) + ".rels";
}

// Has to run before the checks that are handed respelled. Parts already in the plain spelling are
// not stored, so a name absent from respelled means that the loaded bytes serve as they are.
void respell_package_parts(const LoadedParts& parts, LoadedParts& respelled) {
  for (const auto& [name, bytes] : parts) {
    if (name != kContentTypes && name != kWorkbook && !ends_with(name, ".rels")) continue;
    // A repair writes these: prefixes stay where they carry a meaning.
    const auto plain = part_as_read(as_text(bytes), ooxml::xmlwalk::Prefixes::Sound);
    if (!plain.changed()) continue;
    const std::string_view view = plain.view();
    respelled.insert_or_assign(name, mem::ByteVec(view.begin(), view.end()));
  }
}

void check_content_types(const LoadedParts& parts, const EntriesByName& entries, ValidationReport& report,
                         std::vector<RepairEdit>* edits, const LoadedParts* respelled) {
  const auto* types = loaded_part(parts, kContentTypes);
  // Without a loaded content-types part there is nothing to compare, and the function returns
  // without a finding of its own.
  if (types == nullptr) return;
  const std::string_view text = checked_text(std::string(kContentTypes), *types, respelled);
  const std::vector<Override> overrides = collect_overrides(text);
  const std::vector<Default> defaults = collect_defaults(text);
  // Holds views into the strings of overrides, so that vector must not change or go away while
  // this set is in use.
  std::unordered_set<std::string_view> declared;
  for (const Override& o : overrides) declared.insert(o.part_name);
  auto push = [&](FindingCode code, Severity severity, std::string location, std::string message, bool repairable) {
    push_finding(report, new_finding(code, severity, kContentTypes, std::move(location), message, repairable));
  };
  if (!declared.contains("/xl/workbook.xml") && !typed_by_default(kWorkbook, defaults))
    push(FindingCode::MissingContentType, Severity::Error, "/xl/workbook.xml", "no content-type override for the workbook",
         false);
  for (std::string_view name : sorted_names(entries)) {
    // PartName is written with a leading "/" while archive names have none, hence the added slash.
    if (!in_folder(name, "xl/worksheets/", ".xml") || declared.contains("/" + std::string(name))) continue;
    if (typed_by_default(name, defaults)) continue;
    push(FindingCode::MissingContentType, Severity::Warning, std::string(name),
         "no content-type override for worksheet " + std::string(name), false);
  }
  // Each override is tested twice, for its type and for the presence of its part, so one naming a
  // missing part with an unsuitable type gives two findings. Only the missing part is repairable.
  for (const Override& o : overrides) {
    std::string_view name = o.part_name;
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    const std::string part(name);
    if (auto expected = expected_content_type(name); expected && !fits(o.content_type, *expected)) {
      push(FindingCode::ContentTypeMismatch, Severity::Warning, part,
           "declared content type '" + o.content_type + "' does not match part " + part + " (expected *" +
               std::string(expected->suffix) + ")",
           false);
    }
    if (entries.contains(part)) continue;
    push(FindingCode::MissingPartForContentType, Severity::Warning, part,
         "content-type override names part " + part + " which is not in the archive", true);
    if (edits == nullptr) continue;
    // The edit carries the name as written in the file, leading "/" included, because it has to
    // match the attribute there; the finding above uses the stripped name.
    edits->push_back(RepairEdit{RepairEditKind::DropFirstMatch, "Override", "PartName", o.part_name,
                               std::string(kContentTypes), "dropped content-type override for missing part " + part,
                               Severity::Warning, FindingCode::MissingPartForContentType});
  }
}

// Findings are given per use, so an id used by three elements is reported three times. An element
// without an r:id, such as a hyperlink to a place in the workbook, gives none.
void check_rel_ids(const SheetElements& elements, const RelationshipMap& rels, std::string_view element,
                   RelKind required, std::string_view part, ValidationReport& report) {
  elements.each(element, [&](std::string_view text, std::size_t lt) {
    const std::string_view tag = start_tag_at(text, lt);
    for (std::size_t from = 0;;) {
      const std::size_t key = tag.find("r:id=\"", from);
      if (key == npos) break;
      // Skips the 6 characters of r:id=" to the value. In <drawing r:id="rId1"/> key is 9, open 15
      // and close 19, so the id is the 4 characters "rId1".
      const std::size_t open = key + 6;
      const std::size_t close = tag.find('"', open);
      if (close == npos) break;
      // Continues after the closing quote, so a further r:id in the same tag is checked too and
      // the loop is sure to advance.
      from = close + 1;
      const std::string id = lossy_text(tag.substr(open, close - open));
      const Relationship* rel = rels.find(id);
      if (rel == nullptr) {
        push_finding(report, new_finding(FindingCode::MissingRel, Severity::Warning, part, id,
                                         "relationship id " + id + " used here is not in the sheet relationships",
                                         false));
      } else if (rel->kind != required) {
        push_finding(report, new_finding(FindingCode::WrongRelKind, Severity::Warning, part, id,
                                         "relationship " + id + " at this use site has kind " +
                                             std::string(rel_kind_name(rel->kind)) + ", expected " +
                                             std::string(rel_kind_name(required)),
                                         false));
      }
    }
  });
}

void validate_parts(const LoadedParts& parts, const EntriesByName& entries, ValidationReport& report,
                    std::vector<RepairEdit>* edits, const PartMarkers* markers, const LoadedParts* respelled,
                    SheetElementsCache* sheets) {
  // Stands in when the caller passes no cache. It must be declared before checks, which keeps a
  // reference to it.
  SheetElementsCache own;
  Checks checks{parts, entries, report, edits, markers, respelled, sheets != nullptr ? *sheets : own};
  const RelationshipMap wb_rels = relationships_of(parts, kWorkbookRels);
  const WorkbookXml wb = loaded_workbook(parts);
  // Gathered ahead of the checks because dangling_relationships needs to know which ids the sheets
  // name before it marks a relationship as repairable.
  std::unordered_set<std::string> sheet_ids;
  for (const SheetEntry& sheet : wb.sheets)
    if (sheet.rel_id) sheet_ids.insert(*sheet.rel_id);
  // The order of the calls is the order in which findings and edits are appended.
  checks.root_relationships();
  checks.dangling_relationships(sheet_ids);
  const auto referenced = checks.workbook_sheets(wb, wb_rels);
  checks.unreferenced_worksheets(referenced);
  checks.sheet_relationship_ids();
  checks.pivot_tables();
  checks.threaded_comments(checks.persons(wb_rels));
  checks.defined_names(wb);
}

}  // namespace movir::validate
