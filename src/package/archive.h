// A workbook package opened once for many part reads: entries by name, the
// sheets' part paths and the shared strings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ooxml/error.h"
#include "package/sst.h"
#include "package/zipmin.h"
#include "util/mem.h"
#include "util/result.h"

namespace movir::package {

struct WorkbookArchive {
  std::vector<std::string> names;  // every entry, directory order, duplicates kept
  std::shared_ptr<const mem::ByteVec> bytes;
  std::unordered_map<std::string, ArchiveEntry> entries;  // later duplicate wins
  std::unordered_map<std::string, std::string> sheets;    // sheet name -> part path
  // Sheets the workbook part lists under a relationship id that the
  // workbook's relationships do not hold: sheet name -> the id.
  std::unordered_map<std::string, std::string> unrelated_sheets;
  // Sheets whose workbook relationship is a chart sheet's: they hold a chart,
  // never cells.
  std::unordered_set<std::string> chartsheets;
  // The shared strings are decoded at the first call and kept: a package is
  // often opened only to be copied, and a copy never needs them. A package
  // without the part, or whose part does not inflate, has an empty table; a
  // part whose text disagrees with the archive's listing, or that the scan
  // refuses, gives that error, at every call.
  Result<std::shared_ptr<const SharedStrings>, ooxml::TurboError> shared_strings() const;
  std::shared_ptr<struct LazySharedStrings> lazy_strings;  // shared by copies of the archive

  std::string_view data() const { return as_text(*bytes); }
  // Inflates a part by name, its text held against the archive's listing
  // (read_listed_entry); nullopt when there is no such entry.
  Result<std::optional<mem::ByteVec>, ooxml::TurboError> read_part(std::string_view name) const;
  // read_part with a part that does not inflate read as absent
  // (absent_if_uninflatable): for readers that do without such a part.
  Result<std::optional<mem::ByteVec>, ooxml::TurboError> read_inflatable_part(std::string_view name) const;
};

// When an opened archive's shared strings are decoded.
enum class StringsDecoded : std::uint8_t {
  OnFirstUse,  // checked at the open, inflated again at the first shared_strings()
  AtOpen,      // decoded at the open, inflated once: for a caller that reads them anyway
};

// Strict on the zip structure (Format at the first malformed record),
// forgiving about the workbook's own parts where they cannot be inflated, but
// not where the workbook or shared-strings part is cut short (the format
// error of ooxml/closure.h) or the text of the workbook, its relationships
// or the shared strings disagrees with the archive's listing (the checksum
// error of zipmin): sheets or strings would be lost without a word.
// With AtOpen, an error shared_strings() would give is the open's.
Result<WorkbookArchive, ooxml::TurboError> open_workbook_archive(
    std::shared_ptr<const mem::ByteVec> bytes, StringsDecoded strings = StringsDecoded::OnFirstUse);

// N of "xl/worksheets/sheet{N}.xml"; nullopt when there is no number.
std::optional<std::uint32_t> sheet_part_number(std::string_view part_name);

// The names that begin "xl/worksheets/sheet" and end ".xml" (byte for byte),
// in the order given.
std::vector<std::string_view> filter_worksheet_parts(const std::vector<std::string>& names);

// One sheet of a workbook part with the part its relationship leads to.
struct WorkbookSheetPart {
  std::string name;       // entities decoded: the name the workbook means
  std::string part;       // the target resolved from "xl/", as the readers resolve it
  bool worksheet = false; // the relationship is a worksheet's (not a chartsheet's or another's)
};

// The sheets of a workbook part (`workbook`) that its relationships part
// (`rels`) holds an id for, in the workbook's order, both read as the
// readers read them (parse_workbook_xml, parse_relationships). Other
// producers name worksheet parts as they like ("xl/worksheets/Sheet1.xml");
// the relationships are what say which parts are worksheets. Never fails:
// what cannot be read is left out.
std::vector<WorkbookSheetPart> workbook_sheet_parts(std::string_view workbook, std::string_view rels);

// filter_worksheet_parts, keeping also the names among `related` (the
// worksheet parts of workbook_sheet_parts), each name once, in the order given.
std::vector<std::string_view> filter_worksheet_parts(const std::vector<std::string>& names,
                                                     const std::vector<std::string_view>& related);

// The unsigned 32-bit decimal written between "xl/worksheets/sheet" and
// ".xml", digits only; none for any other middle. Worksheet parts are
// numbered by it; "sheet" and ".xml" are matched in any letter case, so
// that another producer's "xl/worksheets/Sheet2.xml" is numbered 2 as well.
std::optional<std::uint32_t> worksheet_part_number(std::string_view part_name);

}  // namespace movir::package
