/*
 * Takes a file from raw bytes to a report: the container is told apart first, then each listed
 * entry is inflated and held against its declared size and CRC-32, then the directory is compared
 * with the local headers, and last the checks of the parts run. One PackageValidation is filled
 * along the way and later steps read what earlier ones put there, so their order matters. A file
 * that is no readable ZIP package ends the run early with is_package still false, whereas a
 * damaged entry only adds findings. Findings made here go through push_finding, which keeps the
 * totals and bounds the list.
 */
#include "validate/mod.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "ooxml/elementwalk.h"
#include "package/cfb.h"
#include "package/entrystream.h"
#include "turbo/mod.h"
#include "util/cancel.h"
#include "util/oserror.h"
#include "util/utf8.h"
#include "validate/chartsheet.h"
#include "validate/container.h"
#include "validate/directory.h"
#include "validate/parts.h"
#include "validate/sheet.h"
#include "validate/tables.h"
#include "validate/xml.h"

namespace movir::validate {

using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;

namespace {

// Expanded from the same list as the FindingCode enum, so a code's numeric value is the index of
// its text. Both stay in step only while neither is written out by hand.
constexpr std::string_view kCodeTexts[] = {
#define MOVIR_FINDING_TEXT(id, text) text,
    MOVIR_FINDING_CODES(MOVIR_FINDING_TEXT)
#undef MOVIR_FINDING_TEXT
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Decides which entries keep their text in `parts`. The match is on exact bytes, so a name ending
// in ".XML" is checksummed but not loaded.
bool is_loaded_name(std::string_view name) { return ends_with(name, ".xml") || ends_with(name, ".rels"); }

// Accepts the signatures of a local file header (3, 4), an end of central directory record (5, 6)
// and a central directory record (1, 2). It is asked only after the listing has failed, to choose
// between calling the file a damaged ZIP and calling it no spreadsheet at all.
bool has_zip_signature(std::string_view file) {
  if (file.size() < 4 || file[0] != 'P' || file[1] != 'K') return false;
  const auto a = static_cast<unsigned char>(file[2]);
  const auto b = static_cast<unsigned char>(file[3]);
  return (a == 3 && b == 4) || (a == 5 && b == 6) || (a == 1 && b == 2);
}

// Checks one listed entry's payload, CRC and inflation, keeping its text when
// it is an XML or relationships part. Other payloads live only as long as
// their checksum takes.
void check_entry(std::string_view file, const ArchiveEntry& entry, PackageValidation& out) {
  cancel::checkpoint();
  // Appended before anything can return, so that `data` keeps one element per entry at the same
  // index; an entry that fails below leaves its element with inflated still false.
  EntryData& data = out.data.emplace_back();
  const auto found = located(file, entry);
  if (!found) {
    push_finding(out.report, new_finding(FindingCode::PartUnreadable, Severity::Error, entry.name, std::nullopt,
                                         "could not inflate entry: " + found.error().text(), false));
    return;
  }
  const std::string_view payload = found->payload;
  const bool keep = is_loaded_name(entry.name);
  std::uint32_t computed = 0;
  mem::ByteVec inflated;
  // A stored part whose text is kept takes the other branch, since `parts` needs bytes of its own.
  if (entry.method == 0 && !keep) {
    // A stored payload is its own content: no copy is needed to check it.
    computed = crc32_in_slices(payload);
    data.size = payload.size();
  } else {
    // Text longer than declared is followed to its end: its size is then
    // told, and the part checked, like that of any other misdeclared entry.
    auto bytes = inflate_entry_in_slices(entry.method, payload, entry.uncompressed_size, entry.crc32, computed);
    if (!bytes) {
      push_finding(out.report, new_finding(FindingCode::PartUnreadable, Severity::Error, entry.name, std::nullopt,
                                           "could not inflate entry: " + bytes.error().text(), false));
      return;
    }
    inflated = std::move(bytes).value();
    data.size = inflated.size();
  }
  data.inflated = true;
  data.crc32 = computed;
  // Every reader refuses an entry whose text is not the size it lists.
  if (data.size != entry.uncompressed_size) {
    push_finding(out.report, new_finding(FindingCode::CrcMismatch, Severity::Error, entry.name, std::nullopt,
                                         "size mismatch: declared " + std::to_string(entry.uncompressed_size) +
                                             " bytes, actual " + std::to_string(data.size) + " bytes",
                                         false));
  }
  // Tested apart from the size, so one entry can get two crc_mismatch findings. Neither stops the
  // text from being kept: the part is still checked as far as it can be read.
  if (computed != entry.crc32) {
    push_finding(out.report,
                 new_finding(FindingCode::CrcMismatch, Severity::Error, entry.name, std::nullopt,
                             "CRC mismatch: declared " + crc_text(entry.crc32) + ", computed " + crc_text(computed),
                             false));
  }
  // A later entry of the same name replaces the text of an earlier one, in line with
  // index_entries_by_name, where the last occurrence wins too.
  if (keep) out.parts.insert_or_assign(entry.name, std::move(inflated));
}

void push_missing(ValidationReport& report, FindingCode code, std::string_view part) {
  push_finding(report, new_finding(code, Severity::Error, part, std::nullopt, "missing " + std::string(part), false));
}

// From the duplicate test on: the required parts, then every check of the
// package's parts.
void run_package_checks(PackageValidation& out, Repairs repairs) {
  // A null pointer tells the checks to report without recording edits.
  std::vector<RepairEdit>* edits = repairs == Repairs::Record ? &out.edits : nullptr;
  find_duplicate_entries(out.entries, out.report);
  const bool has_types = out.parts.contains("[Content_Types].xml");
  const bool has_workbook = out.parts.contains("xl/workbook.xml");
  if (!has_types) push_missing(out.report, FindingCode::MissingContentTypes, "[Content_Types].xml");
  if (!has_workbook) push_missing(out.report, FindingCode::MissingWorkbook, "xl/workbook.xml");
  if (!out.parts.contains("_rels/.rels")) push_missing(out.report, FindingCode::MissingRootRels, "_rels/.rels");
  // Only the lack of both parts ends the run here. With one of them present the file still counts
  // as a workbook package, and the checks below go on with what there is.
  if (!has_types && !has_workbook) {
    push_finding(out.report, new_finding(FindingCode::NotOoxmlPackage, Severity::Error, "package", std::nullopt,
                                         "valid ZIP but not a SpreadsheetML (OOXML) package", false));
    return;
  }
  const EntriesByName by_name = index_entries_by_name(out.entries);
  // Comes before the other part checks because it fills `respelled` and `data_ends`, which they
  // read through the pointers passed to them.
  check_xml_well_formed(out.parts, out.report, &out.respelled, &out.data_ends);
  respell_package_parts(out.parts, out.respelled);
  check_content_types(out.parts, by_name, out.report, edits, &out.respelled);
  const PartMarkers markers = scan_sheet_markers(out.parts, &out.respelled);
  // Each sheet's elements around its cell data, read once for every check.
  SheetElementsCache elements(&out.data_ends);
  validate_parts(out.parts, by_name, out.report, edits, &markers, &out.respelled, &elements);
  check_workbook_parts(out.parts, out.report, edits, &out.respelled, &out.data_ends, &elements);
  check_sheet_tables(out.parts, out.report, &markers, &out.respelled, &out.data_ends, &elements);
  check_chartsheet_parts(out.parts, out.report);
  // Runs after every check that records edits, so that it sees all of them.
  hold_repairs_of_malformed_parts(out.report, edits);
  out.is_package = true;
}

}  // namespace

// No value means that nothing is known of the part, either because no map was given or because it
// has no record. A sheet known to lack cell data gives npos instead, so callers must tell the two
// apart.
std::optional<std::size_t> cell_data_end(const CellDataEnds* ends, std::string_view name) {
  if (ends == nullptr) return std::nullopt;
  const auto it = ends->find(name);
  if (it == ends->end()) return std::nullopt;
  return it->second;
}

std::string_view finding_code_text(FindingCode code) { return kCodeTexts[static_cast<std::size_t>(code)]; }

std::string_view severity_text(Severity severity) {
  switch (severity) {
    case Severity::Info: return "info";
    case Severity::Warning: return "warning";
    case Severity::Error: return "error";
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // when a new severity is left out.
  return "error";
}

Finding new_finding(FindingCode code, Severity severity, std::string_view part, std::optional<std::string> location,
                    std::string_view message, bool repairable) {
  return Finding{code, severity, std::string(part), std::move(location), std::string(message), repairable};
}

void push_finding(ValidationReport& report, Finding finding) {
  switch (finding.severity) {
    case Severity::Error: ++report.errors; break;
    case Severity::Warning: ++report.warnings; break;
    case Severity::Info: ++report.infos; break;
  }
  // The finding itself serves as the key, as the comparison is transparent and reads only code,
  // severity and part. A FindingKind, with its copy of the part name, is built just for the first
  // finding of a kind.
  auto at = report.kinds.find(finding);
  if (at == report.kinds.end())
    at = report.kinds.emplace(FindingKind{finding.code, finding.severity, finding.part}, KindTally{}).first;
  KindTally& tally = at->second;
  // With 1003 errors of one kind, the first 1000 are listed, the 1001st creates the note saying "1
  // more", and the 1003rd rewrites it to "3 more". The list then holds 1001 findings while the
  // error counter stands at 1003.
  if (++tally.found <= kListedPerKind) {
    report.findings.push_back(std::move(finding));
    return;
  }
  // Left out: the note, made at the first one, keeps the count, and is
  // repairable when one of them is (their repairs are recorded too).
  if (!tally.note) {
    // Kept as an index because the vector may move its elements as it grows. It holds only while
    // findings are appended and never removed or reordered.
    tally.note = report.findings.size();
    report.findings.push_back(new_finding(finding.code, finding.severity, finding.part, std::nullopt, {}, false));
  }
  Finding& note = report.findings[*tally.note];
  note.repairable = note.repairable || finding.repairable;
  note.message = std::to_string(tally.found - kListedPerKind) + " more " +
                                         std::string(finding_code_text(finding.code)) +
                                         " findings in this part are counted in the totals but not listed";
}

void find_duplicate_entries(const std::vector<ArchiveEntry>& entries, ValidationReport& report) {
  // The set holds views of the entries' names, so `entries` must stay unchanged while it is in
  // use. A name listed three times gives two warnings.
  std::unordered_set<std::string_view> seen;
  seen.reserve(entries.size());
  for (const ArchiveEntry& e : entries) {
    if (seen.insert(e.name).second) continue;
    push_finding(report, new_finding(FindingCode::DuplicateEntry, Severity::Warning, e.name, std::nullopt,
                                     "entry appears more than once in the central directory", false));
  }
}

EntriesByName index_entries_by_name(const std::vector<ArchiveEntry>& entries) {
  EntriesByName out;
  out.reserve(entries.size());
  for (const ArchiveEntry& e : entries) out.insert_or_assign(e.name, e);
  return out;
}

std::optional<std::string_view> tag_attribute_value(std::string_view tag, std::string_view name) {
  // An empty name would be found at every position, so it is turned away first.
  if (name.empty()) return std::nullopt;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = tag.find(name, from);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t eq = at + name.size();
    // Requires the equals sign and quote right after the name. Looking for id in <a idx="1"
    // id="2">, the first hit is followed by "x" and passed over, and the second gives 2. The
    // length test comes first so that a name at the very end of the tag is not read past.
    if (eq + 1 < tag.size() && tag[eq] == '=' && tag[eq + 1] == '"') {
      const std::size_t open = eq + 2;
      const std::size_t close = tag.find('"', open);
      if (close == std::string_view::npos) return std::nullopt;
      return tag.substr(open, close - open);
    }
    from = at + 1;
  }
}

std::size_t find_bytes(std::string_view text, std::string_view needle, std::size_t from) {
  // The first test keeps the subtraction in the second from wrapping below zero, which would let
  // memmem read beyond the text.
  if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  const void* at = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  // The offset counts from the start of the text, not from `from`, so it can serve directly as a
  // position for the next search.
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

std::size_t find_tag_end(std::string_view text, std::size_t lt) { return ooxml::tag_end(text, lt); }

std::string lossy_text(std::string_view bytes) { return utf8::lossy(bytes); }

// The result is a view into the map's element or into `bytes`, so it must not outlive them or be
// held across a change to that part.
std::string_view checked_text(const std::string& name, const mem::ByteVec& bytes, const LoadedParts* respelled) {
  if (respelled != nullptr)
    if (const auto it = respelled->find(name); it != respelled->end()) return as_text(it->second);
  return as_text(bytes);
}

std::string crc_text(std::uint32_t crc) {
  // Eight digits and the closing NUL, which the returned string leaves out. Leading zeros are
  // kept: 0x1A2B becomes 00001A2B.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", crc);
  return std::string(buf, 8);
}

PackageValidation validate_package(const std::string& path, Repairs repairs) {
  PackageValidation out;
  // A path the operating system would cut at its first NUL must not open
  // the file that prefix names. Validation reports what it cannot read
  // rather than raising, and says so in the words every other entry raises.
  if (path.find('\0') != std::string::npos) {
    push_finding(out.report, new_finding(FindingCode::IoError, Severity::Error, "package", path,
                                         "argument 'path': embedded null byte", false));
    return out;
  }
  auto read = read_file_bytes(path);
  if (!read) {
    push_finding(out.report, new_finding(FindingCode::IoError, Severity::Error, "package", path,
                                         "could not open file: " + read.error().detail, false));
    return out;
  }
  return validate_package_bytes(std::move(read).value(), repairs);
}

PackageValidation validate_package_bytes(mem::ByteVec bytes, Repairs repairs) {
  PackageValidation out;
  // The bytes move into shared ownership before any view is taken, so `file` refers to the buffer
  // the result keeps, not to the emptied argument.
  out.bytes = std::make_shared<const mem::ByteVec>(std::move(bytes));
  const std::string_view file = as_text(*out.bytes);

  // The size is tested first because a compound file's signature takes eight bytes.
  if (file.size() >= 8 && has_cfb_signature(file)) {
    classify_container(file, out.report);
    return out;
  }

  auto listing = list_zip_entries(file);
  if (!listing) {
    const std::string why = listing.error().text();
    if (has_zip_signature(file)) {
      push_finding(out.report, new_finding(FindingCode::CorruptZip, Severity::Error, "package", std::nullopt,
                                           "invalid ZIP: " + why, false));
    } else {
      push_finding(out.report,
                   new_finding(FindingCode::NotSpreadsheet, Severity::Error, "package", std::nullopt,
                               "not a recognized spreadsheet container (expected an OOXML ZIP, OLE/CFB, or BIFF "
                               "file): " + why,
                               false));
    }
    return out;
  }
  // True means the package has been dealt with as another kind; the result then goes back without
  // entries, and no part is inflated.
  if (classify_zip_package(file, listing->entries, out.report)) return out;
  out.entries = std::move(listing->entries);
  // The loop walks out.entries while check_entry writes to the same result, which works because it
  // adds to the data, the parts and the report but never to the entries.
  for (const ArchiveEntry& e : out.entries) check_entry(file, e, out);
  for (const std::string& w : listing->warnings)
    push_finding(out.report, new_finding(FindingCode::CorruptZip, Severity::Error, "package", w, w, false));
  out.listing_damaged = !listing->warnings.empty();
  // The indexes returned point into out.entries, so that list must keep its order from here on.
  out.disagreeing = check_directory(file, out.entries, out.report);
  run_package_checks(out, repairs);
  return out;
}

// `bytes` must not be null, as it is dereferenced at once. The directory is not compared here, so
// listing_damaged stays false and `disagreeing` empty, and edits are always recorded.
PackageValidation validate_entries(std::shared_ptr<const mem::ByteVec> bytes, std::vector<ArchiveEntry> entries) {
  PackageValidation out;
  out.bytes = std::move(bytes);
  out.entries = std::move(entries);
  const std::string_view file = as_text(*out.bytes);
  for (const ArchiveEntry& e : out.entries) check_entry(file, e, out);
  run_package_checks(out, Repairs::Record);
  return out;
}

// Skips the edits, which would be thrown away with the rest of the result.
ValidationReport validate_workbook(const std::string& path) { return validate_package(path, Repairs::Skip).report; }

}  // namespace movir::validate
