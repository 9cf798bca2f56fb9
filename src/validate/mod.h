// Validation of a workbook package: the finding model, the report, the repair
// edits the checks record, and the driver that reads a file from its
// container down to its cells. A bad file never makes anything here fail:
// every problem, from an unreadable file to a bad cell, is a coded finding.
// Knows nothing of Python.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "package/zipmin.h"
#include "util/mem.h"

namespace movir::validate {

// Ordered by value: the repair threshold compares severities this way.
enum class Severity : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

// repair_refused stays last: a repair counts findings by code up to it.
#define MOVIR_FINDING_CODES(X)                                                                            \
  X(IoError, "io_error") X(EncryptedWorkbook, "encrypted_workbook") X(LegacyBiff, "legacy_biff")           \
  X(UnknownCfb, "unknown_cfb") X(CorruptZip, "corrupt_zip") X(NotOoxmlPackage, "not_ooxml_package")         \
  X(NotSpreadsheet, "not_spreadsheet") X(CrcMismatch, "crc_mismatch") X(PartUnreadable, "part_unreadable")  \
  X(DuplicateEntry, "duplicate_entry") X(MissingContentTypes, "missing_content_types")                      \
  X(MissingRootRels, "missing_root_rels") X(MissingWorkbook, "missing_workbook")                            \
  X(MissingSheetPart, "missing_sheet_part") X(NoSheets, "no_sheets")                                        \
  X(MissingContentType, "missing_content_type") X(ContentTypeMismatch, "content_type_mismatch")             \
  X(MissingPartForContentType, "missing_part_for_content_type")                                             \
  X(MissingOfficeDocumentRel, "missing_office_document_rel") X(DanglingRel, "dangling_rel")                 \
  X(MissingRel, "missing_rel") X(WrongRelKind, "wrong_rel_kind") X(SheetNotReferenced, "sheet_not_referenced") \
  X(PivotCacheMissingRel, "pivot_cache_missing_rel") X(ThreadedUnknownPerson, "threaded_unknown_person")    \
  X(FeaturePresent, "feature_present") X(XmlNotWellformed, "xml_not_wellformed")                            \
  X(DimensionMismatch, "dimension_mismatch") X(CellOutOfGrid, "cell_out_of_grid")                           \
  X(InvalidCellRef, "invalid_cell_ref") X(DuplicateCell, "duplicate_cell")                                  \
  X(RowOutOfOrder, "row_out_of_order") X(OverlappingMerge, "overlapping_merge")                             \
  X(StyleIndexOor, "style_index_oor") X(SharedStringIndexOor, "shared_string_index_oor")                    \
  X(DxfIndexOor, "dxf_index_oor") X(FormulaMissingSheet, "formula_missing_sheet")                           \
  X(DefinedNameRefError, "defined_name_ref_error") X(EmptyValidationSqref, "empty_validation_sqref")        \
  X(InvertedColRange, "inverted_col_range") X(BinaryWorkbook, "binary_workbook")                             \
  X(OpendocumentSpreadsheet, "opendocument_spreadsheet") X(OverlappingTable, "overlapping_table")            \
  X(TableOverMerge, "table_over_merge") X(TableHeaderMismatch, "table_header_mismatch")                     \
  X(ChartsheetCellData, "chartsheet_cell_data") X(UnreadableSheet, "unreadable_sheet")                        \
  X(InvalidCellValue, "invalid_cell_value")                                                                  \
  X(RepairRefused, "repair_refused")

enum class FindingCode : std::uint8_t {
#define MOVIR_FINDING_ENUM(id, text) id,
  MOVIR_FINDING_CODES(MOVIR_FINDING_ENUM)
#undef MOVIR_FINDING_ENUM
};

struct Finding {
  FindingCode code = FindingCode::IoError;
  Severity severity = Severity::Error;
  std::string part;
  std::optional<std::string> location;
  std::string message;
  bool repairable = false;
};

// At most this many findings of one code and severity are listed for one
// part. A file can hold millions of one fault (a cell written millions of
// times); the findings past these are counted but not kept, and one more
// finding of the same code tells how many were left out. Their repairs are
// recorded all the same: listing is for the reader of the report.
inline constexpr std::uint64_t kListedPerKind = 1000;

// Findings of one code and severity in one part.
struct FindingKind {
  FindingCode code = FindingCode::IoError;
  Severity severity = Severity::Error;
  std::string part;
};

struct FindingKindLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    if (a.code != b.code) return a.code < b.code;
    if (a.severity != b.severity) return a.severity < b.severity;
    return std::string_view(a.part) < std::string_view(b.part);
  }
};

struct KindTally {
  std::uint64_t found = 0;
  // The finding that tells of the ones left out, once there are any.
  std::optional<std::size_t> note;
};

// Findings in the order found, with one counter per severity. The counters
// count every finding found, listed or left out: past kListedPerKind of one
// kind they exceed the findings listed, and the note finding of that kind
// (not counted itself) says by how much.
struct ValidationReport {
  std::vector<Finding> findings;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t infos = 0;
  // Every kind found, with its count, listed or not.
  std::map<FindingKind, KindTally, FindingKindLess> kinds;
};

// How a recorded repair changes a part's text.
enum class RepairEditKind : std::uint8_t {
  DropFirstMatch = 0,      // the first element whose attribute equals value
  DropLastMatch = 1,       // the last such element
  DropEmptyAttribute = 2,  // every element whose attribute is missing or blank
  SetAttribute = 3,        // rewrite the attribute of the first element holding it
};

struct RepairEdit {
  RepairEditKind kind = RepairEditKind::DropFirstMatch;
  std::string element;    // local name
  std::string attribute;
  std::string value;      // text to match, or the new text
  std::string part;       // entry name of the part to edit
  std::string description;
  Severity severity = Severity::Warning;
  FindingCode code = FindingCode::IoError;
  // Sheet-scoped defined names repeat from sheet to sheet, so a defined name
  // is also matched by its scope: the localSheetId the element must carry,
  // or none.
  bool match_local_sheet = false;
  std::optional<std::uint32_t> local_sheet;
  // The elements removed or rewritten are the part's own (an element of
  // another namespace named alike is left as it is), and those of this
  // namespace too when it is given.
  std::string also_namespace;
};

// Inflated ".xml" and ".rels" parts by entry name. Ordered by the bytes of
// the names, so that every check visits parts in one fixed order and reports
// are reproducible.
using LoadedParts = std::map<std::string, mem::ByteVec>;

// Where each worksheet's cell data ends (the "<" of its end tag) in the text
// the checks read of it, as the walk that found it well-formed met it; npos
// for a sheet without cell data or with an empty element. The checks that
// read the elements around the cell data take it from here rather than
// walking the cells again.
using CellDataEnds = std::map<std::string, std::size_t, std::less<>>;

// The end `ends` holds for the part `name`; none when it holds none.
std::optional<std::size_t> cell_data_end(const CellDataEnds* ends, std::string_view name);

// The text the checks read of a loaded part: its plain spelling when it was
// respelled (`respelled`, by name), else the part itself.
std::string_view checked_text(const std::string& name, const mem::ByteVec& bytes, const LoadedParts* respelled);
using EntriesByName = std::unordered_map<std::string, package::ArchiveEntry>;

// What an entry's stored data inflated to, when it did: the CRC-32 and size
// a copy of it must carry, whatever its headers say.
struct EntryData {
  bool inflated = false;
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;
};

// What one validation run produces; the repair path works from all of it.
struct PackageValidation {
  ValidationReport report;
  std::vector<RepairEdit> edits;
  std::vector<package::ArchiveEntry> entries;  // central-directory order
  std::vector<EntryData> data;                 // one per entry, in the same order
  LoadedParts parts;
  // The worksheets among `parts` that are well-formed but written otherwise
  // than in the plain spelling (single quotes, blanks in tags, references,
  // CDATA), in that spelling, and so the content types, the workbook part
  // and the relationships: the checks read these, and a repair edits these,
  // so that an element is found however it was written.
  LoadedParts respelled;
  CellDataEnds data_ends;  // of every well-formed worksheet
  std::shared_ptr<const mem::ByteVec> bytes;  // null when the file could not be read
  bool is_package = false;                    // the package checks ran
  // The central directory against the local headers: records the listing
  // could not read, and the indexes of the entries whose record disagrees
  // with its local header. Either way the listing may not hold every entry
  // as stored.
  bool listing_damaged = false;
  std::vector<std::size_t> disagreeing;
  bool directory_disagrees() const { return listing_damaged || !disagreeing.empty(); }
};

std::string_view finding_code_text(FindingCode code);
std::string_view severity_text(Severity severity);

Finding new_finding(FindingCode code, Severity severity, std::string_view part, std::optional<std::string> location,
                    std::string_view message, bool repairable);
// Counts the finding under its severity and appends it while fewer than
// kListedPerKind of its kind are listed. A check records the repair of
// every repairable finding it pushes, listed or not.
void push_finding(ValidationReport& report, Finding finding);

// Whether a run records the repair of every repairable finding (one edit
// each, as many as there are findings), or gives the report alone.
enum class Repairs : std::uint8_t { Record, Skip };

// Reads the file at `path` and runs every check. Never fails.
PackageValidation validate_package(const std::string& path, Repairs repairs = Repairs::Record);
// The same over a file already in memory (from the container check on).
PackageValidation validate_package_bytes(mem::ByteVec bytes, Repairs repairs = Repairs::Record);
// The checks from the entries on, over a listing made elsewhere (the entries
// a repair reads from the local headers of a damaged directory).
PackageValidation validate_entries(std::shared_ptr<const mem::ByteVec> bytes,
                                    std::vector<package::ArchiveEntry> entries);
// The report of validate_package alone.
ValidationReport validate_workbook(const std::string& path);

// One duplicate_entry warning per repeated name after its first occurrence.
void find_duplicate_entries(const std::vector<package::ArchiveEntry>& entries, ValidationReport& report);
// Name to entry; the last occurrence of a name wins.
EntriesByName index_entries_by_name(const std::vector<package::ArchiveEntry>& entries);

// The value of `name` inside one start tag: the first occurrence of the name
// directly followed by `="`, up to the next double quote. Not entity-decoded;
// nothing when the closing quote is missing.
std::optional<std::string_view> tag_attribute_value(std::string_view tag, std::string_view name);
// The first `needle` at or after `from`, npos when none. Meant for long
// stretches of XML, where a search by first byte would stop at every "<".
std::size_t find_bytes(std::string_view text, std::string_view needle, std::size_t from = 0);
// The ">" that ends the tag whose "<" is at `lt`, quoted runs skipped; npos
// when the text ends first.
std::size_t find_tag_end(std::string_view text, std::size_t lt);
// Bytes as owned text, invalid UTF-8 replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);
// A CRC-32 as findings and actions write it: eight upper-case hex digits.
std::string crc_text(std::uint32_t crc);

}  // namespace movir::validate
